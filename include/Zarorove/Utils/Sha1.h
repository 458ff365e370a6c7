// SHA-1 message digest (FIPS 180-1).
//
// Data is handed over in any number of pieces with update; final gives the
// 20-byte digest and hex its 40 lowercase hexadecimal characters. Once a
// digest has been taken, final and hex give it again until new data arrives:
// update with data then starts a new message by itself.
//
// After an update that ran the block transform, the stack memory below the
// call is cleared.
//
// An object is used by one thread at a time.
#ifndef ZAROROVE_UTILS_SHA1_H
#define ZAROROVE_UTILS_SHA1_H

#include "Zarorove/Export.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

/// Bytes of a SHA-1 digest and characters of its hexadecimal form.
const size_t Sha1HashSize = 20;
const size_t Sha1HexLength = 40;

struct Sha1Internal;

class ZAROROVE_API CSha1 {
public:
    CSha1();
    ~CSha1();

    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;

    /// Absorbs `size` bytes; null data or a size of 0 does nothing at all.
    /// After a digest, data starts a new message first.
    void update(const unsigned char* data, size_t size);

    /// Finishes the message when that has not been done yet and copies
    /// exactly 20 digest bytes to `hash` (not null; `len` at least 20).
    void final(unsigned char* hash, size_t len);

    /// Like final, but writes the digest as 40 lowercase hexadecimal
    /// characters to `str` (not null; `len` at least 40), followed by a NUL
    /// when `len` is above 40.
    void hex(char* str, size_t len);

private:
    Sha1Internal* m_internal;
};

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_SHA1_H

// MD5 message digest (RFC 1321).
//
// Data is handed over in any number of pieces with update; final gives the
// 16-byte digest and hex its 32 lowercase hexadecimal characters. Once a
// digest has been taken, final and hex give it again until new data arrives:
// update with data then starts a new message by itself (init starts one at
// any time).
//
// An object is used by one thread at a time.
#ifndef ZAROROVE_UTILS_MD5_H
#define ZAROROVE_UTILS_MD5_H

#include "Zarorove/Export.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

/// Bytes of an MD5 digest and characters of its hexadecimal form.
const size_t Md5HashSize = 16;
const size_t Md5HexLength = 32;

struct Md5Internal;

class ZAROROVE_API CMd5 {
public:
    CMd5();
    ~CMd5();

    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    /// Starts a new message; the digest reads zero until the next final.
    void init();

    /// Absorbs `size` bytes; null data or a size of 0 does nothing at all.
    /// After a digest, data starts a new message first.
    void update(const unsigned char* data, size_t size);

    /// Finishes the message when that has not been done yet and copies the
    /// 16 digest bytes to `digest` (not null).
    void final(unsigned char* digest);

    /// Like final, but writes the digest as 32 lowercase hexadecimal
    /// characters to `hash` (not null). No terminator is written.
    void hex(char* hash);

private:
    Md5Internal* m_internal;
};

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_MD5_H

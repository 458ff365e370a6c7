// DES and triple DES (FIPS 46; triple DES in encrypt-decrypt-encrypt form).
//
// The key length chooses the cipher:
//   1 to 8 bytes    single DES with K1
//   9 to 16 bytes   two-key triple DES, K1 K2 K1
//   17 to 24 bytes  three-key triple DES, K1 K2 K3
// K1, K2 and K3 are the key bytes 0-7, 8-15 and 16-23; a shorter key is
// filled up with zero bytes and bytes after the 24th are ignored. The lowest
// bit of each key byte (the parity bit) takes no part.
//
// An initialisation vector chooses CBC, none ECB. Every encrypt or decrypt
// call starts again from the vector given to the constructor: no chaining
// value passes from one call to the next.
//
// The block is 8 bytes, or 16 bytes with block16 and a key of more than 8
// bytes: two 8-byte halves side by side through the three passes, the second
// word of the first half and the first word of the second half being
// exchanged after the first and after the second pass. This 16-byte form is
// the library's own; it is not two independent triple-DES blocks.
//
// No padding: a call works on whole blocks. A trailing part shorter than a
// block is logged at level error and left alone, and the call returns false.
//
// An object is fixed at construction; any number of threads may use it at the
// same time.
#ifndef ZAROROVE_UTILS_DES_H
#define ZAROROVE_UTILS_DES_H

#include "Zarorove/Export.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

struct TripleDesInternal;

class ZAROROVE_API CTripleDes {
public:
    /// The block of the cipher, passed as a 32-bit value: block16 (1) selects
    /// the 16-byte block when the key is longer than 8 bytes; every other
    /// value selects the 8-byte block.
    enum BlockType : unsigned int {
        block8 = 0,
        block16 = 1
    };

    /// `key` holds `keyLen` bytes (at least 1; at most 24 are used). A non-null
    /// `iv` holds one block (8 or 16 bytes) and selects CBC; null selects ECB.
    /// Neither buffer is retained.
    CTripleDes(const unsigned char* key, size_t keyLen, BlockType blockType = block8,
               const unsigned char* iv = NULL);
    ~CTripleDes();

    CTripleDes(const CTripleDes&) = delete;
    CTripleDes& operator=(const CTripleDes&) = delete;

    /// Encrypts the whole blocks of the `size` bytes at `src` into `dst`
    /// (which may equal `src`). Returns true when `size` is a whole number of
    /// blocks (0 included); otherwise logs the fact, leaves the bytes of `dst`
    /// after the last whole block alone and returns false.
    bool encrypt(unsigned char* dst, const unsigned char* src, size_t size);

    /// Decrypts as encrypt encrypts.
    bool decrypt(unsigned char* dst, const unsigned char* src, size_t size);

private:
    TripleDesInternal* m_internal;
};

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_DES_H

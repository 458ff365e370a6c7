// Internal pieces of the DES source that its tests reach: the buffer walk and
// the password key derivations. Nothing here is exported.
#ifndef ZAROROVE_SRC_UTILS_DESINTERNAL_H
#define ZAROROVE_SRC_UTILS_DESINTERNAL_H

#include "Zarorove/Sorvo/Error.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

namespace {

// The buffer walk: applies the block operation to each of the blocks of
// `count` bytes (a whole number of blocks) from `src` into `dst`. The block
// operation keeps its own chaining state, started from `iv` (the object's
// initialisation vector). Sizes are size_t throughout, so a count of 2 GiB or
// more is walked like any other.
template <size_t BlockSize, class Op>
inline void en_de_crypt(Op& op, unsigned char* dst, const unsigned char* src, size_t count,
                        const unsigned char* iv)
{
    ZAROROVE_ASSERT(src != NULL, "Src/Utils/Des", 312);
    ZAROROVE_ASSERT(dst != NULL, "Src/Utils/Des", 313);
    ZAROROVE_ASSERT(iv != NULL, "Src/Utils/Des", 314);
    op.start(iv);
    size_t remain = count;
    while (remain > 0) {
        // The report keeps the library's text of this check; the test itself
        // stays in size_t.
        if (!(remain >= BlockSize))
            ::Olvex::Sorvo::Detail::assertionFailed("remain >= (int)BlockSize", __PRETTY_FUNCTION__,
                                                    "Src/Utils/Des", 320);
        op(src, dst);
        src += BlockSize;
        dst += BlockSize;
        remain -= BlockSize;
    }
}

} // namespace

namespace Detail {

// Key derivations from a NUL-terminated password: 8, 16 or 24 key bytes into
// `key`, starting from the 24-byte `defaultKey` that the caller supplies.
// The password is consumed: every one of its characters is overwritten with 0.
// Nothing in the library calls them.
void passwordKey8(char* password, unsigned char* key, const unsigned char (&defaultKey)[24]);
void passwordKey16(char* password, unsigned char* key, const unsigned char (&defaultKey)[24]);
void passwordKey24(char* password, unsigned char* key, const unsigned char (&defaultKey)[24]);

} // namespace Detail

} // namespace Utils
} // namespace Olvex

#endif

// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
//
// The functions keep no state and may be called from any thread.
#ifndef ZAROROVE_UTILS_BASE64_H
#define ZAROROVE_UTILS_BASE64_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Utils {

/// Bytes that base64Encode writes for `n` input bytes, its terminating NUL
/// included: (n + 2) / 3 * 4 + 1, and 1 for an n of 0 or less. `n` must not
/// exceed 1,610,612,733.
ZAROROVE_API int base64EncodeLen(int n);

/// Encodes `n` bytes of `input` as one line of base64 text with a
/// terminating NUL into `output` (base64EncodeLen(n) bytes). Returns the
/// bytes written, the NUL included (1 for an n of 0 or less).
ZAROROVE_API int base64Encode(char* output, const char* input, int n);

/// A buffer size that suffices for base64Decode of `text`, its NUL included:
/// (k + 3) / 4 * 3 + 1, k being the number of leading alphabet characters.
ZAROROVE_API int base64DecodeLen(const char* text);

/// Decodes the leading alphabet characters of `text` into `output` and
/// writes a NUL after them. Decoding stops at the first byte outside the
/// alphabet ("=", NUL, white space, "-", "_", bytes from 0x80 up); nothing is
/// reported for text that is not valid base64. Returns the bytes decoded, not
/// counting the NUL.
ZAROROVE_API int base64Decode(char* output, const char* text);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_BASE64_H

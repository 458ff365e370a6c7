// Bounded string functions that always leave a terminated text, and the
// exported formatter and case-insensitive comparison.
//
// Inside namespace Olvex::Utils these names hide the C library's: call those
// as ::strncpy, ::strncat, ::snprintf there.
#ifndef ZAROROVE_UTILS_STRING_H
#define ZAROROVE_UTILS_STRING_H

#include "Zarorove/Export.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

// Copies at most min(size - 1, n) characters of src into dst (size bytes),
// zero-filling the rest of those positions when src is shorter, and ends the
// text right after them. Returns the length of the text now in dst. A size of
// 0 writes nothing and returns 0.
ZAROROVE_API size_t strncpy(char* dst, size_t size, const char* src, size_t n);

// Appends at most k = min(size - strlen(dst) - 1, n) characters of src to the
// text in dst (size bytes) and sets dst[size - 1] to zero; returns k, whether
// or not src had that many. dst is read no further than size bytes: when it
// holds no terminator there, its last byte becomes one and nothing is
// appended (0). A size of 0 writes nothing and returns 0.
ZAROROVE_API size_t strncat(char* dst, size_t size, const char* src, size_t n);

// Formats into buffer (size bytes); a text that does not fit, or fills all
// size bytes, is cut to size - 1 characters. Returns the length of the text
// left in buffer. A size below 1 writes nothing and returns 0.
ZAROROVE_API int snprintf_x(char* buffer, int size, const char* format, ...) ZAROROVE_PRINTF(3, 4);

// The bounded formatter: writes at most count characters; when the text fills
// all count, no terminator follows it; when it does not fit, the result is
// negative (the count first characters are written, without a terminator).
// Otherwise the text is terminated and its length returned.
ZAROROVE_API extern int (*snprintf)(char* buffer, size_t count, const char* format, ...) ZAROROVE_PRINTF(3, 4);

// Compares two texts like strcmp with letters compared without case.
ZAROROVE_API extern int (*stricmp)(const char* a, const char* b);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_STRING_H

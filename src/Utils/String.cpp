// Bounded string functions, and the exported formatter and comparison.
#include "Zarorove/Utils/String.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Olvex {
namespace Utils {

namespace {

// The bounded formatter behind Olvex::Utils::snprintf: at most count
// characters; no terminator when the text fills the count; -1 when it does
// not fit.
int boundedFormat(char* buffer, size_t count, const char* format, ...) ZAROROVE_PRINTF(3, 4);

int boundedFormat(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(buffer, count, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) < count) {
        va_end(again);
        return length;
    }
    // The text fills or passes the count: vsnprintf kept its last place for
    // the terminator, so format the whole text once more and copy count
    // characters of it.
    char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (whole != nullptr) {
        std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
        std::memcpy(buffer, whole, count);
        std::free(whole);
    }
    va_end(again);
    return static_cast<size_t>(length) == count ? length : -1;
}

} // namespace

int (*snprintf)(char* buffer, size_t count, const char* format, ...) = boundedFormat;
int (*stricmp)(const char* a, const char* b) = ::strcasecmp;

size_t strncpy(char* dst, size_t size, const char* src, size_t n)
{
    if (size == 0)
        return 0;
    size_t k = size - 1 < n ? size - 1 : n;
    ::strncpy(dst, src, k);
    dst[k] = '\0';
    return ::strnlen(dst, k);
}

size_t strncat(char* dst, size_t size, const char* src, size_t n)
{
    if (size == 0)
        return 0;
    // Never read dst past its size, even when it holds no terminator there.
    size_t length = ::strnlen(dst, size);
    if (length >= size) {
        dst[size - 1] = '\0';
        return 0;
    }
    size_t room = size - length - 1;
    size_t k = room < n ? room : n;
    ::strncat(dst + length, src, k);
    dst[size - 1] = '\0';
    return k;
}

int snprintf_x(char* buffer, int size, const char* format, ...)
{
    if (size < 1)
        return 0;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (length >= 0 && length < size)
        return length;
    // Cut (or a formatting error): the text ends at the last byte at the latest.
    buffer[size - 1] = '\0';
    return static_cast<int>(::strnlen(buffer, static_cast<size_t>(size) - 1));
}

} // namespace Utils
} // namespace Olvex

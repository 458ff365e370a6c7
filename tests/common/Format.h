// printf into a std::string: tests build the texts they expect with the same
// formatter the library uses (glibc's, so %p reads 0x...).
#ifndef ZAROROVE_TESTS_COMMON_FORMAT_H
#define ZAROROVE_TESTS_COMMON_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace TestCommon {

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    char buffer[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(&out[0], out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_FORMAT_H

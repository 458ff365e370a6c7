#include "Sorvo/VersionText.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Olvex {
namespace Sorvo {
namespace Detail {

const char* const versionMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int32_t readDecimal(const char* text, bool* read, const char** rest) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    bool got = end != text;
    if (read)
        *read = got;
    if (rest)
        *rest = end;
    if (!got)
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

void readDateText(const char* text, int32_t* year, int32_t* month, int32_t* day) {
    if (!text)
        text = "";
    *month = 13;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(text, versionMonthNames[i], 3) == 0) {
            *month = i + 1;
            break;
        }
    }
    // The numbers follow the month; a text shorter than the month name has
    // none (and must not be read past its end).
    if (std::strlen(text) < 3)
        return;
    const char* at = text + 3;
    bool read = false;
    int32_t value = readDecimal(at, &read, &at);
    if (!read)
        return;
    *day = value;
    value = readDecimal(at, &read, nullptr);
    if (read)
        *year = value;
}

int32_t readRevisionText(const char* text) {
    if (!text)
        return 0;
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        return readDecimal(text, nullptr, nullptr);
    // Skip a leading run of '$', letters and ':' (at least one character),
    // then read the number after it.
    int skipped = -1;
    std::sscanf(text, "%*[$a-zA-Z:]%n", &skipped);
    if (skipped <= 0)
        return 0;
    return readDecimal(text + skipped, nullptr, nullptr);
}

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

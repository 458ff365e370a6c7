// The dotted text of IPv4 addresses.
#include "Zarorove/Utils/IpAddress.h"
#include "Zarorove/Utils/String.h"

#include <climits>
#include <cstdint>

namespace Olvex {
namespace Utils {

char* ipToString(Olvex::IpAddress ip, char* buffer, size_t size)
{
    int room = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    snprintf_x(buffer, room, "%d.%d.%d.%d", static_cast<int>((ip.value >> 24) & 0xFF),
               static_cast<int>((ip.value >> 16) & 0xFF), static_cast<int>((ip.value >> 8) & 0xFF),
               static_cast<int>(ip.value & 0xFF));
    return buffer;
}

namespace {

inline bool isSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads one number as sscanf's "%d" does: blanks skipped, an optional sign,
// decimal digits, the value of strtol (held at LONG_MAX or LONG_MIN when out
// of range) cut to int. Returns false, consuming nothing that matters, when
// no digit follows.
bool readNumber(const unsigned char*& s, int& out)
{
    const unsigned char* p = s;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // Accumulate the magnitude, saturating past the range of long.
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN)
                                         : static_cast<unsigned long>(LONG_MAX);
    unsigned long value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = *p - '0';
        if (!overflow && (value > (limit - digit) / 10))
            overflow = true;
        if (!overflow)
            value = value * 10 + digit;
    }
    long result;
    if (overflow)
        result = negative ? LONG_MIN : LONG_MAX;
    else
        result = negative ? static_cast<long>(0UL - value) : static_cast<long>(value);
    out = static_cast<int>(static_cast<unsigned long>(result) & 0xFFFFFFFFUL);
    s = p;
    return true;
}

} // namespace

Olvex::IpAddress stringToIp(const char* text)
{
    Olvex::IpAddress ip;
    ip.value = 0;
    if (text == nullptr)
        return ip;
    // The pattern "%d.%d.%d.%d" read as sscanf reads it: numbers not read
    // stay 0.
    int n[4] = {0, 0, 0, 0};
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*s != '.')
                break;
            ++s;
        }
        if (!readNumber(s, n[i]))
            break;
    }
    ip.value = (static_cast<uint32_t>(n[0] & 0xFF) << 24) | (static_cast<uint32_t>(n[1] & 0xFF) << 16) |
               (static_cast<uint32_t>(n[2] & 0xFF) << 8) | static_cast<uint32_t>(n[3] & 0xFF);
    return ip;
}

} // namespace Utils
} // namespace Olvex

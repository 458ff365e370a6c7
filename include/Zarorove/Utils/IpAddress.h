// IPv4 addresses: the value type Olvex::IpAddress and its dotted text.
#ifndef ZAROROVE_UTILS_IPADDRESS_H
#define ZAROROVE_UTILS_IPADDRESS_H

#include "Zarorove/Export.h"

#include <cstddef>
#include <cstdint>

namespace Olvex {

// An IPv4 address, two views of the same four bytes. `value` holds the first
// number of the dotted text in its most significant byte (192.168.1.2 is
// 0xC0A80102) on any machine; `octets` are the bytes in memory order.
union IpAddress {
    uint32_t value;
    uint8_t octets[4];
};
static_assert(sizeof(IpAddress) == 4, "an IPv4 address is four bytes");

namespace Utils {

// Writes ip as "a.b.c.d" into buffer (size bytes, the text cut to fit and
// always terminated when size is at least 1); returns buffer.
ZAROROVE_API char* ipToString(Olvex::IpAddress ip, char* buffer, size_t size);

// Reads "a.b.c.d" (sscanf's "%d.%d.%d.%d"): numbers not read are 0, each
// number keeps its low 8 bits. A null text gives 0.0.0.0. Nothing else is
// checked: "1.2.3" gives 1.2.3.0, "300.1.1.1" gives 44.1.1.1.
ZAROROVE_API Olvex::IpAddress stringToIp(const char* text);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_IPADDRESS_H

// IPv4 text: stringToIp of arbitrary text against glibc's sscanf with the
// pattern "%d.%d.%d.%d" (the documented reading), and ipToString into
// buffers of every size up to the longest text, against snprintf cut to the
// buffer.
#include "Zarorove/Utils/IpAddress.h"

#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace Olvex;

namespace {

std::string hex32(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

void checkParse(const std::string& text) {
    int n[4] = {0, 0, 0, 0};
    // glibc reads an out-of-range number as strtol does and keeps the low
    // bits of the long; only the low 8 bits of each number matter here.
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
    const uint32_t expected = static_cast<uint32_t>(n[0] & 0xFF) << 24 | static_cast<uint32_t>(n[1] & 0xFF) << 16 |
                              static_cast<uint32_t>(n[2] & 0xFF) << 8 | static_cast<uint32_t>(n[3] & 0xFF);
    const IpAddress ip = Utils::stringToIp(FuzzSupport::HeapText(text));
    FUZZ_CHECK(ip.value == expected,
               FuzzSupport::quoted(text) + " gave " + hex32(ip.value) + ", sscanf " + hex32(expected));
}

void checkFormat(uint32_t value) {
    IpAddress ip;
    ip.value = value;
    char full[32];
    const int length = std::snprintf(full, sizeof full, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF,
                                     (value >> 8) & 0xFF, value & 0xFF);
    for (size_t size = 1; size <= static_cast<size_t>(length) + 2; ++size) {
        std::unique_ptr<char[]> buffer(new char[size]);
        char* result = Utils::ipToString(ip, buffer.get(), size);
        FUZZ_CHECK(result == buffer.get(), "ipToString returns its buffer");
        const size_t kept = size - 1 < static_cast<size_t>(length) ? size - 1 : static_cast<size_t>(length);
        FUZZ_CHECK(std::strlen(buffer.get()) == kept && std::memcmp(buffer.get(), full, kept) == 0,
                   "ipToString(" + hex32(value) + ", " + std::to_string(size) + ") gave " +
                       FuzzSupport::quoted(buffer.get()));
    }
    // The full text reads back as the same address.
    FUZZ_CHECK(Utils::stringToIp(full).value == value, "round trip of " + std::string(full));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    if (in.byte() & 1) {
        checkFormat(in.u32());
    } else {
        std::string text = in.rest();
        checkParse(text.substr(0, text.find('\0')));
    }
    return 0;
}

// CRC-16 (reflected polynomial 0x8005) and CRC-32 (ISO 3309).
//
// Both are computed with tables built at compile time. CRC-32 works on eight
// bytes at a time with eight tables (slicing by eight): table k holds the
// CRC of a byte followed by k zero bytes, so the eight lookups of one step
// together advance the CRC over eight bytes exactly as eight single-byte steps
// would.
#include "Zarorove/Utils/Crc.h"

#include <cstdint>
#include <cstring>

namespace Olvex {
namespace Utils {

namespace {

struct Crc16Table {
    uint16_t t[256];
};

constexpr Crc16Table makeCrc16Table()
{
    Crc16Table tab{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int k = 0; k < 8; ++k)
            v = (v & 1u) ? (v >> 1) ^ 0xA001u : v >> 1;
        tab.t[i] = static_cast<uint16_t>(v);
    }
    return tab;
}

struct Crc32Tables {
    uint32_t t[8][256];
};

constexpr Crc32Tables makeCrc32Tables()
{
    Crc32Tables tab{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k)
            v = (v & 1u) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        tab.t[0][i] = v;
    }
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint32_t prev = tab.t[k - 1][i];
            tab.t[k][i] = (prev >> 8) ^ tab.t[0][prev & 0xFFu];
        }
    }
    return tab;
}

constexpr Crc16Table kCrc16 = makeCrc16Table();
constexpr Crc32Tables kCrc32 = makeCrc32Tables();

static_assert(sizeof(kCrc16.t[0]) == 2 && sizeof(kCrc32.t[0][0]) == 4, "CRC table entries are 16 and 32 bits");

inline uint16_t crc16Step(uint16_t value, unsigned char byte)
{
    return static_cast<uint16_t>((value >> 8) ^ kCrc16.t[static_cast<unsigned char>(value ^ byte)]);
}

inline uint32_t crc32Step(uint32_t value, unsigned char byte)
{
    return (value >> 8) ^ kCrc32.t[0][static_cast<unsigned char>(value ^ byte)];
}

// The CRC-32 register after `length` bytes, without the initial and final
// inversions.
uint32_t crc32Update(uint32_t v, const unsigned char* p, size_t length)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t (&t)[8][256] = kCrc32.t;
    while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7u) != 0) {
        v = crc32Step(v, *p++);
        --length;
    }
    while (length >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        w ^= v;
        v = t[7][static_cast<unsigned char>(w)] ^ t[6][static_cast<unsigned char>(w >> 8)] ^
            t[5][static_cast<unsigned char>(w >> 16)] ^ t[4][static_cast<unsigned char>(w >> 24)] ^
            t[3][static_cast<unsigned char>(w >> 32)] ^ t[2][static_cast<unsigned char>(w >> 40)] ^
            t[1][static_cast<unsigned char>(w >> 48)] ^ t[0][static_cast<unsigned char>(w >> 56)];
        p += 8;
        length -= 8;
    }
#endif
    while (length > 0) {
        v = crc32Step(v, *p++);
        --length;
    }
    return v;
}

} // namespace

unsigned short crc16(unsigned short value, const unsigned char* data, size_t length)
{
    uint16_t v = value;
    for (size_t i = 0; i < length; ++i)
        v = crc16Step(v, data[i]);
    return v;
}

unsigned int crc32(const unsigned char* data, size_t length)
{
    return crc32Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

unsigned int crc32(unsigned int previous, const unsigned char* data, size_t length)
{
    return crc32Update(previous ^ 0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

} // namespace Utils
} // namespace Olvex

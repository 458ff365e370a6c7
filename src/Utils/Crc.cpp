// CRC-16 (reflected polynomial 0x8005) and CRC-32 (ISO 3309).
//
// Both are computed with tables built at compile time. CRC-32 works on eight
// bytes at a time with eight tables (slicing by eight): table k holds the
// CRC of a byte followed by k zero bytes, so the eight lookups of one step
// together advance the CRC over eight bytes exactly as eight single-byte steps
// would. On x86-64 processors with carry-less multiplication (detected once
// through CPUID), runs of 64 bytes and more are folded 64 bytes at a time
// with PCLMULQDQ and reduced with Barrett's method; the result is the same.
#include "Zarorove/Utils/Crc.h"

#include "Utils/CrcInternal.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAROROVE_CRC32_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#ifdef ZAROROVE_CRC32_X86

// The CRC-32 register after `length` bytes (at least 64, a multiple of 16),
// by folding with carry-less multiplication. The constants are powers of x
// modulo the polynomial in the bit-reflected domain: x^(4*128+32) and
// x^(4*128-32) for the four-way fold, x^(128+32) and x^(128-32) for the
// one-way fold, x^64 for the fold to 64 bits, then the polynomial and
// floor(x^64 / P) for the Barrett reduction.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Fold(uint32_t crc, const unsigned char* buf, size_t len)
{
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0};
    alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 48)));
        buf += 64;
        len -= 64;
    }

    // Fold the four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// 1 when the processor has PCLMULQDQ and SSE4.1, 0 when not, -1 not yet
// known (decided on first use, so loading the library does nothing).
int g_fold = -1;

bool cpuCanFold()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) != 0 && (c & (1u << 19)) != 0;
}

bool canFold()
{
    int fold = __atomic_load_n(&g_fold, __ATOMIC_RELAXED);
    if (fold < 0) {
        fold = cpuCanFold() ? 1 : 0;
        __atomic_store_n(&g_fold, fold, __ATOMIC_RELAXED);
    }
    return fold == 1;
}

#endif

// The CRC-32 register after `length` bytes, without the initial and final
// inversions.
uint32_t crc32Update(uint32_t v, const unsigned char* p, size_t length)
{
#ifdef ZAROROVE_CRC32_X86
    if (length >= 64 && canFold()) {
        const size_t chunk = length & ~static_cast<size_t>(15);
        v = crc32Fold(v, p, chunk);
        p += chunk;
        length -= chunk;
    }
#endif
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

namespace Detail {

int setCrc32Fold(int fold)
{
#ifdef ZAROROVE_CRC32_X86
    const int previous = canFold() ? 1 : 0;
    if (fold == 0 || (fold == 1 && cpuCanFold()))
        __atomic_store_n(&g_fold, fold, __ATOMIC_RELAXED);
    return previous;
#else
    (void)fold;
    return 0;
#endif
}

} // namespace Detail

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

// MD5 message digest, in RFC 1321's division: init, update, transform,
// final, and the little-endian encoding of words.
#include "Zarorove/Utils/Md5.h"

#include "Zarorove/Sorvo/Error.h"

#include <cstdint>
#include <cstring>

namespace Olvex {
namespace Utils {

struct Md5Internal {
    uint32_t state[4];        // chaining values A, B, C, D
    uint32_t count[2];        // message bits absorbed, low word first
    unsigned char buffer[64]; // the bytes of a block not yet complete
    unsigned char digest[16]; // the digest of the last finished message
    bool finalized;           // the current message has been finished
};

static_assert(sizeof(Md5Internal::state) == 16 && sizeof(Md5Internal::count) == 8,
              "four 32-bit chaining values and a bit count of two 32-bit words");

namespace {

const char kSource[] = "Src/Utils/Md5";

// Clears memory that held message data; the compiler may not drop it.
void md5Fill(void* p, size_t n)
{
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

inline uint32_t md5Decode(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void md5Encode(unsigned char* out, const uint32_t* in, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i]);
        out[4 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[4 * i + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[4 * i + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, x, s, ac)                                                                  \
    do {                                                                                                   \
        (a) += f((b), (c), (d)) + (x) + static_cast<uint32_t>(ac);                                         \
        (a) = rotl((a), (s)) + (b);                                                                        \
    } while (0)

// The block transform over `blocks` consecutive 64-byte blocks. The decoded
// copy of the message words is cleared before the function returns.
void md5Transform(uint32_t* state, const unsigned char* p, size_t blocks)
{
    uint32_t x[16];
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i)
            x[i] = md5Decode(p + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

        MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

        MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

        MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    md5Fill(x, sizeof(x));
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

void md5Init(Md5Internal& ctx)
{
    ctx.count[0] = 0;
    ctx.count[1] = 0;
    ctx.state[0] = 0x67452301u;
    ctx.state[1] = 0xefcdab89u;
    ctx.state[2] = 0x98badcfeu;
    ctx.state[3] = 0x10325476u;
}

void md5Update(Md5Internal& ctx, const unsigned char* input, size_t length)
{
    if (input == NULL)
        return;
    size_t index = (ctx.count[0] >> 3) & 0x3F;
    // The bit count is a 64-bit value in two words that wraps.
    const uint64_t bits = ((static_cast<uint64_t>(ctx.count[1]) << 32) | ctx.count[0]) +
                          (static_cast<uint64_t>(length) << 3);
    ctx.count[0] = static_cast<uint32_t>(bits);
    ctx.count[1] = static_cast<uint32_t>(bits >> 32);
    const size_t partLen = 64 - index;
    size_t i = 0;
    if (length >= partLen) {
        std::memcpy(ctx.buffer + index, input, partLen);
        md5Transform(ctx.state, ctx.buffer, 1);
        i = partLen;
        const size_t blocks = (length - i) / 64;
        if (blocks > 0) {
            md5Transform(ctx.state, input + i, blocks);
            i += blocks * 64;
        }
        index = 0;
    }
    std::memcpy(ctx.buffer + index, input + i, length - i);
}

const unsigned char kPadding[64] = {0x80};

void md5Final(unsigned char* digest, Md5Internal& ctx)
{
    unsigned char bits[8];
    md5Encode(bits, ctx.count, 2);
    const size_t index = (ctx.count[0] >> 3) & 0x3F;
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    md5Update(ctx, kPadding, padLen);
    md5Update(ctx, bits, 8);
    md5Encode(digest, ctx.state, 4);
    md5Fill(ctx.state, sizeof(ctx.state));
    md5Fill(ctx.count, sizeof(ctx.count));
    md5Fill(ctx.buffer, sizeof(ctx.buffer));
}

void md5ToHex(const unsigned char* digest, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
}

void finish(Md5Internal& ctx)
{
    if (!ctx.finalized) {
        md5Final(ctx.digest, ctx);
        ctx.finalized = true;
    }
}

} // namespace

CMd5::CMd5() : m_internal(new Md5Internal)
{
    std::memset(m_internal, 0, sizeof(*m_internal));
    md5Init(*m_internal);
}

CMd5::~CMd5()
{
    md5Fill(m_internal, sizeof(*m_internal));
    delete m_internal;
}

void CMd5::init()
{
    m_internal->finalized = false;
    md5Init(*m_internal);
    std::memset(m_internal->digest, 0, sizeof(m_internal->digest));
}

void CMd5::update(const unsigned char* data, size_t size)
{
    if (data == NULL || size == 0)
        return;
    if (m_internal->finalized)
        init();
    md5Update(*m_internal, data, size);
}

void CMd5::final(unsigned char* digest)
{
    ZAROROVE_ASSERT(digest != NULL, kSource, 334);
    finish(*m_internal);
    std::memcpy(digest, m_internal->digest, sizeof(m_internal->digest));
}

void CMd5::hex(char* hash)
{
    ZAROROVE_ASSERT(hash != NULL, kSource, 348);
    finish(*m_internal);
    md5ToHex(m_internal->digest, hash);
}

} // namespace Utils
} // namespace Olvex

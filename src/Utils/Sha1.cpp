// SHA-1 message digest.
//
// The block transform runs on the processor's SHA instructions where it has
// them (x86-64 with the SHA extensions, detected once through CPUID) and on
// portable code everywhere else; both give the same digest.
#include "Zarorove/Utils/Sha1.h"

#include "Utils/Sha1Internal.h"

#include "Zarorove/Sorvo/Error.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Switches on the SHA transform, the CPUID test and the run-time choice together. Without it,
// transformFunc returns the portable code directly.
#define ZAROROVE_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Olvex {
namespace Utils {

// Holds one message in progress. sha1Update fills buffer and folds full blocks into state,
// sha1Final pads and writes digest, and finalized tells the next CSha1::update to start over.
struct Sha1Internal {
    // The SHA-1 context.
    uint64_t count;           // message bits absorbed (wraps)
    // Must stay contiguous and in order: the SHA transform loads the first four words as one
    // 16-byte vector and the fifth on its own.
    uint32_t state[5];        // chaining values H0 to H4
    uint32_t used;            // bytes in buffer, 0 to 63 between calls
    unsigned char buffer[64]; // the block being filled
    // Kept apart from state so that final and hex can be called repeatedly, in either order, after
    // the message is finished.
    unsigned char digest[20]; // the digest of the last finished message
    bool finalized;           // the current message has been finished
};

static_assert(sizeof(Sha1Internal::count) == 8 && sizeof(Sha1Internal::state) == 20 &&
                  sizeof(Sha1Internal::used) == 4,
              "a 64-bit bit count, five 32-bit chaining values, a 32-bit fill");

namespace {

const char kSource[] = "Src/Utils/Sha1cpp";

// n must be 1 to 31, because a shift by 32 is undefined; the callers here use 1, 5 and 30.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Reads byte by byte, so p needs no alignment. Bytes 12 34 56 78 (hex) give 0x12345678. The casts
// come before the shifts because an unsigned char would otherwise be promoted to signed int.
inline uint32_t load32be(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store32be(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Portable transform of `blocks` consecutive 64-byte blocks. The message
// schedule is kept as a rolling window of 16 words.
void sha1TransformPortable(uint32_t* state, const unsigned char* p, size_t blocks)
{
    uint32_t w[16];
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 16; ++i)
            w[i] = load32be(p + 4 * i);
// Computes word t in place of word t-16. Modulo 16, t+13, t+8 and t+2 are t-3, t-8 and t-14, so t
// = 16 sets w[0] from w[13], w[8], w[2] and w[0]. It writes to w, so it must be expanded once per
// round and in rising order of t.
#define SHA1_W(t) (w[(t) & 15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Changes just two variables per round instead of shifting all five; the caller renames them for
// the next round. f must be evaluated before b is rotated, which the order of the two statements
// ensures.
#define SHA1_R(a, b, c, d, e, f, k, x)                                                                     \
    do {                                                                                                   \
        (e) += rotl((a), 5) + (f) + (k) + (x);                                                             \
        (b) = rotl((b), 30);                                                                               \
    } while (0)
// Takes the bit of c where b has a 1 and the bit of d where b has a 0.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Gives the majority of the three bits.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// After five rounds each name is back in its starting role, so these groups can follow one another
// with the same arguments.
#define SHA1_5(t, F, K, X)                                                                                 \
    SHA1_R(a, b, c, d, e, F(b, c, d), K, X(t));                                                            \
    SHA1_R(e, a, b, c, d, F(a, b, c), K, X((t) + 1));                                                      \
    SHA1_R(d, e, a, b, c, F(e, a, b), K, X((t) + 2));                                                      \
    SHA1_R(c, d, e, a, b, F(d, e, a), K, X((t) + 3));                                                      \
    SHA1_R(b, c, d, e, a, F(c, d, e), K, X((t) + 4))
#define SHA1_W0(t) w[t]
        SHA1_5(0, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_5(5, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_5(10, SHA1_F1, 0x5A827999u, SHA1_W0);
        // Written out because this group straddles two word sources: round 15 still uses a loaded
        // word, while 16 to 19 need the schedule but keep the first function and constant.
        SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[15]);
        SHA1_R(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999u, SHA1_W(16));
        SHA1_R(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999u, SHA1_W(17));
        SHA1_R(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999u, SHA1_W(18));
        SHA1_R(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999u, SHA1_W(19));
        SHA1_5(20, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_5(25, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_5(30, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_5(35, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_5(40, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_5(45, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_5(50, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_5(55, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_5(60, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_5(65, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_5(70, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_5(75, SHA1_F2, 0xCA62C1D6u, SHA1_W);
#undef SHA1_W0
#undef SHA1_5
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_R
#undef SHA1_W
        // Adding the block's starting values chains it to the blocks before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef ZAROROVE_SHA1_X86

// Transform on the SHA extensions. Lane 3 of ABCD holds A; E travels in lane
// 3 of its own register. Each group of four rounds takes one message vector;
// message vector k (k >= 4) follows from the four before it.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1TransformSha(uint32_t* state, const unsigned char* p,
                                                                  size_t blocks)
{
    // Reverses all 16 bytes, which both turns the big-endian words into native ones and puts the
    // earliest word in lane 3, where the SHA instructions expect it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // The three zero lanes matter: round 0 adds this register to m0, and the lower message words
    // must pass through unchanged.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), reverse);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), reverse);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), reverse);
        __m128i e1;

        // Rounds 0-3.
        e0 = _mm_add_epi32(e0, m0);
        // The A held here, rotated by 30, is the E needed four rounds later, so ABCD is copied
        // before each group of rounds overwrites it. _mm_sha1nexte_epu32 does that rotation and
        // adds the message words; rounds 0-3 use a plain add because E is already in final form.
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Rounds 4-7.
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        // A new message vector is built in three steps spread over later groups: msg1 combines
        // words t-16 and t-14, the xor brings in t-8, and msg2 brings in t-3 and rotates. For m0
        // these use m1, m2 and m3 in turn.
        m0 = _mm_sha1msg1_epu32(m0, m1);
        // Rounds 8-11.
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

// Runs four rounds on mcur while advancing three other vectors: mnext gets its last step, mx its
// xor and mprev its first step. From call to call ea and eb swap and the message registers move on
// by one, so the order of calls cannot change.
#define SHA1_GROUP(f, ea, eb, mcur, mnext, mprev, mx)                                                      \
    ea = _mm_sha1nexte_epu32(ea, mcur);                                                                    \
    eb = abcd;                                                                                             \
    mnext = _mm_sha1msg2_epu32(mnext, mcur);                                                               \
    abcd = _mm_sha1rnds4_epu32(abcd, ea, f);                                                               \
    mprev = _mm_sha1msg1_epu32(mprev, mcur);                                                               \
    mx = _mm_xor_si128(mx, mcur)

        // Rounds 12-15: m3 is new; m0 gets its second step.
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        m0 = _mm_sha1msg2_epu32(m0, m3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);

        SHA1_GROUP(0, e0, e1, m0, m1, m3, m2); // 16-19
        // The first argument picks the round function and constant, and changes every 20 rounds,
        // that is, after five groups.
        SHA1_GROUP(1, e1, e0, m1, m2, m0, m3); // 20-23
        SHA1_GROUP(1, e0, e1, m2, m3, m1, m0); // 24-27
        SHA1_GROUP(1, e1, e0, m3, m0, m2, m1); // 28-31
        SHA1_GROUP(1, e0, e1, m0, m1, m3, m2); // 32-35
        SHA1_GROUP(1, e1, e0, m1, m2, m0, m3); // 36-39
        SHA1_GROUP(2, e0, e1, m2, m3, m1, m0); // 40-43
        SHA1_GROUP(2, e1, e0, m3, m0, m2, m1); // 44-47
        SHA1_GROUP(2, e0, e1, m0, m1, m3, m2); // 48-51
        SHA1_GROUP(2, e1, e0, m1, m2, m0, m3); // 52-55
        SHA1_GROUP(2, e0, e1, m2, m3, m1, m0); // 56-59
        SHA1_GROUP(3, e1, e0, m3, m0, m2, m1); // 60-63
        SHA1_GROUP(3, e0, e1, m0, m1, m3, m2); // 64-67
#undef SHA1_GROUP

        // Rounds 68-71.
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m3 = _mm_xor_si128(m3, m1);
        // Rounds 72-75.
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        // Rounds 76-79.
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

        // Rotates the A saved before the last four rounds into the final E and adds the block's
        // starting E. The lower lanes come from eSave and so remain zero for the next block.
        e0 = _mm_sha1nexte_epu32(e0, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Tests for each instruction set named in the target attribute of sha1TransformSha. A CPUID leaf
// that the processor does not offer counts as no support.
bool cpuHasSha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

#endif

// Which transform runs: 1 the SHA instructions, 0 portable, -1 not yet
// decided (decided on first use, so loading the library does nothing).
int g_transformKind = -1;

typedef void (*TransformFunc)(uint32_t*, const unsigned char*, size_t);

TransformFunc transformFunc()
{
#ifdef ZAROROVE_SHA1_X86
    // Relaxed order is enough: threads racing on the first use each work out the same answer, and
    // no other data depends on this variable.
    int kind = __atomic_load_n(&g_transformKind, __ATOMIC_RELAXED);
    if (kind < 0) {
        kind = cpuHasSha() ? 1 : 0;
        __atomic_store_n(&g_transformKind, kind, __ATOMIC_RELAXED);
    }
    return kind == 1 ? sha1TransformSha : sha1TransformPortable;
#else
    return sha1TransformPortable;
#endif
}

void sha1Transform(uint32_t* state, const unsigned char* p, size_t blocks)
{
    transformFunc()(state, p, blocks);
}

// Sets n bytes of stack below the caller to zero, 128 at each depth. The
// barrier keeps the optimiser from dropping the stores or the recursion.
__attribute__((noinline)) void wipeStack(int n)
{
    // With n = 388 the calls see 388, 260, 132 and 4, so four buffers, 512 bytes, are cleared.
    unsigned char buf[128];
    std::memset(buf, 0, sizeof(buf));
    __asm__ __volatile__("" : : "r"(buf) : "memory");
    n -= static_cast<int>(sizeof(buf));
    if (n > 0)
        wipeStack(n);
    __asm__ __volatile__("" : : : "memory");
}

inline uint64_t byteSwap64(uint64_t v) { return __builtin_bswap64(v); }

void sha1Init(Sha1Internal& ctx)
{
    ctx.count = 0;
    ctx.state[0] = 0x67452301u;
    ctx.state[1] = 0xEFCDAB89u;
    ctx.state[2] = 0x98BADCFEu;
    ctx.state[3] = 0x10325476u;
    ctx.state[4] = 0xC3D2E1F0u;
    ctx.used = 0;
}

// Takes input in three stages: top up a partly filled buffer, transform whole blocks in place,
// keep the tail. With 60 bytes buffered and 200 arriving, 4 complete the buffer, 192 go through as
// three blocks and 4 are kept.
void sha1Update(Sha1Internal& ctx, const unsigned char* input, size_t length)
{
    bool transformed = false;
    ctx.count += static_cast<uint64_t>(length) << 3;
    if (ctx.used > 0) {
        size_t take = 64 - ctx.used;
        if (take > length)
            take = length;
        std::memcpy(ctx.buffer + ctx.used, input, take);
        ctx.used += static_cast<uint32_t>(take);
        input += take;
        length -= take;
        if (ctx.used < 64)
            return;
        sha1Transform(ctx.state, ctx.buffer, 1);
        // Needed even though the tail step sets used, because that step is skipped when no bytes
        // remain.
        ctx.used = 0;
        transformed = true;
    }
    // Whole blocks are read where they lie: the transform only reads them.
    const size_t blocks = length / 64;
    if (blocks > 0) {
        sha1Transform(ctx.state, input, blocks);
        input += blocks * 64;
        length -= blocks * 64;
        transformed = true;
    }
    if (length > 0) {
        // used is 0 and length is below 64 here, so the tail fits at the start of the buffer.
        std::memcpy(ctx.buffer, input, length);
        ctx.used = static_cast<uint32_t>(length);
    }
    if (transformed)
        wipeStack(388);
}

const unsigned char kPadding[64] = {0x80};

void sha1Final(Sha1Internal& ctx, unsigned char* out)
{
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With 3 bytes used, pad is
    // 53; with 56 used there is no room left, so pad is 64, the full size of kPadding, and a
    // second block is filled.
    const size_t pad = ctx.used < 56 ? 56 - ctx.used : 120 - ctx.used;
    // Must be taken before the padding goes in, because sha1Update adds the padding to count as
    // well.
    const uint64_t bits = byteSwap64(ctx.count);
    unsigned char count[8];
    std::memcpy(count, &bits, 8);
    sha1Update(ctx, kPadding, pad);
    sha1Update(ctx, count, 8);
    if (out != NULL) {
        for (int i = 0; i < 5; ++i)
            store32be(out + 4 * i, ctx.state[i]);
    }
}

void finish(Sha1Internal& ctx)
{
    // Padding a state that is already finished would change the result, so later calls leave the
    // stored digest alone.
    if (!ctx.finalized) {
        sha1Final(ctx, ctx.digest);
        ctx.finalized = true;
    }
}

} // namespace

namespace Detail {

int setSha1Transform(int kind)
{
    // Called for its side effect: where the choice is made at run time, it settles it, so previous
    // is 0 or 1 and can be passed back later to restore it.
    transformFunc();
    const int previous = __atomic_load_n(&g_transformKind, __ATOMIC_RELAXED);
#ifdef ZAROROVE_SHA1_X86
    if (kind == 0 || (kind == 1 && cpuHasSha()))
        __atomic_store_n(&g_transformKind, kind, __ATOMIC_RELAXED);
#else
    (void)kind;
#endif
    return previous;
}

} // namespace Detail

CSha1::CSha1() : m_internal(new Sha1Internal)
{
    // Also clears finalized, which sha1Init does not touch.
    std::memset(m_internal, 0, sizeof(*m_internal));
    sha1Init(*m_internal);
}

CSha1::~CSha1()
{
    std::memset(m_internal, 0, sizeof(*m_internal));
    // Makes the compiler treat the cleared memory as read; otherwise it could drop the memset as a
    // dead store before the delete.
    __asm__ __volatile__("" : : "r"(m_internal) : "memory");
    delete m_internal;
}

void CSha1::update(const unsigned char* data, size_t size)
{
    // An empty update does not begin a new message, so after final the old digest stays available.
    if (data == NULL || size == 0)
        return;
    if (m_internal->finalized) {
        std::memset(m_internal, 0, sizeof(*m_internal));
        sha1Init(*m_internal);
    }
    sha1Update(*m_internal, data, size);
}

void CSha1::final(unsigned char* hash, size_t len)
{
    ZAROROVE_ASSERT(hash != NULL && len >= Sha1HashSize, kSource, 412);
    finish(*m_internal);
    std::memcpy(hash, m_internal->digest, Sha1HashSize);
}

void CSha1::hex(char* str, size_t len)
{
    ZAROROVE_ASSERT(str != NULL && len >= Sha1HexLength, kSource, 425);
    finish(*m_internal);
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < Sha1HashSize; ++i) {
        str[2 * i] = kDigits[m_internal->digest[i] >> 4];
        str[2 * i + 1] = kDigits[m_internal->digest[i] & 0x0F];
    }
    // A buffer of exactly Sha1HexLength gets the digits without a terminator; a longer one gets a
    // terminated string.
    if (len > Sha1HexLength)
        str[Sha1HexLength] = '\0';
}

} // namespace Utils
} // namespace Olvex

// DES and triple DES.
//
// The cipher is table-driven. Both 32-bit halves are held rotated left by one
// bit during the rounds; a round looks up eight 64-entry tables, one per
// S-box, whose entries are the S-box output already passed through the
// permutation P and rotated left by one bit, so that each round takes two
// words of the key schedule and eight lookups. The initial and final
// permutations are sequences of masked bit-group exchanges between the two
// halves. All tables are computed at compile time from the S-boxes, P, PC-1
// and PC-2 of the standard.
//
// The key schedules follow from the key alone, so an object builds them once
// at construction and only reads them afterwards; calls on one object may run
// at the same time.
#include "Zarorove/Utils/Des.h"

#include "Utils/DesInternal.h"

#include "Platform/ThreadId.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"

#include <cstdint>
#include <cstring>

namespace Olvex {
namespace Utils {

namespace {

// ---------------------------------------------------------------------------
// Tables of the standard (1-based bit numbers, bit 1 the most significant).

constexpr unsigned char kSBox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                                  2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
                                    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
                                    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
                                    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Every row of every S-box is a permutation of 0 to 15.
constexpr bool sBoxesAreSound()
{
    for (int box = 0; box < 8; ++box) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col)
                seen |= 1u << kSBox[box][row * 16 + col];
            if (seen != 0xFFFFu)
                return false;
        }
    }
    return true;
}
static_assert(sBoxesAreSound(), "S-box rows are permutations of 0 to 15");

constexpr uint32_t rotl32(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
constexpr uint32_t rotr32(uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

// The combined S-box and P tables: entry v of table b is the output of S-box
// b + 1 for the 6-bit input v (its bits in the order of the expansion, the
// first the most significant), placed at the box's four output bits, passed
// through P and rotated left by one bit.
struct SpTables {
    uint32_t t[8][64];
};

constexpr SpTables makeSpTables()
{
    SpTables sp{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t pre = static_cast<uint32_t>(kSBox[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i) {
                if ((pre >> (32 - kP[i])) & 1u)
                    p |= 1u << (31 - i);
            }
            sp.t[box][v] = rotl32(p, 1);
        }
    }
    return sp;
}

constexpr SpTables kSp = makeSpTables();

// ---------------------------------------------------------------------------
// Key schedules.

// One DES key schedule from 8 key bytes: 32 words, two per round in the order
// in which the rounds use them (rounds 1 to 16 for encryption, 16 to 1 for
// decryption). The first word of a round holds the 6-bit subkey groups of
// S-boxes 1, 3, 5 and 7 at bits 29-24, 21-16, 13-8 and 5-0, the second those
// of S-boxes 2, 4, 6 and 8. The parity bits (the lowest bit of each byte)
// are not among the bits PC-1 chooses.
void desKeySchedule(const unsigned char* key8, bool encrypt, uint32_t* out)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key8[i];
    uint32_t c = 0;
    uint32_t d = 0;
    for (int j = 0; j < 28; ++j)
        c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPC1[j])) & 1u);
    for (int j = 28; j < 56; ++j)
        d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPC1[j])) & 1u);
    for (int round = 0; round < 16; ++round) {
        const unsigned s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        const uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;
        uint64_t sub = 0;
        for (int j = 0; j < 48; ++j)
            sub = (sub << 1) | ((cd >> (56 - kPC2[j])) & 1u);
        uint32_t g[8];
        for (int b = 0; b < 8; ++b)
            g[b] = static_cast<uint32_t>((sub >> (42 - 6 * b)) & 0x3Fu);
        const int slot = encrypt ? round : 15 - round;
        out[2 * slot] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
        out[2 * slot + 1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
    }
}

// The three schedules of a cipher, applied in this order to each block.
// Single DES uses the first alone.
struct Schedules {
    uint32_t ks[3][32];
};

// The schedules for a key of `size` bytes (1 to 24) held in 24 bytes, the
// bytes after `size` being zero:
//   1 to 8    E(K1)                 | D(K1)
//   9 to 16   E(K1), D(K2), E(K1)   | D(K1), E(K2), D(K1)
//   17 to 24  E(K1), D(K2), E(K3)   | D(K3), E(K2), D(K1)
void init_key(const unsigned char* key, size_t size, bool encrypt, Schedules& s)
{
    const unsigned char* k1 = key;
    const unsigned char* k2 = key + 8;
    const unsigned char* k3 = size > 16 ? key + 16 : key;
    if (size <= 8) {
        desKeySchedule(k1, encrypt, s.ks[0]);
        std::memcpy(s.ks[1], s.ks[0], sizeof(s.ks[0]));
        std::memcpy(s.ks[2], s.ks[0], sizeof(s.ks[0]));
    } else if (encrypt) {
        desKeySchedule(k1, true, s.ks[0]);
        desKeySchedule(k2, false, s.ks[1]);
        desKeySchedule(k3, true, s.ks[2]);
    } else {
        desKeySchedule(k3, false, s.ks[0]);
        desKeySchedule(k2, true, s.ks[1]);
        desKeySchedule(k1, false, s.ks[2]);
    }
}

// Clears memory that held key material; the compiler may not drop it.
void wipe(void* p, size_t n)
{
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// ---------------------------------------------------------------------------
// The rounds.

inline uint32_t load32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Exchanges the bits of `b` under `mask` with the bits of `a` `shift` places
// higher.
#define DES_PERM(a, b, shift, mask)                                                                        \
    do {                                                                                                   \
        const uint32_t t_ = (((a) >> (shift)) ^ (b)) & (mask);                                             \
        (b) ^= t_;                                                                                         \
        (a) ^= t_ << (shift);                                                                              \
    } while (0)

// The initial permutation of the block (l, r), leaving both halves rotated
// left by one bit for the rounds.
inline void initialPermutation(uint32_t& l, uint32_t& r)
{
    DES_PERM(l, r, 4, 0x0F0F0F0Fu);
    DES_PERM(l, r, 16, 0x0000FFFFu);
    DES_PERM(r, l, 2, 0x33333333u);
    DES_PERM(r, l, 8, 0x00FF00FFu);
    DES_PERM(l, r, 1, 0x55555555u);
    l = rotl32(l, 1);
    r = rotl32(r, 1);
}

// The inverse of initialPermutation on the block (a, b).
inline void finalPermutation(uint32_t& a, uint32_t& b)
{
    a = rotr32(a, 1);
    b = rotr32(b, 1);
    DES_PERM(a, b, 1, 0x55555555u);
    DES_PERM(b, a, 8, 0x00FF00FFu);
    DES_PERM(b, a, 2, 0x33333333u);
    DES_PERM(a, b, 16, 0x0000FFFFu);
    DES_PERM(a, b, 4, 0x0F0F0F0Fu);
}

#undef DES_PERM

inline uint32_t feistel(uint32_t r, const uint32_t* k)
{
    const uint32_t (&sp)[8][64] = kSp.t;
    uint32_t w = rotr32(r, 4) ^ k[0];
    uint32_t f = sp[6][w & 0x3F] | sp[4][(w >> 8) & 0x3F] | sp[2][(w >> 16) & 0x3F] | sp[0][(w >> 24) & 0x3F];
    w = r ^ k[1];
    f |= sp[7][w & 0x3F] | sp[5][(w >> 8) & 0x3F] | sp[3][(w >> 16) & 0x3F] | sp[1][(w >> 24) & 0x3F];
    return f;
}

// Sixteen rounds on the rotated halves. Afterwards l holds L16 and r R16, so
// the block before the final permutation is (r, l).
inline void sixteenRounds(uint32_t& l, uint32_t& r, const uint32_t* ks)
{
    for (int i = 0; i < 8; ++i) {
        l ^= feistel(r, ks);
        r ^= feistel(l, ks + 2);
        ks += 4;
    }
}

// DES of the block (w0, w1) with one schedule.
inline void desPass(uint32_t& w0, uint32_t& w1, const uint32_t* ks)
{
    uint32_t l = w0;
    uint32_t r = w1;
    initialPermutation(l, r);
    sixteenRounds(l, r, ks);
    finalPermutation(r, l);
    w0 = r;
    w1 = l;
}

// ---------------------------------------------------------------------------
// Block functions: each works on the block as big-endian 32-bit words.

// desBlock: single DES with the first schedule.
struct DesBlock {
    enum { words = 2 };
    const Schedules* s;
    void operator()(uint32_t* w) const { desPass(w[0], w[1], s->ks[0]); }
};

// tripleDesBlock: the three schedules in turn. The final permutation of one
// pass and the initial permutation of the next cancel, so only the halves
// change places between the passes.
struct TripleDesBlock {
    enum { words = 2 };
    const Schedules* s;
    void operator()(uint32_t* w) const
    {
        uint32_t l = w[0];
        uint32_t r = w[1];
        initialPermutation(l, r);
        sixteenRounds(l, r, s->ks[0]);
        sixteenRounds(r, l, s->ks[1]);
        sixteenRounds(l, r, s->ks[2]);
        finalPermutation(r, l);
        w[0] = r;
        w[1] = l;
    }
};

// tripleDesBlock16: halves A (a0, a1) and B (b0, b1) each through DES with the
// first schedule; a1 and b0 exchanged; each through the second schedule; the
// exchange again; each through the third schedule.
struct TripleDesBlock16 {
    enum { words = 4 };
    const Schedules* s;
    void operator()(uint32_t* w) const
    {
        for (int pass = 0; pass < 3; ++pass) {
            if (pass > 0) {
                const uint32_t t = w[1];
                w[1] = w[2];
                w[2] = t;
            }
            desPass(w[0], w[1], s->ks[pass]);
            desPass(w[2], w[3], s->ks[pass]);
        }
    }
};

// tripleDesBlock24: thirds H0, H1, H2 like the halves of tripleDesBlock16,
// with two exchanges between passes: H0's w1 with H1's w0, then H1's w1 with
// H2's w0.
struct TripleDesBlock24 {
    enum { words = 6 };
    const Schedules* s;
    void operator()(uint32_t* w) const
    {
        for (int pass = 0; pass < 3; ++pass) {
            if (pass > 0) {
                uint32_t t = w[1];
                w[1] = w[2];
                w[2] = t;
                t = w[3];
                w[3] = w[4];
                w[4] = t;
            }
            desPass(w[0], w[1], s->ks[pass]);
            desPass(w[2], w[3], s->ks[pass]);
            desPass(w[4], w[5], s->ks[pass]);
        }
    }
};

// ---------------------------------------------------------------------------
// Block operations: called once per block, keeping the chaining block.
// XOR of big-endian words is the byte-wise XOR of the block (XorOp).

template <class Block>
struct BlockOpBase {
    enum { words = Block::words };
    Block block;
    uint32_t chain[Block::words];

    void start(const unsigned char* iv)
    {
        for (int i = 0; i < words; ++i)
            chain[i] = load32(iv + 4 * i);
    }
    static void load(uint32_t* w, const unsigned char* in)
    {
        for (int i = 0; i < words; ++i)
            w[i] = load32(in + 4 * i);
    }
    static void store(unsigned char* out, const uint32_t* w)
    {
        for (int i = 0; i < words; ++i)
            store32(out + 4 * i, w[i]);
    }
};

// ECB: out = block function(in).
template <class Block>
struct EBCEnDeCryptOp : BlockOpBase<Block> {
    using Base = BlockOpBase<Block>;
    void operator()(const unsigned char* in, unsigned char* out)
    {
        uint32_t w[Base::words];
        Base::load(w, in);
        this->block(w);
        Base::store(out, w);
    }
};

template <int Encrypt, class Block>
struct CBCEnDeCryptOp;

// CBC encryption: out = block function(in XOR C); the next C is out.
template <class Block>
struct CBCEnDeCryptOp<1, Block> : BlockOpBase<Block> {
    using Base = BlockOpBase<Block>;
    void operator()(const unsigned char* in, unsigned char* out)
    {
        uint32_t w[Base::words];
        Base::load(w, in);
        for (int i = 0; i < Base::words; ++i)
            w[i] ^= this->chain[i];
        this->block(w);
        Base::store(out, w);
        for (int i = 0; i < Base::words; ++i)
            this->chain[i] = w[i];
    }
};

// CBC decryption: out = block function(in) XOR C; the next C is the input
// block as it was before out was written (so in place works).
template <class Block>
struct CBCEnDeCryptOp<0, Block> : BlockOpBase<Block> {
    using Base = BlockOpBase<Block>;
    void operator()(const unsigned char* in, unsigned char* out)
    {
        uint32_t saved[Base::words];
        uint32_t w[Base::words];
        Base::load(saved, in);
        for (int i = 0; i < Base::words; ++i)
            w[i] = saved[i];
        this->block(w);
        for (int i = 0; i < Base::words; ++i)
            w[i] ^= this->chain[i];
        Base::store(out, w);
        for (int i = 0; i < Base::words; ++i)
            this->chain[i] = saved[i];
    }
};

template <class Op, class Block>
void walk(const Schedules& s, unsigned char* dst, const unsigned char* src, size_t count, const unsigned char* iv)
{
    Op op;
    op.block = Block{&s};
    en_de_crypt<Block::words * 4>(op, dst, src, count, iv);
}

template <class Block>
void runMode(bool cbc, bool encrypt, const Schedules& s, unsigned char* dst, const unsigned char* src,
             size_t count, const unsigned char* iv)
{
    if (!cbc)
        walk<EBCEnDeCryptOp<Block>, Block>(s, dst, src, count, iv);
    else if (encrypt)
        walk<CBCEnDeCryptOp<1, Block>, Block>(s, dst, src, count, iv);
    else
        walk<CBCEnDeCryptOp<0, Block>, Block>(s, dst, src, count, iv);
}

// The block function of an object.
enum BlockFunc { desBlock, tripleDesBlock, tripleDesBlock16 };

size_t blockSizeOf(BlockFunc f) { return f == tripleDesBlock16 ? 16 : 8; }

const char kSource[] = "Src/Utils/Des";
const int kEncryptLogLine = 286;
const int kDecryptLogLine = 305;

} // namespace

struct TripleDesInternal {
    unsigned char key[24];    // the caller's key, zero after keySize bytes
    uint64_t keySize;         // the key length, at most 24
    unsigned char iv[16];     // one block of initialisation vector, or zero
    bool hasIv;               // CBC when true, ECB when false
    BlockFunc blockFunc;
    Schedules encryptKeys;    // derived from key at construction
    Schedules decryptKeys;
};

static_assert(sizeof(CTripleDes::BlockType) == 4, "the block type is passed as a 32-bit value");
static_assert(sizeof(TripleDesInternal::keySize) == 8, "the key size is an unsigned 64-bit value");

namespace {

// The key size, tested where the schedules are used.
void checkKeySize(size_t size)
{
    ZAROROVE_ASSERT(size > 0, kSource, 158);
}

bool crypt(const CTripleDes* self, const TripleDesInternal* in, bool encrypt, unsigned char* dst,
           const unsigned char* src, size_t size, size_t block_size)
{
    const size_t whole = size & ~(block_size - 1);
    if (whole != size) {
        Sorvo::logError("[%s:%d] this:%p tid:%d, CTripleDes::%s(): size is not the multiple of the "
                        "'BlockSize'!!! size(%zu), real_size(%zu)\n",
                        kSource, encrypt ? kEncryptLogLine : kDecryptLogLine, static_cast<const void*>(self),
                        static_cast<int>(Platform::currentThreadId()), encrypt ? "encrypt" : "decrypt", size,
                        whole);
    }
    checkKeySize(static_cast<size_t>(in->keySize));
    const Schedules& s = encrypt ? in->encryptKeys : in->decryptKeys;
    switch (in->blockFunc) {
    case desBlock:
        runMode<DesBlock>(in->hasIv, encrypt, s, dst, src, whole, in->iv);
        break;
    case tripleDesBlock:
        runMode<TripleDesBlock>(in->hasIv, encrypt, s, dst, src, whole, in->iv);
        break;
    case tripleDesBlock16:
        runMode<TripleDesBlock16>(in->hasIv, encrypt, s, dst, src, whole, in->iv);
        break;
    }
    return whole == size;
}

} // namespace

CTripleDes::CTripleDes(const unsigned char* key, size_t keyLen, BlockType blockType, const unsigned char* iv)
    : m_internal(new TripleDesInternal)
{
    std::memset(m_internal, 0, sizeof(*m_internal));
    const size_t keySize = keyLen < 24 ? keyLen : 24;
    m_internal->keySize = keySize;
    if (keyLen <= 8)
        m_internal->blockFunc = desBlock;
    else
        m_internal->blockFunc = blockType == block16 ? tripleDesBlock16 : tripleDesBlock;
    if (keySize > 0)
        std::memcpy(m_internal->key, key, keySize);
    const size_t block_size = blockSizeOf(m_internal->blockFunc);
    m_internal->hasIv = iv != NULL;
    if (iv != NULL)
        std::memcpy(m_internal->iv, iv, block_size);
    // A key size of 0 is reported by the first encrypt or decrypt call.
    if (keySize > 0) {
        init_key(m_internal->key, keySize, true, m_internal->encryptKeys);
        init_key(m_internal->key, keySize, false, m_internal->decryptKeys);
    }
}

CTripleDes::~CTripleDes()
{
    wipe(m_internal, sizeof(*m_internal));
    delete m_internal;
}

bool CTripleDes::encrypt(unsigned char* dst, const unsigned char* src, size_t size)
{
    ZAROROVE_ASSERT(m_internal, kSource, 276);
    const size_t block_size = blockSizeOf(m_internal->blockFunc);
    ZAROROVE_ASSERT(block_size > 0, kSource, 279);
    ZAROROVE_ASSERT(sizeof(m_internal->iv) >= block_size, kSource, 280);
    return crypt(this, m_internal, true, dst, src, size, block_size);
}

bool CTripleDes::decrypt(unsigned char* dst, const unsigned char* src, size_t size)
{
    ZAROROVE_ASSERT(m_internal, kSource, 295);
    const size_t block_size = blockSizeOf(m_internal->blockFunc);
    ZAROROVE_ASSERT(block_size > 0, kSource, 298);
    ZAROROVE_ASSERT(sizeof(m_internal->iv) >= block_size, kSource, 299);
    return crypt(this, m_internal, false, dst, src, size, block_size);
}

// ---------------------------------------------------------------------------
// Password key derivations.

namespace {

template <class Block>
void passwordKey(char* password, unsigned char* key, const unsigned char (&defaultKey)[24])
{
    ZAROROVE_ASSERT(password != NULL && key != NULL, kSource, 412);
    const size_t n = Block::words * 4;
    Schedules s;
    // Two-key triple DES from the first 16 bytes for 8 and 16 key bytes,
    // three-key from all 24 for 24.
    init_key(defaultKey, n == 24 ? 24 : 16, true, s);
    std::memcpy(key, defaultKey, n);
    char* p = password;
    do {
        for (size_t i = 0; i < n && *p != '\0'; ++i, ++p) {
            key[i] ^= static_cast<unsigned char>(static_cast<unsigned char>(*p) & 0x7F);
            *p = '\0';
        }
        uint32_t w[Block::words];
        for (int i = 0; i < Block::words; ++i)
            w[i] = load32(key + 4 * i);
        Block{&s}(w);
        for (int i = 0; i < Block::words; ++i)
            store32(key + 4 * i, w[i]);
        wipe(w, sizeof(w));
    } while (*p != '\0');
    wipe(&s, sizeof(s));
}

} // namespace

namespace Detail {

void passwordKey8(char* password, unsigned char* key, const unsigned char (&defaultKey)[24])
{
    passwordKey<TripleDesBlock>(password, key, defaultKey);
}

void passwordKey16(char* password, unsigned char* key, const unsigned char (&defaultKey)[24])
{
    passwordKey<TripleDesBlock16>(password, key, defaultKey);
}

void passwordKey24(char* password, unsigned char* key, const unsigned char (&defaultKey)[24])
{
    passwordKey<TripleDesBlock24>(password, key, defaultKey);
}

} // namespace Detail

} // namespace Utils
} // namespace Olvex

// DES and triple DES against libcrypto's DES functions, the 16-byte block
// against a model built from single-block DES, the error line of a partial
// block, calls on one object from several threads, and the password key
// derivations.
// test-label: threaded
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "Zarorove/Utils/Des.h"

#include "Platform/ThreadId.h"
#include "Utils/DesInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "common/Format.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using Olvex::Utils::CTripleDes;
typedef std::vector<unsigned char> Bytes;

namespace {

// ---------------------------------------------------------------------------
// The oracle: libcrypto's DES on a key of 1 to 24 bytes, filled up with zero
// bytes to 8, 16 or 24.
struct Oracle {
    size_t keyLen;
    // libcrypto takes the schedules as non-const; it does not change them.
    mutable DES_key_schedule k1, k2, k3;

    Oracle(const unsigned char* key, size_t len) : keyLen(len < 24 ? len : 24)
    {
        unsigned char full[24] = {0};
        std::memcpy(full, key, keyLen);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(full), &k1);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(full + 8), &k2);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(keyLen > 16 ? full + 16 : full), &k3);
    }

    // One 8-byte block through the cipher the key length selects.
    void block8(unsigned char* b, bool enc) const
    {
        DES_cblock in;
        std::memcpy(in, b, 8);
        if (keyLen <= 8)
            DES_ecb_encrypt(&in, reinterpret_cast<DES_cblock*>(b), &k1, enc ? DES_ENCRYPT : DES_DECRYPT);
        else
            DES_ecb3_encrypt(&in, reinterpret_cast<DES_cblock*>(b), &k1, &k2, &k3, enc ? DES_ENCRYPT : DES_DECRYPT);
    }

    // The whole buffer with libcrypto's own ECB (block by block) or CBC.
    Bytes run(const Bytes& in, const unsigned char* iv, bool enc) const
    {
        Bytes out(in.size());
        if (in.empty())
            return out;
        if (iv == NULL) {
            for (size_t i = 0; i < in.size(); i += 8) {
                std::memcpy(&out[i], &in[i], 8);
                block8(&out[i], enc);
            }
            return out;
        }
        DES_cblock ivec;
        std::memcpy(ivec, iv, 8);
        if (keyLen <= 8)
            DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &k1,
                             &ivec, enc ? DES_ENCRYPT : DES_DECRYPT);
        else
            DES_ede3_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()),
                                 &k1, &k2,
                                 &k3, &ivec, enc ? DES_ENCRYPT : DES_DECRYPT);
        return out;
    }

    // The 16-byte block: both halves through single DES with the first key
    // of the sequence, the second word of A exchanged with the first word of
    // B, the second key, the exchange again, the third key.
    void block16(unsigned char* b, bool enc) const
    {
        DES_key_schedule* keys[3] = {&k1, &k2, &k3};
        const int modesEnc[3] = {DES_ENCRYPT, DES_DECRYPT, DES_ENCRYPT};
        const int modesDec[3] = {DES_DECRYPT, DES_ENCRYPT, DES_DECRYPT};
        if (!enc) {
            keys[0] = &k3;
            keys[2] = &k1;
        }
        for (int pass = 0; pass < 3; ++pass) {
            if (pass > 0) {
                unsigned char t[4];
                std::memcpy(t, b + 4, 4);
                std::memcpy(b + 4, b + 8, 4);
                std::memcpy(b + 8, t, 4);
            }
            for (int half = 0; half < 2; ++half) {
                DES_cblock in;
                std::memcpy(in, b + 8 * half, 8);
                DES_ecb_encrypt(&in, reinterpret_cast<DES_cblock*>(b + 8 * half), keys[pass],
                                enc ? modesEnc[pass] : modesDec[pass]);
            }
        }
    }

    // ECB or CBC over 16-byte blocks of the model.
    Bytes run16(const Bytes& in, const unsigned char* iv, bool enc) const
    {
        Bytes out(in);
        unsigned char chain[16] = {0};
        if (iv != NULL)
            std::memcpy(chain, iv, 16);
        for (size_t i = 0; i < in.size(); i += 16) {
            unsigned char* b = &out[i];
            if (iv != NULL && enc) {
                for (int j = 0; j < 16; ++j)
                    b[j] ^= chain[j];
            }
            block16(b, enc);
            if (iv != NULL) {
                if (enc) {
                    std::memcpy(chain, b, 16);
                } else {
                    for (int j = 0; j < 16; ++j)
                        b[j] ^= chain[j];
                    std::memcpy(chain, &in[i], 16);
                }
            }
        }
        return out;
    }
};

Bytes randomBytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(rng());
    return b;
}

// Our cipher over a whole buffer, into another buffer or in place.
Bytes ours(CTripleDes& des, const Bytes& in, bool enc, bool inPlace)
{
    Bytes out(in.size());
    bool ok;
    if (in.empty()) {
        // Null buffers are refused even for a size of 0.
        unsigned char dummy = 0;
        ok = enc ? des.encrypt(&dummy, &dummy, 0) : des.decrypt(&dummy, &dummy, 0);
    } else if (inPlace) {
        out = in;
        ok = enc ? des.encrypt(out.data(), out.data(), out.size()) : des.decrypt(out.data(), out.data(), out.size());
    } else {
        ok = enc ? des.encrypt(out.data(), in.data(), in.size()) : des.decrypt(out.data(), in.data(), in.size());
    }
    EXPECT_TRUE(ok);
    return out;
}

using TestCommon::format;

// Sends log text, without time, level word and colour, into the capture; the
// print level stays at its default.
struct LogCapture : TestCommon::BareLogCapture {
    LogCapture() : TestCommon::BareLogCapture(3) {}
};

const unsigned char kIv[16] = {0xA5, 0x01, 0x22, 0x93, 0x44, 0xF5, 0x66, 0x07,
                               0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F};

} // namespace

TEST(TripleDes, KnownAnswerOfTheStandard)
{
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    CTripleDes des(key, 8);
    unsigned char out[8];
    ASSERT_TRUE(des.encrypt(out, plain, 8));
    EXPECT_EQ(0, std::memcmp(out, cipher, 8));
    ASSERT_TRUE(des.decrypt(out, cipher, 8));
    EXPECT_EQ(0, std::memcmp(out, plain, 8));
}

// Every key length from 1 to 24 (and 30, whose bytes after the 24th are
// ignored), ECB and CBC, both directions, in place and into another buffer,
// on random sizes of whole blocks.
TEST(TripleDes, MatchesLibcryptoForEveryKeyLength)
{
    std::mt19937 rng(20261226);
    for (size_t keyLen = 1; keyLen <= 30; keyLen = keyLen == 24 ? 30 : keyLen + 1) {
        for (int round = 0; round < 6; ++round) {
            const Bytes key = randomBytes(rng, keyLen);
            const Oracle oracle(key.data(), keyLen);
            const size_t size = 8 * (rng() % 40);
            const Bytes plain = randomBytes(rng, size);
            for (int cbc = 0; cbc < 2; ++cbc) {
                const unsigned char* iv = cbc ? kIv : NULL;
                // The block type does not matter for keys of 8 bytes or less.
                const CTripleDes::BlockType type =
                    keyLen <= 8 && round % 2 ? CTripleDes::block16 : CTripleDes::block8;
                CTripleDes des(key.data(), keyLen, type, iv);
                const Bytes cipher = oracle.run(plain, iv, true);
                for (int inPlace = 0; inPlace < 2; ++inPlace) {
                    SCOPED_TRACE(::testing::Message() << "keyLen " << keyLen << " size " << size << " cbc " << cbc
                                                      << " inPlace " << inPlace);
                    EXPECT_EQ(cipher, ours(des, plain, true, inPlace != 0));
                    EXPECT_EQ(plain, ours(des, cipher, false, inPlace != 0));
                    // Random input to the decryption too.
                    EXPECT_EQ(oracle.run(plain, iv, false), ours(des, plain, false, inPlace != 0));
                }
            }
        }
    }
}

TEST(TripleDes, SixteenByteBlockMatchesModel)
{
    std::mt19937 rng(7);
    for (size_t keyLen = 9; keyLen <= 24; ++keyLen) {
        for (int round = 0; round < 4; ++round) {
            const Bytes key = randomBytes(rng, keyLen);
            const Oracle oracle(key.data(), keyLen);
            const size_t size = 16 * (rng() % 20 + 1);
            const Bytes plain = randomBytes(rng, size);
            for (int cbc = 0; cbc < 2; ++cbc) {
                const unsigned char* iv = cbc ? kIv : NULL;
                CTripleDes des(key.data(), keyLen, CTripleDes::block16, iv);
                const Bytes cipher = oracle.run16(plain, iv, true);
                for (int inPlace = 0; inPlace < 2; ++inPlace) {
                    SCOPED_TRACE(::testing::Message() << "keyLen " << keyLen << " cbc " << cbc << " inPlace "
                                                      << inPlace);
                    EXPECT_EQ(cipher, ours(des, plain, true, inPlace != 0));
                    EXPECT_EQ(plain, ours(des, cipher, false, inPlace != 0));
                    EXPECT_EQ(oracle.run16(plain, iv, false), ours(des, plain, false, inPlace != 0));
                }
                // Not two independent 8-byte triple-DES blocks.
                EXPECT_NE(oracle.run(plain, iv, true), cipher);
            }
        }
    }
}

// A 16-byte key of two equal halves and a 24-byte key of one key three times
// give single DES with the 8-byte block, and something else with the 16-byte
// block.
TEST(TripleDes, RepeatedKeysGiveSingleDesOnlyWithTheEightByteBlock)
{
    std::mt19937 rng(3);
    const Bytes k = randomBytes(rng, 8);
    Bytes k16(k);
    k16.insert(k16.end(), k.begin(), k.end());
    Bytes k24(k16);
    k24.insert(k24.end(), k.begin(), k.end());
    const Bytes plain = randomBytes(rng, 64);
    CTripleDes single(k.data(), 8);
    const Bytes expected = ours(single, plain, true, false);
    for (const Bytes* key : {&k16, &k24}) {
        CTripleDes eight(key->data(), key->size(), CTripleDes::block8);
        EXPECT_EQ(expected, ours(eight, plain, true, false));
        CTripleDes sixteen(key->data(), key->size(), CTripleDes::block16);
        EXPECT_NE(expected, ours(sixteen, plain, true, false));
    }
}

TEST(TripleDes, ParityBitsChangeNothing)
{
    std::mt19937 rng(11);
    for (size_t keyLen : {size_t(5), size_t(8), size_t(12), size_t(16), size_t(21), size_t(24)}) {
        const Bytes key = randomBytes(rng, keyLen);
        const Bytes plain = randomBytes(rng, 96);
        for (int type = 0; type < 2; ++type) {
            for (int cbc = 0; cbc < 2; ++cbc) {
                const unsigned char* iv = cbc ? kIv : NULL;
                CTripleDes des(key.data(), keyLen, static_cast<CTripleDes::BlockType>(type), iv);
                const Bytes cipher = ours(des, plain, true, false);
                for (size_t i = 0; i < keyLen; ++i) {
                    Bytes flipped(key);
                    flipped[i] ^= 1;
                    CTripleDes other(flipped.data(), keyLen, static_cast<CTripleDes::BlockType>(type), iv);
                    EXPECT_EQ(cipher, ours(other, plain, true, false)) << "byte " << i;
                }
            }
        }
    }
}

TEST(TripleDes, ModesAndChaining)
{
    std::mt19937 rng(5);
    const Bytes key = randomBytes(rng, 24);
    Bytes plain = randomBytes(rng, 16);
    plain.insert(plain.end(), plain.begin(), plain.begin() + 8); // blocks 0 and 2 equal
    CTripleDes ecb(key.data(), 24);
    const Bytes e = ours(ecb, plain, true, false);
    EXPECT_EQ(0, std::memcmp(&e[0], &e[16], 8));
    CTripleDes cbc(key.data(), 24, CTripleDes::block8, kIv);
    const Bytes c = ours(cbc, plain, true, false);
    EXPECT_NE(0, std::memcmp(&c[0], &c[16], 8));
    // Every call starts from the vector: the second block alone encrypts as
    // a one-block message, and the same message twice gives the same bytes.
    const Bytes second(plain.begin() + 8, plain.begin() + 16);
    const Bytes alone = ours(cbc, second, true, false);
    EXPECT_NE(0, std::memcmp(alone.data(), &c[8], 8));
    EXPECT_EQ(c, ours(cbc, plain, true, false));
}

TEST(TripleDes, PartialBlockIsLoggedAndLeftAlone)
{
    LogCapture log;
    std::mt19937 rng(9);
    const Bytes plain = randomBytes(rng, 48);
    const Oracle oracle(plain.data(), 24);
    struct Case {
        size_t keyLen;
        CTripleDes::BlockType type;
        size_t size;
        size_t whole;
    } cases[] = {
        {8, CTripleDes::block8, 13, 8},  {24, CTripleDes::block8, 13, 8}, {24, CTripleDes::block16, 40, 32},
        {16, CTripleDes::block8, 5, 0},  {24, CTripleDes::block16, 15, 0}, {8, CTripleDes::block16, 9, 8},
    };
    for (const Case& c : cases) {
        for (int enc = 0; enc < 2; ++enc) {
            SCOPED_TRACE(::testing::Message() << "size " << c.size << " enc " << enc);
            CTripleDes des(plain.data(), c.keyLen, c.type, kIv);
            CTripleDes reference(plain.data(), c.keyLen, c.type, kIv);
            Bytes out(48, 0xEE);
            Bytes expected(48, 0xEE);
            LogCapture::clear();
            const bool ok = enc ? des.encrypt(out.data(), plain.data(), c.size)
                                : des.decrypt(out.data(), plain.data(), c.size);
            EXPECT_FALSE(ok);
            EXPECT_EQ(format("[%s:%d] this:%p tid:%d, CTripleDes::%s(): size is not the multiple of the "
                             "'BlockSize'!!! size(%zu), real_size(%zu)\n",
                             "Src/Utils/Des", enc ? 286 : 305, static_cast<void*>(&des),
                             static_cast<int>(Olvex::Platform::currentThreadId()), enc ? "encrypt" : "decrypt",
                             c.size, c.whole),
                      LogCapture::text());
            // The whole blocks are done as a call on them alone does them;
            // the rest of dst is not written.
            if (c.whole > 0) {
                ASSERT_TRUE(enc ? reference.encrypt(expected.data(), plain.data(), c.whole)
                                : reference.decrypt(expected.data(), plain.data(), c.whole));
            }
            EXPECT_EQ(expected, out);
        }
    }
    // A size of 0 is a whole number of blocks: true, nothing written or logged.
    LogCapture::clear();
    CTripleDes des(plain.data(), 24);
    unsigned char b = 0x5A;
    EXPECT_TRUE(des.encrypt(&b, plain.data(), 0));
    EXPECT_TRUE(des.decrypt(&b, plain.data(), 0));
    EXPECT_EQ(0x5A, b);
    EXPECT_EQ("", LogCapture::text());
}

// The buffer walk counts in size_t: a count of 2 GiB and more is walked
// block by block to its end (a 32-bit remainder would go negative there and
// walk nothing). The block operation here only counts and touches no memory.
TEST(TripleDes, WalkCoversCountsOfTwoGibibytesAndMore)
{
    struct CountingOp {
        size_t blocks = 0;
        const unsigned char* lastIn = NULL;
        unsigned char* lastOut = NULL;
        void start(const unsigned char*) {}
        void operator()(const unsigned char* in, unsigned char* out)
        {
            ++blocks;
            lastIn = in;
            lastOut = out;
        }
    };
    const size_t count = (size_t(1) << 31) + 16;
    unsigned char* base = reinterpret_cast<unsigned char*>(uintptr_t(0x10000));
    unsigned char iv[16] = {0};
    CountingOp op;
    Olvex::Utils::en_de_crypt<16>(op, base, base, count, iv);
    EXPECT_EQ(count / 16, op.blocks);
    EXPECT_EQ(base + count - 16, op.lastOut);
    EXPECT_EQ(base + count - 16, op.lastIn);
}

// An object is only read after construction: threads may use one object at
// the same time, each call complete in itself.
TEST(TripleDes, OneObjectFromSeveralThreads)
{
    std::mt19937 rng(17);
    const Bytes key = randomBytes(rng, 24);
    const Bytes plain = randomBytes(rng, 4096);
    for (int type = 0; type < 2; ++type) {
        CTripleDes des(key.data(), key.size(), static_cast<CTripleDes::BlockType>(type), kIv);
        const Bytes cipher = ours(des, plain, true, false);
        std::vector<std::thread> threads;
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    Bytes out(plain.size());
                    des.encrypt(out.data(), plain.data(), plain.size());
                    if (out != cipher)
                        ++failures[t];
                    des.decrypt(out.data(), out.data(), out.size());
                    if (out != plain)
                        ++failures[t];
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(std::vector<int>(4, 0), failures);
    }
}

TEST(TripleDesDeathTest, BrokenPreconditions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char buf[16] = {0};
    EXPECT_DEATH(
        {
            CTripleDes des(key, 0);
            des.encrypt(buf, buf, 8);
        },
        "assertion \\(size > 0\\) failed");
    EXPECT_DEATH(
        {
            CTripleDes des(key, 8);
            des.decrypt(buf, NULL, 0);
        },
        "assertion \\(src != NULL\\) failed");
    EXPECT_DEATH(
        {
            CTripleDes des(key, 8);
            des.encrypt(NULL, buf, 0);
        },
        "assertion \\(dst != NULL\\) failed");
}

// The walk's own consistency checks report the library's texts: a missing
// chaining start, and a count that leaves less than a block.
TEST(TripleDesDeathTest, WalkConsistencyReports)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct NoOp {
        void start(const unsigned char*) {}
        void operator()(const unsigned char*, unsigned char*) {}
    };
    unsigned char buf[32] = {0};
    unsigned char iv[16] = {0};
    EXPECT_DEATH(
        {
            NoOp op;
            Olvex::Utils::en_de_crypt<8>(op, buf, buf, 8, NULL);
        },
        "assertion \\(iv != NULL\\) failed.*Src/Utils/Des\\(314\\)");
    EXPECT_DEATH(
        {
            NoOp op;
            Olvex::Utils::en_de_crypt<16>(op, buf, buf, 24, iv);
        },
        "assertion \\(remain >= \\(int\\)BlockSize\\) failed.*Src/Utils/Des\\(320\\)");
}

// A key of 8 bytes or fewer reads an IV of 8 bytes, whatever the block type:
// an IV buffer of exactly 8 bytes is enough (the address sanitizer sees any
// read past it) and CBC matches libcrypto.
TEST(TripleDes, ShortKeyReadsAnEightByteIv)
{
    std::mt19937 rng(23);
    const Bytes plain = randomBytes(rng, 64);
    for (size_t keyLen : {size_t(1), size_t(8)}) {
        const Bytes key = randomBytes(rng, keyLen);
        std::unique_ptr<unsigned char[]> iv(new unsigned char[8]);
        std::memcpy(iv.get(), kIv, 8);
        const Oracle oracle(key.data(), keyLen);
        CTripleDes des(key.data(), keyLen, CTripleDes::block16, iv.get());
        EXPECT_EQ(oracle.run(plain, kIv, true), ours(des, plain, true, false)) << keyLen;
    }
}

// ---------------------------------------------------------------------------
// Password key derivations, against a model on libcrypto's single-block DES.

namespace {

// The 24-byte block of the derivation: thirds through the three passes, with
// H0.w1 <-> H1.w0 and then H1.w1 <-> H2.w0 between passes.
void model24(const Oracle& o, unsigned char* b)
{
    DES_key_schedule* keys[3] = {&o.k1, &o.k2, &o.k3};
    const int modes[3] = {DES_ENCRYPT, DES_DECRYPT, DES_ENCRYPT};
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            unsigned char t[4];
            std::memcpy(t, b + 4, 4);
            std::memcpy(b + 4, b + 8, 4);
            std::memcpy(b + 8, t, 4);
            std::memcpy(t, b + 12, 4);
            std::memcpy(b + 12, b + 16, 4);
            std::memcpy(b + 16, t, 4);
        }
        for (int third = 0; third < 3; ++third) {
            DES_cblock in;
            std::memcpy(in, b + 8 * third, 8);
            DES_ecb_encrypt(&in, reinterpret_cast<DES_cblock*>(b + 8 * third), keys[pass], modes[pass]);
        }
    }
}

Bytes modelPasswordKey(const std::string& password, size_t n, const unsigned char* defaultKey)
{
    const Oracle o(defaultKey, n == 24 ? 24 : 16);
    Bytes key(defaultKey, defaultKey + n);
    size_t pos = 0;
    do {
        for (size_t i = 0; i < n && pos < password.size(); ++i, ++pos)
            key[i] ^= static_cast<unsigned char>(password[pos]) & 0x7F;
        if (n == 8)
            o.block8(key.data(), true);
        else if (n == 16)
            o.block16(key.data(), true);
        else
            model24(o, key.data());
    } while (pos < password.size());
    return key;
}

} // namespace

TEST(TripleDes, PasswordKeysFollowTheModel)
{
    std::mt19937 rng(13);
    unsigned char defaultKey[24];
    for (unsigned char& b : defaultKey)
        b = static_cast<unsigned char>(rng());
    typedef void (*Derive)(char*, unsigned char*, const unsigned char(&)[24]);
    const Derive derive[3] = {&Olvex::Utils::Detail::passwordKey8, &Olvex::Utils::Detail::passwordKey16,
                              &Olvex::Utils::Detail::passwordKey24};
    const size_t sizes[3] = {8, 16, 24};
    for (int which = 0; which < 3; ++which) {
        for (size_t len : {0, 1, 7, 8, 9, 16, 17, 24, 25, 49}) {
            std::string password;
            for (size_t i = 0; i < len; ++i)
                password += static_cast<char>(rng() % 255 + 1); // high bits set too
            std::vector<char> buffer(password.begin(), password.end());
            buffer.push_back('\0');
            Bytes key(sizes[which] + 1, 0xCC);
            derive[which](buffer.data(), key.data(), defaultKey);
            SCOPED_TRACE(::testing::Message() << "n " << sizes[which] << " length " << len);
            EXPECT_EQ(modelPasswordKey(password, sizes[which], defaultKey),
                      Bytes(key.begin(), key.begin() + sizes[which]));
            EXPECT_EQ(0xCC, key[sizes[which]]);
            EXPECT_EQ(std::vector<char>(len + 1, '\0'), buffer);
        }
    }
}

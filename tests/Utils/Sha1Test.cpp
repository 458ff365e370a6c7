// SHA-1 against the vectors of FIPS 180-1 and libcrypto's EVP digest, with
// the processor's SHA instructions and with the portable transform.
#include "Zarorove/Utils/Sha1.h"

#include "Utils/Sha1Internal.h"

#include "common/Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using Olvex::Utils::CSha1;
using TestCommon::Bytes;
using TestCommon::bytes;
using TestCommon::toHex;

namespace {

Bytes evpSha1(const unsigned char* data, size_t n) { return TestCommon::evpDigest(EVP_sha1(), data, n); }

// The digest is written into exactly 20 bytes, the smallest length that final() accepts.
Bytes finalOf(CSha1& sha)
{
    Bytes d(20);
    sha.final(d.data(), d.size());
    return d;
}

std::string hexOf(CSha1& sha)
{
    // Forty digits plus the terminator. The return below builds the string from a C string, so it
    // relies on hex() writing the NUL when given 41 bytes.
    char h[41];
    sha.hex(h, sizeof h);
    return h;
}

// Runs each test once per block transform: 0 portable, 1 the processor's
// SHA instructions (the portable one again where the processor lacks them).
class Sha1 : public ::testing::TestWithParam<int> {
protected:
    // The chosen transform lives outside the fixture and outlasts it, so the setter's return value
    // is kept and TearDown puts it back. Without that, later tests would run with this parameter's
    // transform.
    void SetUp() override { m_previous = Olvex::Utils::Detail::setSha1Transform(GetParam()); }
    void TearDown() override { Olvex::Utils::Detail::setSha1Transform(m_previous); }

private:
    int m_previous = 0;
};

} // namespace

TEST_P(Sha1, VectorsOfTheStandard)
{
    const struct {
        std::string text;
        const char* digest;
    } vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        CSha1 sha;
        sha.update(bytes(v.text), v.text.size());
        EXPECT_EQ(v.digest, hexOf(sha)) << v.text.size() << " bytes";
    }
    CSha1 sha;
    // 999 is no multiple of the 64-byte block: each piece moves the position within the block by
    // 39, so updates begin at ever different offsets. 1001 pieces make 999999 bytes, and the last
    // update hands over the one byte left.
    const std::string piece(999, 'a');
    for (size_t remain = 1000000; remain > 0;) {
        const size_t n = remain < piece.size() ? remain : piece.size();
        sha.update(bytes(piece), n);
        remain -= n;
    }
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", hexOf(sha));
}

// Random messages of 0 to 300 bytes (and some long ones), handed over in
// random pieces, against libcrypto.
TEST_P(Sha1, RandomSplitsMatchLibcrypto)
{
    std::mt19937 rng(1801);
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 300; ++len)
        lengths.push_back(len);
    // 55 bytes past a block boundary is the longest tail whose padding (one marker byte and the
    // 8-byte length) still fits in the same block; 63 past, in the next line, forces an additional
    // block.
    lengths.push_back(4096 + 55);
    lengths.push_back(65536 + 63);
    for (size_t len : lengths) {
        for (int round = 0; round < 3; ++round) {
            Bytes data(len);
            for (unsigned char& b : data)
                b = static_cast<unsigned char>(rng());
            CSha1 sha;
            size_t pos = 0;
            while (pos < len) {
                // The remainder may be 0, so empty updates in mid-message are covered too; pos
                // then stays put and the loop draws again. Pieces reach 79 bytes for short
                // messages and 2999 for long ones.
                size_t piece = rng() % (len > 300 ? 3000 : 80);
                if (piece > len - pos)
                    piece = len - pos;
                sha.update(data.data() + pos, piece);
                pos += piece;
            }
            EXPECT_EQ(evpSha1(data.data(), len), finalOf(sha)) << "length " << len;
        }
    }
}

TEST_P(Sha1, StateAfterFinal)
{
    const std::string a = "first message";
    const std::string b = "second";
    CSha1 sha;
    EXPECT_EQ(evpSha1(NULL, 0), finalOf(sha));
    // No init() comes between: data after a digest must begin a new message, here after the empty
    // one.
    sha.update(bytes(a), a.size());
    const Bytes da = finalOf(sha);
    EXPECT_EQ(evpSha1(bytes(a), a.size()), da);
    EXPECT_EQ(da, finalOf(sha));
    EXPECT_EQ(toHex(da), hexOf(sha));
    EXPECT_EQ(da, finalOf(sha));
    // Neither call carries data, so the finished digest must survive both. If either began a new
    // message, the next final() would no longer give da.
    sha.update(NULL, 5);
    sha.update(bytes(b), 0);
    EXPECT_EQ(da, finalOf(sha));
    sha.update(bytes(b), b.size());
    EXPECT_EQ(evpSha1(bytes(b), b.size()), finalOf(sha));
}

INSTANTIATE_TEST_SUITE_P(Transforms, Sha1, ::testing::Values(0, 1));

TEST(Sha1Output, ExactSizesAndTerminator)
{
    CSha1 sha;
    const std::string a = "abc";
    sha.update(bytes(a), a.size());
    char buffer[48];
    // The filler is neither a hex digit nor NUL, so any byte written past the promised length
    // shows up.
    std::memset(buffer, '#', sizeof buffer);
    sha.hex(buffer, 40);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", std::string(buffer, 40));
    for (size_t i = 40; i < sizeof buffer; ++i)
        EXPECT_EQ('#', buffer[i]);
    // With room for 41 the same digits are followed by a terminator, whereas 40 gave none.
    sha.hex(buffer, 41);
    EXPECT_EQ('\0', buffer[40]);
    for (size_t i = 41; i < sizeof buffer; ++i)
        EXPECT_EQ('#', buffer[i]);
    unsigned char digest[32];
    std::memset(digest, 0xEE, sizeof digest);
    sha.final(digest, sizeof digest);
    // A larger buffer is allowed, but only its first 20 bytes may change.
    EXPECT_EQ(evpSha1(bytes(a), a.size()), Bytes(digest, digest + 20));
    for (size_t i = 20; i < sizeof digest; ++i)
        EXPECT_EQ(0xEE, digest[i]);
}

TEST(Sha1DeathTest, BrokenPreconditions)
{
    CSha1 sha;
    unsigned char digest[20];
    char text[40];
    EXPECT_DEATH(sha.final(NULL, 20), "assertion \\(hash != NULL && len >= Sha1HashSize\\) failed");
    // One byte below the minimum, with a valid pointer, so that the length alone breaks the
    // condition. Each death statement runs in a child process, leaving this one's objects
    // untouched.
    EXPECT_DEATH(sha.final(digest, 19), "assertion \\(hash != NULL && len >= Sha1HashSize\\) failed");
    EXPECT_DEATH(sha.hex(NULL, 41), "assertion \\(str != NULL && len >= Sha1HexLength\\) failed");
    EXPECT_DEATH(sha.hex(text, 39), "assertion \\(str != NULL && len >= Sha1HexLength\\) failed");
}

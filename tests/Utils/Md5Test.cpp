// MD5 against the vectors of RFC 1321 and libcrypto's EVP digest.
#include "Zarorove/Utils/Md5.h"

#include "common/Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using Olvex::Utils::CMd5;
using TestCommon::Bytes;
using TestCommon::bytes;
using TestCommon::toHex;

namespace {

Bytes evpMd5(const unsigned char* data, size_t n) { return TestCommon::evpDigest(EVP_md5(), data, n); }

Bytes finalOf(CMd5& md5)
{
    Bytes d(16);
    md5.final(d.data());
    return d;
}

std::string hexOf(CMd5& md5)
{
    char h[33];
    h[32] = '\0';
    md5.hex(h);
    return h;
}

} // namespace

TEST(Md5, VectorsOfTheRfc)
{
    const struct {
        std::string text;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& v : vectors) {
        CMd5 md5;
        md5.update(bytes(v.text), v.text.size());
        EXPECT_EQ(v.digest, hexOf(md5)) << v.text.size() << " bytes";
    }
    // One million 'a' in pieces of 1000.
    CMd5 md5;
    const std::string piece(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        md5.update(bytes(piece), piece.size());
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", hexOf(md5));
}

// Random messages of 0 to 300 bytes, handed over in random pieces, against
// libcrypto; the lengths cover both forms of the padding (mod 64 below and
// from 56 up).
// Random messages of each length fed in random pieces of up to `maxPiece`
// bytes, checked against libcrypto.
void expectRandomSplitsMatchLibcrypto(std::mt19937& rng, size_t len, size_t maxPiece)
{
    for (int round = 0; round < 3; ++round) {
        Bytes data(len);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(rng());
        CMd5 md5;
        size_t pos = 0;
        while (pos < len) {
            size_t piece = rng() % maxPiece;
            if (piece > len - pos)
                piece = len - pos;
            md5.update(data.data() + pos, piece);
            pos += piece;
        }
        EXPECT_EQ(evpMd5(data.data(), len), finalOf(md5)) << "length " << len;
    }
}

TEST(Md5, RandomSplitsMatchLibcrypto)
{
    std::mt19937 rng(1321);
    for (size_t len = 0; len <= 300; ++len)
        expectRandomSplitsMatchLibcrypto(rng, len, 80);
}

// Long random messages in pieces of up to some thousand bytes, so that whole
// blocks are also transformed straight from the caller's data at every
// offset of the partial block.
TEST(Md5, LongRandomMessagesMatchLibcrypto)
{
    std::mt19937 rng(1322);
    for (size_t len : {size_t(4096 + 55), size_t(65536 + 63), size_t(200000 + 1)})
        expectRandomSplitsMatchLibcrypto(rng, len, 3000);
}

TEST(Md5, StateAfterFinal)
{
    const std::string a = "first message";
    const std::string b = "second";
    CMd5 md5;
    // No data: the empty message.
    EXPECT_EQ(evpMd5(NULL, 0), finalOf(md5));

    md5.init();
    md5.update(bytes(a), a.size());
    const Bytes da = finalOf(md5);
    EXPECT_EQ(evpMd5(bytes(a), a.size()), da);
    // Again, as hex, and final after hex: the same digest.
    EXPECT_EQ(da, finalOf(md5));
    EXPECT_EQ(toHex(da), hexOf(md5));
    EXPECT_EQ(da, finalOf(md5));
    // Null data or size 0 starts no new message.
    md5.update(NULL, 5);
    md5.update(bytes(b), 0);
    EXPECT_EQ(da, finalOf(md5));
    // Data after a digest starts a new message.
    md5.update(bytes(b), b.size());
    EXPECT_EQ(evpMd5(bytes(b), b.size()), finalOf(md5));
    // init after final: the digest of what comes after it.
    md5.init();
    EXPECT_EQ(evpMd5(NULL, 0), finalOf(md5));
    md5.init();
    md5.update(bytes(a), 3);
    md5.init();
    md5.update(bytes(b), b.size());
    EXPECT_EQ(evpMd5(bytes(b), b.size()), finalOf(md5));
}

TEST(Md5, HexWritesExactlyThirtyTwoBytes)
{
    CMd5 md5;
    const std::string a = "abc";
    md5.update(bytes(a), a.size());
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    md5.hex(buffer);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", std::string(buffer, 32));
    for (size_t i = 32; i < sizeof buffer; ++i)
        EXPECT_EQ('#', buffer[i]);
    unsigned char digest[20];
    std::memset(digest, 0xEE, sizeof digest);
    md5.final(digest);
    for (size_t i = 16; i < sizeof digest; ++i)
        EXPECT_EQ(0xEE, digest[i]);
}

TEST(Md5DeathTest, NullOutputs)
{
    CMd5 md5;
    EXPECT_DEATH(md5.final(NULL), "assertion \\(digest != NULL\\) failed");
    EXPECT_DEATH(md5.hex(NULL), "assertion \\(hash != NULL\\) failed");
}

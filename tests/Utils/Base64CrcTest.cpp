// Base64 against libcrypto's EVP_EncodeBlock and EVP_DecodeBlock, CRC-32
// against zlib, CRC-16 against a bitwise reference.
#include "Zarorove/Utils/Base64.h"
#include "Zarorove/Utils/Crc.h"

#include "Utils/CrcInternal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Olvex::Utils;
typedef std::vector<unsigned char> Bytes;

namespace {

std::string encode(const Bytes& in)
{
    std::vector<char> out(static_cast<size_t>(base64EncodeLen(static_cast<int>(in.size()))) + 8, '#');
    const int n = base64Encode(out.data(), reinterpret_cast<const char*>(in.data()), static_cast<int>(in.size()));
    EXPECT_EQ(base64EncodeLen(static_cast<int>(in.size())), n);
    EXPECT_EQ('\0', out[static_cast<size_t>(n) - 1]);
    EXPECT_EQ('#', out[static_cast<size_t>(n)]);
    return std::string(out.data());
}

// Decodes `text`; checks the NUL after the bytes and that nothing past the
// size base64DecodeLen gives is written.
Bytes decode(const std::string& text)
{
    const int room = base64DecodeLen(text.c_str());
    std::vector<char> out(static_cast<size_t>(room) + 8, '#');
    const int n = base64Decode(out.data(), text.c_str());
    EXPECT_LT(n, room);
    EXPECT_EQ('\0', out[static_cast<size_t>(n)]);
    for (size_t i = static_cast<size_t>(room); i < out.size(); ++i)
        EXPECT_EQ('#', out[i]);
    return Bytes(out.begin(), out.begin() + n);
}

// CRC-16 of the reflected polynomial 0x8005, one bit at a time.
unsigned short crc16Reference(unsigned short value, const unsigned char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        value ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<unsigned short>((value >> 1) ^ 0xA001) : static_cast<unsigned short>(value >> 1);
    }
    return value;
}

const unsigned char kDigits[] = "123456789";

} // namespace

// Lengths 0 to 100, the bytes mostly from 0x80 up, against libcrypto; the
// decoding of each result gives the input back.
TEST(Base64, MatchesLibcrypto)
{
    std::mt19937 rng(4648);
    for (int len = 0; len <= 100; ++len) {
        for (int round = 0; round < 4; ++round) {
            Bytes in(static_cast<size_t>(len));
            for (unsigned char& b : in)
                b = static_cast<unsigned char>(round == 0 ? 0x80 + rng() % 128 : rng());
            std::vector<unsigned char> evp(static_cast<size_t>(len) / 3 * 4 + 8);
            const int evpLen = EVP_EncodeBlock(evp.data(), in.data(), len);
            const std::string ours = encode(in);
            ASSERT_EQ(std::string(reinterpret_cast<char*>(evp.data()), static_cast<size_t>(evpLen)), ours);
            EXPECT_EQ(std::string::npos, ours.find('\n'));

            EXPECT_EQ(in, decode(ours));
            // libcrypto decodes whole groups; its pad bytes are the
            // difference.
            std::vector<unsigned char> evpDecoded(static_cast<size_t>(evpLen) + 3);
            const int evpDecodedLen = EVP_DecodeBlock(evpDecoded.data(), evp.data(), evpLen);
            const int pads = len % 3 == 0 ? 0 : 3 - len % 3;
            ASSERT_EQ(len, evpDecodedLen - pads);
            EXPECT_EQ(Bytes(evpDecoded.begin(), evpDecoded.begin() + len), decode(ours));
        }
    }
}

TEST(Base64, LengthsAndSmallCases)
{
    EXPECT_EQ(1, base64EncodeLen(0));
    EXPECT_EQ(5, base64EncodeLen(1));
    EXPECT_EQ(5, base64EncodeLen(2));
    EXPECT_EQ(5, base64EncodeLen(3));
    EXPECT_EQ(9, base64EncodeLen(4));
    EXPECT_EQ(77, base64EncodeLen(57));
    // A negative length encodes nothing, and the size asked for matches.
    EXPECT_EQ(1, base64EncodeLen(-1));
    EXPECT_EQ(1, base64EncodeLen(-100));
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(1, base64Encode(out, "abc", -7));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('#', out[1]);

    EXPECT_EQ("/w==", encode(Bytes{0xFF}));
    EXPECT_EQ("YQ==", encode(Bytes{'a'}));
    EXPECT_EQ("YWI=", encode(Bytes{'a', 'b'}));
    EXPECT_EQ("YWJj", encode(Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(76u, encode(Bytes(57, 0xA7)).size());

    EXPECT_EQ(4, base64DecodeLen("QUJD"));
    EXPECT_EQ(4, base64DecodeLen("QQ=="));
    EXPECT_EQ(1, base64DecodeLen(""));
    EXPECT_EQ(7, base64DecodeLen("QUJDRA"));
}

// Decoding stops at the first byte outside the alphabet and returns what
// came before it.
TEST(Base64, DecodingStopsOutsideTheAlphabet)
{
    const struct {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"", ""},
        {"QUJDRA", "ABCD"},
        {"QUJDR", "ABC"},      // a single leftover character gives nothing
        {"Q", ""},
        {"QUJD\nQUJD", "ABC"}, // no line breaks
        {"QUJD QUJD", "ABC"},
        {"QUJD-QUJD", "ABC"},  // nor the URL-safe alphabet
        {"QUJD_QUJD", "ABC"},
        {"QUJD\x80QUJD", "ABC"},
        {"QUJD\xffQUJD", "ABC"},
        {"QU=JD", "A"},
    };
    for (const auto& c : cases) {
        const Bytes d = decode(c.text);
        EXPECT_EQ(c.decoded, std::string(d.begin(), d.end())) << "text \"" << c.text << "\"";
    }
    char out[8];
    EXPECT_EQ(4, base64Decode(out, "QUJDRA"));
    EXPECT_EQ(3, base64Decode(out, "QUJDR"));
    EXPECT_EQ(0, base64Decode(out, ""));
}

// Once with carry-less folding for long runs (where the processor has it),
// once with the tables alone.
class Crc32 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { m_previous = Olvex::Utils::Detail::setCrc32Fold(GetParam()); }
    void TearDown() override { Olvex::Utils::Detail::setCrc32Fold(m_previous); }

private:
    int m_previous = 0;
};

INSTANTIATE_TEST_SUITE_P(Methods, Crc32, ::testing::Values(0, 1));

TEST_P(Crc32, MatchesZlibAndContinues)
{
    std::mt19937 rng(3309);
    Bytes data(5000);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(rng());
    for (int round = 0; round < 300; ++round) {
        const size_t offset = rng() % 16; // every alignment
        const size_t len = rng() % (data.size() - offset);
        const unsigned char* p = data.data() + offset;
        const unsigned long z = ::crc32(0L, p, static_cast<uInt>(len));
        EXPECT_EQ(z, crc32(p, len));
        EXPECT_EQ(z, crc32(0u, p, len));
        // Continued across calls at random points.
        unsigned int running = 0;
        size_t pos = 0;
        bool first = true;
        while (pos < len) {
            size_t piece = rng() % 300;
            if (piece > len - pos)
                piece = len - pos;
            running = first ? crc32(p + pos, piece) : crc32(running, p + pos, piece);
            first = false;
            pos += piece;
        }
        EXPECT_EQ(z, len == 0 ? 0u : running);
        // And zlib continues ours.
        const size_t cut = len / 3;
        EXPECT_EQ(z, ::crc32(crc32(p, cut), p + cut, static_cast<uInt>(len - cut)));
    }
    EXPECT_EQ(0xCBF43926u, crc32(kDigits, 9));
    EXPECT_EQ(0u, crc32(kDigits, 0));
    EXPECT_EQ(0xCBF43926u, crc32(crc32(kDigits, 4), kDigits + 4, 5));
    EXPECT_EQ(1234u, crc32(1234u, kDigits, 0));
}

TEST(Crc16, CheckValuesAndReference)
{
    EXPECT_EQ(0xBB3D, crc16(0x0000, kDigits, 9)); // CRC-16/ARC
    EXPECT_EQ(0x4B37, crc16(0xFFFF, kDigits, 9)); // CRC-16/MODBUS
    EXPECT_EQ(0x1234, crc16(0x1234, kDigits, 0));
    EXPECT_EQ(0xBB3D, crc16(crc16(0, kDigits, 4), kDigits + 4, 5));
    std::mt19937 rng(8005);
    for (int round = 0; round < 200; ++round) {
        Bytes data(rng() % 300);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(rng());
        const unsigned short start = static_cast<unsigned short>(rng());
        EXPECT_EQ(crc16Reference(start, data.data(), data.size()), crc16(start, data.data(), data.size()));
    }
}

// GBK, 16-bit Unicode and UTF-8 conversion, checked against glibc's iconv
// (and, where the build found it, ICU for the one-way GBK entries).
#include "Zarorove/Utils/Charset.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef ZAROROVE_TEST_ICU
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#endif

using namespace Olvex::Utils;

namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; false when iconv refuses any of it.
    bool convert(const void* in, size_t inLen, std::string& out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.assign(inLen * 4 + 16, '\0');
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = &out[0];
        size_t inLeft = inLen;
        size_t outLeft = out.size();
        size_t r = iconv(m_cd, &src, &inLeft, &dst, &outLeft);
        if (r == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        if (iconv(m_cd, nullptr, nullptr, &dst, &outLeft) == static_cast<size_t>(-1))
            return false;
        out.resize(out.size() - outLeft);
        return true;
    }

private:
    iconv_t m_cd;
};

std::string ucs2le(unsigned short u)
{
    std::string s(2, '\0');
    s[0] = static_cast<char>(u & 0xFF);
    s[1] = static_cast<char>(u >> 8);
    return s;
}

unsigned short fromUcs2le(const std::string& s, size_t i = 0)
{
    return static_cast<unsigned short>(static_cast<unsigned char>(s[i]) |
                                       (static_cast<unsigned char>(s[i + 1]) << 8));
}

bool isSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDFFF; }

// The Latin-1 characters that have two-byte GBK codes.
const unsigned short latin1WithCodes[20] = {0xA4, 0xA7, 0xA8, 0xB0, 0xB1, 0xB7, 0xD7, 0xE0, 0xE1, 0xE8,
                                            0xE9, 0xEA, 0xEC, 0xED, 0xF2, 0xF3, 0xF7, 0xF9, 0xFA, 0xFC};

// All two-byte GBK codes iconv knows, with their units.
struct GbkCode {
    unsigned char lead, trail;
    unsigned short unit;
};

const std::vector<GbkCode>& iconvCodes()
{
    static std::vector<GbkCode> codes = [] {
        std::vector<GbkCode> v;
        Iconv cv("UCS-2LE", "GBK");
        std::string out;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                unsigned char in[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                if (cv.convert(in, 2, out) && out.size() == 2)
                    v.push_back({in[0], in[1], fromUcs2le(out)});
            }
        return v;
    }();
    return codes;
}

} // namespace

TEST(CharsetTables, EveryLeadTrailPairDecodesAsIconv)
{
    Iconv cv("UCS-2LE", "GBK");
    ASSERT_TRUE(cv.ok());
    std::string out;
    int codes = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x01; trail <= 0xFF; ++trail) {
            const unsigned char in[3] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), 0};
            unsigned short wc = 0x1234;
            int r = char2uni(in, 2, &wc);
            if (cv.convert(in, 2, out) && out.size() == 2) {
                ++codes;
                EXPECT_EQ(r, 2) << std::hex << lead << " " << trail;
                EXPECT_EQ(wc, fromUcs2le(out)) << std::hex << lead << " " << trail;
                EXPECT_FALSE(wc >= 0xE000 && wc <= 0xF8FF) << "private use " << std::hex << wc;
            } else {
                EXPECT_EQ(r, -1) << std::hex << lead << " " << trail;
                EXPECT_EQ(wc, 0) << std::hex << lead << " " << trail;
            }
        }
    }
    EXPECT_EQ(codes, 21791);

    // Single bytes: ASCII as iconv; 0x80 is the euro sign; every other byte,
    // lead bytes alone included, is the unit of the same value.
    for (unsigned b = 0x01; b <= 0xFF; ++b) {
        const unsigned char in[2] = {static_cast<unsigned char>(b), 0};
        unsigned short wc = 0;
        EXPECT_EQ(char2uni(in, 1, &wc), 1);
        EXPECT_EQ(char2uni(in, 2, &wc), 1);
        if (b < 0x80) {
            ASSERT_TRUE(cv.convert(in, 1, out));
            EXPECT_EQ(wc, fromUcs2le(out)) << std::hex << b;
        } else {
            EXPECT_EQ(wc, b == 0x80 ? 0x20AC : b) << std::hex << b;
        }
    }
}

TEST(CharsetTables, EveryBmpUnitEncodesAsIconv)
{
    Iconv cv("GBK", "UCS-2LE");
    ASSERT_TRUE(cv.ok());
#ifdef ZAROROVE_TEST_ICU
    UErrorCode err = U_ZERO_ERROR;
    UConverter* icu = ucnv_open("windows-936-2000", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    ucnv_setFallback(icu, 1);
    ucnv_setFromUCallBack(icu, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ASSERT_TRUE(U_SUCCESS(err));
#endif
    Iconv back("UCS-2LE", "GBK");
    std::string out;
    int twoWay = 0;
    int oneWay[4] = {0, 0, 0, 0}; // Latin capitals, single marks, annotation/enclosed ideographs, compatibility
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        if (isSurrogate(u))
            continue;
        const unsigned short wc = static_cast<unsigned short>(u);
        unsigned char mine[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int r = uni2char(wc, mine, 2);
        EXPECT_EQ(mine[2], 0xEE);
        if (u <= 0xFF) {
            // Written as the byte of the same value, although 20 of them have
            // two-byte codes.
            EXPECT_EQ(r, 1) << std::hex << u;
            EXPECT_EQ(mine[0], u);
            continue;
        }
        if (u == 0x20AC) {
            EXPECT_EQ(r, -1);
            continue;
        }
        std::string in = ucs2le(wc);
        if (cv.convert(in.data(), 2, out)) {
            ASSERT_EQ(out.size(), 2u) << std::hex << u;
            ++twoWay;
            EXPECT_EQ(r, 2) << std::hex << u;
            EXPECT_EQ(mine[0], static_cast<unsigned char>(out[0])) << std::hex << u;
            EXPECT_EQ(mine[1], static_cast<unsigned char>(out[1])) << std::hex << u;
            continue;
        }
        bool privateUse = u >= 0xE000 && u <= 0xF8FF;
        bool enclosedIdeograph = u >= 0x3192 && u <= 0x32B0;
#ifdef ZAROROVE_TEST_ICU
        // ICU's fallbacks give some enclosed ideographs the code of a
        // simplified form; those are checked against their decomposition in
        // EnclosedIdeographsTakeTheCodeOfTheIdeographTheyContain.
        if (!privateUse && !enclosedIdeograph) {
            char icuOut[8];
            UErrorCode e = U_ZERO_ERROR;
            UChar uc = static_cast<UChar>(u);
            ucnv_resetFromUnicode(icu);
            int32_t n = ucnv_fromUChars(icu, icuOut, sizeof icuOut, &uc, 1, &e);
            if (U_SUCCESS(e) && n == 2) {
                EXPECT_EQ(r, 2) << std::hex << u;
                EXPECT_EQ(mine[0], static_cast<unsigned char>(icuOut[0])) << std::hex << u;
                EXPECT_EQ(mine[1], static_cast<unsigned char>(icuOut[1])) << std::hex << u;
            } else {
                EXPECT_EQ(r, -1) << std::hex << u;
            }
        }
#endif
        if (r != 2) {
            EXPECT_EQ(r, -1) << std::hex << u;
            continue;
        }
        // A one-way entry: the code of a related character that has one.
        EXPECT_FALSE(privateUse) << std::hex << u;
        ASSERT_TRUE(back.convert(mine, 2, out)) << std::hex << u;
        unsigned short target = fromUcs2le(out);
        EXPECT_NE(target, wc);
        if (u >= 0x100 && u <= 0x1DB && u != 0x1C1) {
            ++oneWay[0];
            EXPECT_EQ(target, wc + 1) << std::hex << u; // the small letter follows its capital
        } else if (u == 0x1C1 || u == 0x203E || u == 0x2218 || u == 0x223C) {
            ++oneWay[1];
        } else if (enclosedIdeograph) {
            ++oneWay[2];
            EXPECT_TRUE(target >= 0x4E00 && target <= 0x9FA5) << std::hex << u;
        } else if (u >= 0xF900 && u <= 0xFA2D) {
            ++oneWay[3];
            EXPECT_TRUE(target >= 0x4E00 && target <= 0x9FA5) << std::hex << u;
        } else {
            ADD_FAILURE() << "unexpected one-way entry " << std::hex << u;
        }
    }
    EXPECT_EQ(twoWay, 21771);
    EXPECT_EQ(oneWay[0], 14);
    EXPECT_EQ(oneWay[1], 4);
    EXPECT_EQ(oneWay[2], 81);
    EXPECT_EQ(oneWay[3], 281);
#ifdef ZAROROVE_TEST_ICU
    ucnv_close(icu);
#endif
}

namespace {

// The GBK code of a unit as glibc's iconv gives it, empty when it has none.
std::string iconvGbk(unsigned short u)
{
    Iconv cv("GBK", "UCS-2LE");
    std::string in = ucs2le(u), out;
    if (!cv.convert(in.data(), 2, out))
        out.clear();
    return out;
}

// The unit's own code from uni2char, empty when it gives none.
std::string ourGbk(unsigned short u)
{
    unsigned char out[2] = {0, 0};
    if (uni2char(u, out, 2) != 2)
        return std::string();
    return std::string(reinterpret_cast<char*>(out), 2);
}

// The annotation marks and enclosed ideographs whose contained ideograph has a
// code, but that have no code of their own.
const unsigned short enclosedWithoutCode[10] = {0x3244, 0x3245, 0x3246, 0x3247, 0x329E,
                                                0x32A4, 0x32A5, 0x32A6, 0x32A7, 0x32A8};

} // namespace

TEST(CharsetTables, EnclosedIdeographsTakeTheCodeOfTheIdeographTheyContain)
{
    // Enclosed forms of traditional or Japanese ideographs that GBK codes
    // separately from their simplified forms: each takes the code of the
    // ideograph it contains (its compatibility decomposition), not of the
    // simplified character.
    struct Case {
        unsigned short unit, contained, simplified;
    } cases[] = {{0x3236, 0x8CA1, 0x8D22}, {0x3238, 0x52B4, 0x52B3}, {0x323C, 0x76E3, 0x76D1},
                 {0x323E, 0x8CC7, 0x8D44}, {0x323F, 0x5354, 0x534F}, {0x3296, 0x8CA1, 0x8D22},
                 {0x3298, 0x52B4, 0x52B3}, {0x329C, 0x9069, 0x9002}, {0x329D, 0x512A, 0x4F18},
                 {0x32A0, 0x9805, 0x9879}, {0x32AC, 0x76E3, 0x76D1}, {0x32AE, 0x8CC7, 0x8D44},
                 {0x32AF, 0x5354, 0x534F}};
    for (const Case& c : cases) {
        std::string contained = iconvGbk(c.contained);
        ASSERT_EQ(contained.size(), 2u) << std::hex << c.contained;
        ASSERT_NE(contained, iconvGbk(c.simplified)) << std::hex << c.contained;
        EXPECT_EQ(ourGbk(c.unit), contained) << std::hex << c.unit;
        EXPECT_TRUE(iconvGbk(c.unit).empty()) << std::hex << c.unit;
    }
    for (unsigned short u : enclosedWithoutCode) {
        unsigned char out[2];
        EXPECT_EQ(uni2char(u, out, 2), -1) << std::hex << u;
    }

#ifdef ZAROROVE_TEST_ICU
    // The whole range against ICU's compatibility decomposition: every unit
    // without a code of its own that stands for one ideograph with a code
    // takes that code, apart from the ten above; every other unit has no code.
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    ASSERT_TRUE(U_SUCCESS(err));
    int taken = 0, left = 0;
    for (unsigned u = 0x3192; u <= 0x32B0; ++u) {
        const unsigned short wc = static_cast<unsigned short>(u);
        if (!iconvGbk(wc).empty())
            continue;
        UChar src = static_cast<UChar>(u), dst[8];
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = unorm2_normalize(nfkc, &src, 1, dst, 8, &e);
        ASSERT_TRUE(U_SUCCESS(e)) << std::hex << u;
        const UChar* inner = dst;
        if (n == 3 && dst[0] == '(' && dst[2] == ')') {
            inner = dst + 1;
            n = 1;
        }
        std::string expected;
        if (n == 1 && *inner >= 0x4E00 && *inner <= 0x9FFF)
            expected = iconvGbk(*inner);
        bool without = std::find(std::begin(enclosedWithoutCode), std::end(enclosedWithoutCode), wc) !=
                       std::end(enclosedWithoutCode);
        if (expected.empty() || without) {
            EXPECT_TRUE(ourGbk(wc).empty()) << std::hex << u;
            left += without;
        } else {
            EXPECT_EQ(ourGbk(wc), expected) << std::hex << u;
            ++taken;
        }
    }
    EXPECT_EQ(taken, 81);
    EXPECT_EQ(left, 10);
#endif
}

TEST(CharsetTables, OneWaySinglesAndLatin1)
{
    struct Case {
        unsigned short unit, like;
    } cases[] = {{0x01C1, 0x2225}, {0x203E, 0xFFE3}, {0x2218, 0x00B0}, {0x223C, 0xFF5E},
                 {0xF900, 0x8C48}, {0xFA16, 0x8C6C}, {0x0100, 0x0101}, {0x01DB, 0x01DC}};
    Iconv cv("GBK", "UCS-2LE");
    std::string expected;
    for (const Case& c : cases) {
        std::string in = ucs2le(c.like);
        ASSERT_TRUE(cv.convert(in.data(), 2, expected));
        ASSERT_EQ(expected.size(), 2u);
        unsigned char out[2];
        ASSERT_EQ(uni2char(c.unit, out, 2), 2) << std::hex << c.unit;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), expected) << std::hex << c.unit;
    }
    // The Latin-1 characters with two-byte codes decode from them but go out
    // as one byte each.
    int found = 0;
    for (const GbkCode& g : iconvCodes())
        for (unsigned short l : latin1WithCodes)
            if (g.unit == l) {
                ++found;
                unsigned char in[2] = {g.lead, g.trail};
                unsigned short wc = 0;
                EXPECT_EQ(char2uni(in, 2, &wc), 2);
                EXPECT_EQ(wc, l);
                unsigned char out[2] = {0, 0};
                EXPECT_EQ(uni2char(l, out, 2), 1);
                EXPECT_EQ(out[0], l);
            }
    EXPECT_EQ(found, 20);
}

TEST(Charset, Char2uniEdgeCases)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int n;
        int result;
        unsigned short unit;
    } cases[] = {
        {{0xD6, 0xD0}, 2, 2, 0x4E2D},
        {{0xD6, 0xD0}, 1, 1, 0x00D6},  // only the lead byte available
        {{0x80, 0x41}, 2, 1, 0x20AC},  // 0x80 is no lead byte
        {{0x80}, 1, 1, 0x20AC},
        {{0xFF, 0x41}, 2, 1, 0x00FF},
        {{0xB0, 0x00}, 2, 1, 0x00B0},  // a lead byte before the terminator
        {{0xB0}, 1, 1, 0x00B0},
        {{0x41, 0x42}, 2, 1, 0x0041},
        {{0x00, 0x42}, 2, 1, 0x0000},
        {{0xA1, 0xA4}, 2, 2, 0x00B7},
        {{0xAA, 0xA1}, 2, -1, 0},      // user-defined area: no mapping
        {{0x81, 0x30}, 2, -1, 0},      // not a trail byte
        {{0x81, 0x7F}, 2, -1, 0},
        {{0x81, 0xFF}, 2, -1, 0},
    };
    for (const Case& c : cases) {
        unsigned short wc = 0x5555;
        EXPECT_EQ(char2uni(c.bytes.data(), c.n, &wc), c.result) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(wc, c.unit) << std::hex << int(c.bytes[0]);
    }
    const unsigned char ascii[1] = {'A'};
    for (int n : {0, -1, -100000}) {
        unsigned short wc = 0x5555;
        EXPECT_EQ(char2uni(ascii, n, &wc), -1);
        EXPECT_EQ(wc, 0x5555);
    }
}

TEST(Charset, Uni2charEdgeCases)
{
    unsigned char out[4];
    auto reset = [&] { std::memset(out, 0xEE, sizeof out); };

    reset();
    EXPECT_EQ(uni2char(0x00B7, out, 2), 1);
    EXPECT_EQ(out[0], 0xB7);
    EXPECT_EQ(out[1], 0xEE);

    reset();
    EXPECT_EQ(uni2char(0x4E2D, out, 2), 2);
    EXPECT_EQ(out[0], 0xD6);
    EXPECT_EQ(out[1], 0xD0);

    // U+F900 takes the code of U+8C48, which decodes to U+8C48.
    reset();
    ASSERT_EQ(uni2char(0xF900, out, 2), 2);
    unsigned char again[2];
    ASSERT_EQ(uni2char(0x8C48, again, 2), 2);
    EXPECT_EQ(0, std::memcmp(out, again, 2));
    unsigned short wc = 0;
    EXPECT_EQ(char2uni(out, 2, &wc), 2);
    EXPECT_EQ(wc, 0x8C48);

    // Room for one byte: a two-byte code does not fit, and nothing is written.
    reset();
    EXPECT_EQ(uni2char(0x4E2D, out, 1), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    // A unit without a code whose high byte has a row: only the room given is
    // cleared.
    reset();
    EXPECT_EQ(uni2char(0x0102, out, 1), -1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xEE);
    reset();
    EXPECT_EQ(uni2char(0x0102, out, 2), -1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xEE);
    // Room for one byte is enough for a single-byte unit.
    reset();
    EXPECT_EQ(uni2char(0x41, out, 1), 1);
    EXPECT_EQ(out[0], 0x41);

    for (unsigned short u : {0x0000, 0x20AC, 0xE000, 0xFFFF}) {
        reset();
        EXPECT_EQ(uni2char(u, out, 2), -1) << std::hex << u;
        EXPECT_EQ(out[2], 0xEE);
    }
    reset();
    EXPECT_EQ(uni2char(0x41, out, 0), -1);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(Charset, Gb2312ToUniAndBack)
{
    char gb[] = "A\xD6\xD0" "B";
    unsigned short uni[8];
    std::memset(uni, 0x55, sizeof uni);
    EXPECT_EQ(Gb2312ToUni(gb, uni, 8), 3);
    EXPECT_EQ(uni[0], 'A');
    EXPECT_EQ(uni[1], 0x4E2D);
    EXPECT_EQ(uni[2], 'B');
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(uni[i], 0);

    // The room bounds the units; nothing is written past it.
    std::memset(uni, 0x55, sizeof uni);
    EXPECT_EQ(Gb2312ToUni(gb, uni, 2), 2);
    EXPECT_EQ(uni[1], 0x4E2D);
    EXPECT_EQ(uni[2], 0x5555);

    // A lead byte at the end decodes alone; a pair without a mapping moves on
    // as the replacement character (two bytes when the second is a trail
    // byte, else one).
    char tail[] = "A\xB0";
    std::memset(uni, 0x55, sizeof uni);
    EXPECT_EQ(Gb2312ToUni(tail, uni, 8), 2);
    EXPECT_EQ(uni[1], 0x00B0);
    EXPECT_EQ(uni[2], 0);
    char bad[] = "\xAA\xA1" "B\xB0" "0";
    std::memset(uni, 0x55, sizeof uni);
    EXPECT_EQ(Gb2312ToUni(bad, uni, 8), 4);
    EXPECT_EQ(uni[0], 0xFFFD);
    EXPECT_EQ(uni[1], 'B');
    EXPECT_EQ(uni[2], 0xFFFD);
    EXPECT_EQ(uni[3], '0');

    EXPECT_EQ(Gb2312ToUni(nullptr, uni, 8), 0);
    EXPECT_EQ(Gb2312ToUni(gb, nullptr, 8), 0);

    // UniTGb2312: three bytes of room hold one two-byte character and the
    // terminator.
    unsigned short two[] = {0x4E2D, 0x6587, 0};
    char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(UniTGb2312(two, 10, out, 3), 1);
    EXPECT_EQ(0, std::memcmp(out, "\xD6\xD0\0", 3));
    EXPECT_EQ(out[3], 0x55);
    // Units without a code are passed over and count as converted; count
    // bounds the units read.
    unsigned short mixed[] = {0x20AC, 'x', 0x4E2D, 0xE000, 'y', 0};
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(UniTGb2312(mixed, 100, out, 8), 5);
    EXPECT_STREQ(out, "x\xD6\xD0y");
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(out[i], 0) << i; // the whole buffer was zero-filled first
    EXPECT_EQ(UniTGb2312(mixed, 3, out, 8), 3);
    EXPECT_STREQ(out, "x\xD6\xD0");
    EXPECT_EQ(UniTGb2312(mixed, 100, out, 1), 1); // only the unit without a code
    EXPECT_EQ(out[0], 0);
}

TEST(Charset, Utf8OneCharacter)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int n;
        int result;
        unsigned short unit;
    } cases[] = {
        {{0x41}, 1, 1, 0x41},
        {{0x41}, 0, 1, 0x41},                       // ASCII needs no count
        {{0xC3, 0xA9}, 2, 2, 0xE9},
        {{0xE4, 0xB8, 0xAD}, 3, 3, 0x4E2D},
        {{0xE4, 0xB8, 0xAD}, 2, -1, 0},
        {{0xC0, 0x80}, 2, -1, 0},                   // overlong zero
        {{0xE0, 0x80, 0x80}, 3, -1, 0},             // overlong
        {{0xF0, 0x9F, 0x98, 0x80}, 4, 4, 0xF600},   // U+1F600, low 16 bits
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 5, 0x0000},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x81}, 6, 6, 0x0001},
        {{0x80}, 1, -1, 0},
        {{0xBF}, 1, -1, 0},
        {{0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 7, -1, 0},
        {{0xFF}, 1, -1, 0},
        {{0xE4, 0x41, 0xAD}, 3, -1, 0},
        {{0xE4, 0xB8, 0xC0}, 3, -1, 0},
    };
    for (const Case& c : cases) {
        unsigned short wc = 0;
        EXPECT_EQ(utf8_mbtowc(&wc, c.bytes.data(), c.n), c.result) << std::hex << int(c.bytes[0]);
        if (c.result > 0) {
            EXPECT_EQ(wc, c.unit) << std::hex << int(c.bytes[0]);
        }
    }

    unsigned char out[4];
    EXPECT_EQ(utf8_wctomb(nullptr, 0x41, 4), 0);
    for (int n = 0; n < 4; ++n) {
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(utf8_wctomb(out, 0x4E2D, n), n < 3 ? -1 : 3) << n;
        if (n < 3) {
            EXPECT_EQ(out[0], 0xEE);
        }
        EXPECT_EQ(out[3], 0xEE);
    }
    EXPECT_EQ(utf8_wctomb(out, 0x41, 0), -1);
}

TEST(Charset, Utf8AgainstIconvOverTheBmp)
{
    Iconv toUtf8("UTF-8", "UCS-2LE");
    Iconv fromUtf8("UCS-2LE", "UTF-8");
    ASSERT_TRUE(toUtf8.ok() && fromUtf8.ok());
    std::vector<unsigned short> all;
    std::string expected;
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        if (isSurrogate(u))
            continue;
        all.push_back(static_cast<unsigned short>(u));
        std::string in = ucs2le(static_cast<unsigned short>(u));
        ASSERT_TRUE(toUtf8.convert(in.data(), 2, expected)) << std::hex << u;
        unsigned char mine[4] = {0, 0, 0, 0xEE};
        int r = utf8_wctomb(mine, static_cast<unsigned short>(u), 3);
        ASSERT_EQ(r, static_cast<int>(expected.size())) << std::hex << u;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), r), expected) << std::hex << u;
        unsigned short wc = 0;
        EXPECT_EQ(utf8_mbtowc(&wc, mine, r), r);
        EXPECT_EQ(wc, u);
        int len = 0;
        mine[r] = 0;
        EXPECT_EQ(GetUnicodeFromUtf8(reinterpret_cast<char*>(mine), &len), u);
        EXPECT_EQ(len, r);
    }
    // The whole plane as one text, both ways.
    all.push_back(0);
    std::string utf8;
    ASSERT_TRUE(toUtf8.convert(all.data(), (all.size() - 1) * 2, utf8));
    std::vector<unsigned char> mine(utf8.size() + 8, 0xEE);
    int written = utf8_wcstombs(mine.data(), all.data(), static_cast<int>(utf8.size()));
    ASSERT_EQ(written, static_cast<int>(utf8.size()));
    EXPECT_EQ(0, std::memcmp(mine.data(), utf8.data(), utf8.size()));
    EXPECT_EQ(mine[utf8.size()], 0xEE);
    std::vector<unsigned short> units(all.size() + 8, 0x5555);
    int count = utf8_mbstowcs(units.data(), reinterpret_cast<const unsigned char*>(utf8.c_str()),
                              static_cast<int>(utf8.size()));
    ASSERT_EQ(count, static_cast<int>(all.size() - 1));
    EXPECT_EQ(0, std::memcmp(units.data(), all.data(), (all.size() - 1) * 2));
    EXPECT_EQ(units[all.size() - 1], 0x5555);
}

TEST(Charset, Utf8StringEdgeCases)
{
    // A character that does not fit is left out; a shorter one after it may
    // still fit.
    unsigned short w[] = {0x4E2D, 0x41, 0};
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(utf8_wcstombs(out, w, 2), 1);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(utf8_wcstombs(out, w, 0), 0);
    EXPECT_EQ(utf8_wcstombs(out, w, -3), 0);

    // A stray continuation byte is skipped; n bounds the bytes read.
    const unsigned char s[] = {0x41, 0x80, 0x42, 0xE4, 0xB8, 0xAD, 0xC0, 0x80, 0x43, 0};
    unsigned short units[10];
    std::memset(units, 0x55, sizeof units);
    EXPECT_EQ(utf8_mbstowcs(units, s, 100), 4);
    EXPECT_EQ(units[0], 0x41);
    EXPECT_EQ(units[1], 0x42);
    EXPECT_EQ(units[2], 0x4E2D);
    EXPECT_EQ(units[3], 0x43); // the overlong pair is skipped byte by byte
    EXPECT_EQ(units[4], 0x5555);
    std::memset(units, 0x55, sizeof units);
    EXPECT_EQ(utf8_mbstowcs(units, s, 5), 2); // the cut 3-byte form is skipped
    EXPECT_EQ(units[2], 0x5555);

    struct Case {
        std::vector<unsigned char> bytes; // without the terminator
        unsigned short result;
        int len;
    } cases[] = {
        {{}, 0, 0},
        {{0x41}, 0x41, 1},
        {{0xC3, 0xA9}, 0xE9, 2},
        {{0xE4, 0xB8, 0xAD}, 0x4E2D, 3},
        {{0xE4, 0xB8}, 0, 3},           // ends inside the character
        {{0xC3}, 0, 2},
        {{0x80, 0x41}, 0, 0},           // leading continuation byte
        {{0xF0, 0x9F, 0x98, 0x80}, 0, 0},
        {{0xE4, 0x41}, 0x4000, 3},      // ASCII inside a character stops it
        {{0xC3, 0xC3, 0xA9}, 0xC0, 2},  // so does a new lead byte
        {{0xC1, 0x81}, 0x41, 2},        // overlong forms are not detected
    };
    for (const Case& c : cases) {
        std::string text(c.bytes.begin(), c.bytes.end());
        int len = -7;
        EXPECT_EQ(GetUnicodeFromUtf8(text.c_str(), &len), c.result) << text.size();
        EXPECT_EQ(len, c.len) << text.size();
    }
}

TEST(Charset, GbkUtf8Examples)
{
    char gb[] = "\xD6\xD0";
    unsigned char utf8[8];
    std::memset(utf8, 0xEE, sizeof utf8);
    EXPECT_EQ(Gb2312TUtf8(gb, utf8, 3), 3);
    EXPECT_EQ(0, std::memcmp(utf8, "\xE4\xB8\xAD", 3));
    EXPECT_EQ(utf8[3], 0xEE);
    std::memset(utf8, 0xEE, sizeof utf8);
    EXPECT_EQ(Gb2312TUtf8(gb, utf8, 6), 3);
    EXPECT_EQ(0, std::memcmp(utf8, "\xE4\xB8\xAD\0\0\0", 6));
    EXPECT_EQ(utf8[6], 0xEE);
    std::memset(utf8, 0xEE, sizeof utf8);
    EXPECT_EQ(Gb2312TUtf8(gb, utf8, 2), 0); // does not fit
    EXPECT_EQ(utf8[0], 0);
    EXPECT_EQ(utf8[2], 0xEE);
    char empty[] = "";
    std::memset(utf8, 0xEE, sizeof utf8);
    EXPECT_EQ(Gb2312TUtf8(empty, utf8, 8), 0);
    EXPECT_EQ(utf8[0], 0xEE); // nothing written
    EXPECT_EQ(Gb2312TUtf8(nullptr, utf8, 8), 0);
    EXPECT_EQ(Gb2312TUtf8(gb, nullptr, 8), 0);

    unsigned char text[] = "x\xE4\xB8\xAD\xE2\x82\xAC" "y";
    char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(utf8TGb2312(text, out, 100, 8), 4); // the euro sign has no code
    EXPECT_STREQ(out, "x\xD6\xD0y");
    EXPECT_EQ(utf8TGb2312(text, out, 4, 8), 2);    // inLen bounds the bytes read
    EXPECT_STREQ(out, "x\xD6\xD0");
    EXPECT_EQ(utf8TGb2312(text, out, 100, 3), 1);  // gbLen bounds the bytes written
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(utf8TGb2312(nullptr, out, 8, 8), 0);
    // An empty text converts nothing and leaves gb as it was.
    unsigned char emptyUtf8[] = "";
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(utf8TGb2312(emptyUtf8, out, 8, 8), 0);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(utf8TGb2312(text, nullptr, 8, 8), 0);
}

namespace {

// Random GBK text: ASCII and two-byte codes, none of which decodes to a unit
// at or below U+00FF (those go back as single bytes).
std::string randomGbk(std::mt19937& rng, size_t chars)
{
    const std::vector<GbkCode>& codes = iconvCodes();
    std::string s;
    while (chars-- > 0) {
        if (rng() % 3 == 0) {
            s.push_back(static_cast<char>(1 + rng() % 0x7F));
        } else {
            const GbkCode& g = codes[rng() % codes.size()];
            if (g.unit <= 0xFF) {
                ++chars;
                continue;
            }
            s.push_back(static_cast<char>(g.lead));
            s.push_back(static_cast<char>(g.trail));
        }
    }
    return s;
}

} // namespace

TEST(Charset, GbkToUtf8AndBackOnRandomTextAgainstIconv)
{
    Iconv toUtf8("UTF-8", "GBK");
    Iconv toGbk("GBK", "UTF-8");
    ASSERT_TRUE(toUtf8.ok() && toGbk.ok());
    std::mt19937 rng(20261226);
    for (int round = 0; round < 300; ++round) {
        std::string gb = randomGbk(rng, 1 + rng() % 200);
        std::string expected;
        ASSERT_TRUE(toUtf8.convert(gb.data(), gb.size(), expected));
        std::vector<unsigned char> utf8(expected.size() + 9, 0xEE);
        int room = static_cast<int>(expected.size()) + 1;
        int written = Gb2312TUtf8(&gb[0], utf8.data(), room);
        ASSERT_EQ(written, static_cast<int>(expected.size()));
        EXPECT_EQ(0, std::memcmp(utf8.data(), expected.data(), expected.size()));
        EXPECT_EQ(utf8[expected.size()], 0);
        EXPECT_EQ(utf8[expected.size() + 1], 0xEE);

        // Back to GBK: the same bytes, as iconv gives them.
        std::string back;
        ASSERT_TRUE(toGbk.convert(expected.data(), expected.size(), back));
        EXPECT_EQ(back, gb);
        std::vector<char> mine(gb.size() + 9, 0x55);
        int units = utf8TGb2312(utf8.data(), mine.data(), room, static_cast<int>(gb.size()) + 1);
        EXPECT_EQ(std::string(mine.data()), gb);
        EXPECT_EQ(mine[gb.size() + 1], 0x55);
        std::string ucs2;
        ASSERT_TRUE(Iconv("UCS-2LE", "UTF-8").convert(expected.data(), expected.size(), ucs2));
        EXPECT_EQ(units, static_cast<int>(ucs2.size() / 2));

        // A cut buffer: no byte beyond it, and only whole characters.
        int cut = static_cast<int>(rng() % expected.size());
        std::vector<unsigned char> small(expected.size() + 9, 0xEE);
        int w = Gb2312TUtf8(&gb[0], small.data(), cut);
        EXPECT_LE(w, cut);
        EXPECT_EQ(small[cut], 0xEE);
        std::string prefix(reinterpret_cast<char*>(small.data()), w);
        std::string ignored;
        EXPECT_TRUE(Iconv("UCS-2LE", "UTF-8").convert(prefix.data(), prefix.size(), ignored));
    }
}

TEST(Charset, LongTextsConvertInLinearTime)
{
    // Four million characters each way: a converter that searched for the end
    // of its output at every character would not finish.
    std::mt19937 rng(7);
    std::string gb = randomGbk(rng, 4u << 20);
    std::vector<unsigned short> units(gb.size() + 1);
    int count = Gb2312ToUni(&gb[0], units.data(), static_cast<int>(units.size()));
    ASSERT_EQ(count, 4 << 20);
    std::vector<char> back(gb.size() + 1, 0x55);
    EXPECT_EQ(UniTGb2312(units.data(), count, back.data(), static_cast<int>(back.size())), count);
    EXPECT_EQ(0, std::memcmp(back.data(), gb.data(), gb.size() + 1));
    std::vector<unsigned char> utf8(gb.size() * 2);
    int written = Gb2312TUtf8(&gb[0], utf8.data(), static_cast<int>(utf8.size()));
    std::vector<char> gb2(gb.size() + 1);
    EXPECT_EQ(utf8TGb2312(utf8.data(), gb2.data(), written, static_cast<int>(gb2.size())), count);
    EXPECT_EQ(0, std::memcmp(gb2.data(), gb.data(), gb.size() + 1));
}

namespace {

// Random bytes that hit every branch: ASCII, 0x80, 0xFF, lead and trail
// bytes, unassigned pairs, UTF-8 forms of every length (some of which give
// the unit 0), continuation bytes out of place.
std::string randomBytes(std::mt19937& rng, size_t n)
{
    static const unsigned char pool[] = {0x41, 0x30, 0x0A, 0x7F, 0x80, 0x81, 0xA1, 0xAA, 0xB0, 0xD6, 0xD0, 0xFE, 0xFF,
                                         0x40, 0x7E, 0xBF, 0xC0, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x90, 0xF8,
                                         0x88, 0xFC, 0x84, 0xE0, 0xA0};
    std::string s;
    while (s.size() < n) {
        unsigned r = rng() % 10;
        if (r < 5)
            s.push_back(static_cast<char>(pool[rng() % sizeof pool]));
        else if (r < 7)
            s.push_back(static_cast<char>(1 + rng() % 0xFF));
        else if (r < 8)
            s += "\xF0\x90\x80\x80"; // U+10000: the unit 0
        else if (r < 9)
            s += "\xE4\xB8\xAD";
        else
            s += "\xD6\xD0";
    }
    return s;
}

} // namespace

// The string converters that chain two steps give what the two steps give
// one after the other, for any bytes and any room.
TEST(Charset, ChainedConvertersEqualTheirSteps)
{
    std::mt19937 rng(905);
    for (int round = 0; round < 20000; ++round) {
        std::string text = randomBytes(rng, rng() % 24);
        const int size = static_cast<int>(text.size());

        int len = static_cast<int>(rng() % (3 * size + 4)) - 1;
        std::vector<unsigned short> units(text.size() + 1);
        Gb2312ToUni(&text[0], units.data(), static_cast<int>(units.size()));
        std::vector<unsigned char> expected(3 * text.size() + 12, 0xEE);
        int expectedResult = 0;
        if (size > 0) {
            if (len > 0)
                std::memset(expected.data(), 0, static_cast<size_t>(len));
            expectedResult = utf8_wcstombs(expected.data(), units.data(), len);
        }
        std::vector<unsigned char> mine(expected.size(), 0xEE);
        ASSERT_EQ(Gb2312TUtf8(&text[0], mine.data(), len), expectedResult) << round;
        ASSERT_EQ(mine, expected) << round;

        int inLen = static_cast<int>(rng() % (size + 3)) - 1;
        int gbLen = static_cast<int>(rng() % (2 * size + 4)) - 1;
        std::vector<unsigned short> decoded(text.size() + 1, 0);
        std::vector<char> gbExpected(2 * text.size() + 12, 0x55);
        int gbResult = 0;
        if (size > 0) {
            int count = utf8_mbstowcs(decoded.data(), reinterpret_cast<const unsigned char*>(text.c_str()), inLen);
            gbResult = UniTGb2312(decoded.data(), count, gbExpected.data(), gbLen);
        }
        std::vector<char> gbMine(gbExpected.size(), 0x55);
        ASSERT_EQ(utf8TGb2312(reinterpret_cast<unsigned char*>(&text[0]), gbMine.data(), inLen, gbLen), gbResult)
            << round;
        ASSERT_EQ(gbMine, gbExpected) << round;
    }
}

// IPv4 address text against inet_pton/inet_ntop, and the bounded string
// functions with the exported formatter and comparison.
#include "Zarorove/Utils/IpAddress.h"
#include "Zarorove/Utils/String.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using Olvex::IpAddress;
namespace U = Olvex::Utils;

namespace {

IpAddress ipOf(uint32_t value)
{
    IpAddress ip;
    ip.value = value;
    return ip;
}

} // namespace

TEST(IpAddress, ValueHoldsTheFirstNumberInItsHighByte)
{
    IpAddress ip = U::stringToIp("192.168.1.2");
    EXPECT_EQ(ip.value, 0xC0A80102u);
    uint32_t v = 0xC0A80102u;
    EXPECT_EQ(0, std::memcmp(ip.octets, &v, 4)); // the bytes in memory order
    char buf[16];
    EXPECT_EQ(U::ipToString(ip, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "192.168.1.2");
}

TEST(IpAddress, AgainstInetOnRandomAddresses)
{
    std::mt19937 rng(4106);
    for (int i = 0; i < 20000; ++i) {
        uint32_t value = rng();
        if (i < 4)
            value = i == 0 ? 0 : i == 1 ? 0xFFFFFFFFu : i == 2 ? 0x7F000001u : 0x80000000u;
        in_addr a;
        a.s_addr = htonl(value);
        char expected[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, &a, expected, sizeof expected), nullptr);
        char mine[INET_ADDRSTRLEN];
        U::ipToString(ipOf(value), mine, sizeof mine);
        ASSERT_STREQ(mine, expected);

        in_addr parsed;
        ASSERT_EQ(inet_pton(AF_INET, expected, &parsed), 1);
        EXPECT_EQ(U::stringToIp(expected).value, ntohl(parsed.s_addr)) << expected;
    }
}

TEST(IpAddress, TextEdgeCases)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"1.2.3", 0x01020300u},     {"300.1.1.1", 0x2C010101u}, {"abc", 0u},
        {"", 0u},                   {"10", 0x0A000000u},       {"-1.0.0.1", 0xFF000001u},
        {" 1. 2. 3. 4", 0x01020304u}, {"1.2.3.4.5", 0x01020304u}, {"1..3.4", 0x01000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U::stringToIp(c.text).value, c.value) << c.text;
    EXPECT_EQ(U::stringToIp(nullptr).value, 0u);

    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    U::ipToString(ipOf(0xC0A80102u), buf, 8);
    EXPECT_STREQ(buf, "192.168");
    EXPECT_EQ(buf[8], 'x');
    std::memset(buf, 'x', sizeof buf);
    U::ipToString(ipOf(0xC0A80102u), buf, 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(U::ipToString(ipOf(0xC0A80102u), buf, 0), buf);
    EXPECT_EQ(buf[0], 'x');
    // A size beyond int is passed on capped, not cut to a negative int.
    std::memset(buf, 'x', sizeof buf);
    U::ipToString(ipOf(0x01020304u), buf, SIZE_MAX);
    EXPECT_STREQ(buf, "1.2.3.4");
    U::ipToString(ipOf(0x05060708u), buf, (size_t(1) << 32) + 3);
    EXPECT_STREQ(buf, "5.6.7.8");
}

TEST(BoundedString, Strncpy)
{
    struct Case {
        size_t size, n;
        const char* src;
        const char* text;
        size_t result;
    } cases[] = {
        {4, 10, "abcdef", "abc", 3}, {4, 2, "abcdef", "ab", 2}, {4, 10, "ab", "ab", 2},
        {1, 10, "abc", "", 0},       {4, 0, "abc", "", 0},      {7, 6, "abcdef", "abcdef", 6},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(U::strncpy(buf, c.size, c.src, c.n), c.result) << c.src << " " << c.size << " " << c.n;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], 'x') << "written past the size";
        // Positions up to min(size - 1, n) are zero-filled past a short source.
        size_t k = std::min(c.size - 1, c.n);
        for (size_t i = std::strlen(c.text); i <= k; ++i)
            EXPECT_EQ(buf[i], '\0') << i;
    }
    char buf[2] = {'x', 'x'};
    EXPECT_EQ(U::strncpy(buf, 0, "abc", 3), 0u);
    EXPECT_EQ(buf[0], 'x');
}

TEST(BoundedString, Strncat)
{
    struct Case {
        const char* dst;
        size_t size, n;
        const char* src;
        const char* text;
        size_t result;
    } cases[] = {
        {"ab", 5, 10, "cdef", "abcd", 2}, {"ab", 5, 10, "c", "abc", 2},   {"ab", 5, 1, "cdef", "abc", 1},
        {"", 5, 10, "cdef", "cdef", 4},   {"abcd", 5, 10, "e", "abcd", 0}, {"ab", 8, 10, "cdef", "abcdef", 5},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        std::strcpy(buf, c.dst);
        EXPECT_EQ(U::strncat(buf, c.size, c.src, c.n), c.result) << c.dst << "+" << c.src;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size - 1], '\0');
        EXPECT_EQ(buf[c.size], 'x') << "written past the size";
    }
    // dst without a terminator inside its size: read no further than size,
    // end the text in its last byte, append nothing.
    std::unique_ptr<char[]> exact(new char[4]);
    std::memcpy(exact.get(), "abcd", 4);
    EXPECT_EQ(U::strncat(exact.get(), 4, "ef", 2), 0u);
    EXPECT_EQ(std::string(exact.get(), 4), std::string("abc\0", 4));
    char none[1] = {'x'};
    EXPECT_EQ(U::strncat(none, 0, "ef", 2), 0u);
    EXPECT_EQ(none[0], 'x');
}

TEST(BoundedString, SnprintfX)
{
    struct Case {
        int size;
        const char* arg;
        const char* text;
        int result;
    } cases[] = {
        {4, "abcd", "abc", 3}, {4, "abc", "abc", 3}, {4, "abcdefgh", "abc", 3},
        {1, "abc", "", 0},     {8, "", "", 0},       {16, "abcdefgh", "abcdefgh", 8},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(U::snprintf_x(buf, c.size, "%s", c.arg), c.result) << c.arg << " " << c.size;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], 'x');
    }
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(U::snprintf_x(buf, 0, "%d", 12), 0);
    EXPECT_EQ(U::snprintf_x(buf, -5, "%d", 12), 0);
    EXPECT_EQ(buf[0], 'x');
    char num[8];
    EXPECT_EQ(U::snprintf_x(num, sizeof num, "%d-%s", 42, "z"), 4);
    EXPECT_STREQ(num, "42-z");
}

TEST(BoundedString, ExportedSnprintfKeepsItsCountRules)
{
    ASSERT_NE(U::snprintf, nullptr);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(U::snprintf(buf, 8, "%d", 123), 3); // fits: terminated
    EXPECT_STREQ(buf, "123");

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(U::snprintf(buf, 4, "%s", "abcd"), 4); // fills the count: no terminator
    EXPECT_EQ(std::string(buf, 5), "abcdx");

    std::memset(buf, 'x', sizeof buf);
    EXPECT_LT(U::snprintf(buf, 4, "%s", "abcdefgh"), 0); // does not fit
    EXPECT_EQ(std::string(buf, 5), "abcdx");

    std::string longText(300, 'q');
    std::memset(buf, 'x', sizeof buf);
    EXPECT_LT(U::snprintf(buf, 10, "%s%d", longText.c_str(), 7), 0);
    EXPECT_EQ(std::string(buf, 11), std::string(10, 'q') + "x");

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(U::snprintf(buf, 0, "%s", ""), 0);
    EXPECT_EQ(buf[0], 'x');
}

TEST(BoundedString, ExportedStricmp)
{
    ASSERT_NE(U::stricmp, nullptr);
    EXPECT_EQ(U::stricmp("Sorvo2", "SORVO2"), 0);
    EXPECT_EQ(U::stricmp("", ""), 0);
    const char* words[] = {"a", "B", "abc", "ABD", "ab", "", "Z", "[", "_", "zz"};
    for (const char* x : words)
        for (const char* y : words) {
            int mine = U::stricmp(x, y);
            int expected = strcasecmp(x, y);
            EXPECT_EQ((mine > 0) - (mine < 0), (expected > 0) - (expected < 0)) << x << " " << y;
        }
}

// stringToIp reads its text exactly as sscanf's "%d.%d.%d.%d" does.
TEST(IpAddress, ReadsTextLikeSscanf)
{
    std::mt19937 rng(5106);
    const char* pieces[] = {"0",  "1",   "12", "255", "256", "300", "-1", "+7", "-", "+", ".", ".",
                            ".",  " ",   "\t", "\n",  "a",   "x1", "0x10", "007", "4294967296",
                            "2147483648", "-2147483649", "99999999999999999999", "-99999999999999999999",
                            "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                            "-9223372036854775809", ""};
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        for (int k = static_cast<int>(rng() % 9); k > 0; --k)
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        int n[4] = {0, 0, 0, 0};
        std::sscanf(text.c_str(), "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
        uint32_t expected = (uint32_t(n[0] & 0xFF) << 24) | (uint32_t(n[1] & 0xFF) << 16) |
                            (uint32_t(n[2] & 0xFF) << 8) | uint32_t(n[3] & 0xFF);
        ASSERT_EQ(U::stringToIp(text.c_str()).value, expected) << '"' << text << '"';
    }
}

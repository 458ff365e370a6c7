// Base64 with the standard alphabet of RFC 4648.
#include "Zarorove/Utils/Base64.h"

#include <cstring>

namespace Olvex {
namespace Utils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding table: the value 0 to 63 of each alphabet character, 64 (the end
// of the encoded text) for every other byte value.
struct DecodeTable {
    unsigned char v[256];
};

constexpr DecodeTable makeDecodeTable()
{
    DecodeTable t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = 64;
    for (int i = 0; i < 64; ++i)
        t.v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return t;
}

constexpr DecodeTable kDecode = makeDecodeTable();

// Encoding table: the two alphabet characters of each 12-bit value.
struct PairTable {
    char v[4096][2];
};

constexpr PairTable makePairTable()
{
    PairTable t{};
    for (int i = 0; i < 4096; ++i) {
        t.v[i][0] = kAlphabet[i >> 6];
        t.v[i][1] = kAlphabet[i & 0x3F];
    }
    return t;
}

constexpr PairTable kPairs = makePairTable();

// The number of leading alphabet characters of `text`.
int alphabetLength(const unsigned char* text)
{
    const unsigned char* p = text;
    while (kDecode.v[*p] < 64)
        ++p;
    return static_cast<int>(p - text);
}

} // namespace

int base64EncodeLen(int n)
{
    if (n <= 0)
        return 1;
    return (n + 2) / 3 * 4 + 1;
}

int base64Encode(char* output, const char* input, int n)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
    char* out = output;
    int remain = n;
    while (remain >= 3) {
        const unsigned v = (static_cast<unsigned>(in[0]) << 16) | (static_cast<unsigned>(in[1]) << 8) | in[2];
        std::memcpy(out, kPairs.v[v >> 12], 2);
        std::memcpy(out + 2, kPairs.v[v & 0xFFF], 2);
        in += 3;
        out += 4;
        remain -= 3;
    }
    if (remain == 1) {
        out[0] = kAlphabet[in[0] >> 2];
        out[1] = kAlphabet[(in[0] & 0x03) << 4];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (remain == 2) {
        out[0] = kAlphabet[in[0] >> 2];
        out[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = kAlphabet[(in[1] & 0x0F) << 2];
        out[3] = '=';
        out += 4;
    }
    *out++ = '\0';
    return static_cast<int>(out - output);
}

int base64DecodeLen(const char* text)
{
    const int k = alphabetLength(reinterpret_cast<const unsigned char*>(text));
    return (k + 3) / 4 * 3 + 1;
}

int base64Decode(char* output, const char* text)
{
    // One pass: each group of four alphabet characters gives three bytes; the
    // first byte outside the alphabet ends the text, and the characters of
    // the unfinished group before it give what they hold (two characters one
    // byte, three characters two bytes, one character nothing). Each byte is
    // tested before the next is read, so nothing after the end is read.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    const unsigned char* const t = kDecode.v;
    unsigned a, b, c;
    for (;;) {
        a = t[in[0]];
        if (a > 63)
            break;
        b = t[in[1]];
        if (b > 63)
            break;
        c = t[in[2]];
        if (c > 63) {
            *out++ = static_cast<unsigned char>((a << 2) | (b >> 4));
            break;
        }
        const unsigned d = t[in[3]];
        if (d > 63) {
            out[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
            out[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
            out += 2;
            break;
        }
        const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        in += 4;
        out += 3;
    }
    *out = '\0';
    return static_cast<int>(out - reinterpret_cast<unsigned char*>(output));
}

} // namespace Utils
} // namespace Olvex

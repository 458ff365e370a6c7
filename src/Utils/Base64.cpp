// Base64 with the standard alphabet of RFC 4648.
#include "Zarorove/Utils/Base64.h"

namespace Olvex {
namespace Utils {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 0x3F];
        out[2] = kAlphabet[(v >> 6) & 0x3F];
        out[3] = kAlphabet[v & 0x3F];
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
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    const int k = alphabetLength(in);
    int remain = k;
    while (remain > 4) {
        const unsigned v = (static_cast<unsigned>(kDecode.v[in[0]]) << 18) |
                           (static_cast<unsigned>(kDecode.v[in[1]]) << 12) |
                           (static_cast<unsigned>(kDecode.v[in[2]]) << 6) | kDecode.v[in[3]];
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        in += 4;
        out += 3;
        remain -= 4;
    }
    // One to four characters are left (none for an empty text).
    if (remain >= 2)
        *out++ = static_cast<unsigned char>((kDecode.v[in[0]] << 2) | (kDecode.v[in[1]] >> 4));
    if (remain >= 3)
        *out++ = static_cast<unsigned char>((kDecode.v[in[1]] << 4) | (kDecode.v[in[2]] >> 2));
    if (remain >= 4)
        *out++ = static_cast<unsigned char>((kDecode.v[in[2]] << 6) | kDecode.v[in[3]]);
    *out = '\0';
    const int r = remain;
    return (k + 3) / 4 * 3 - (4 - r) % 4;
}

} // namespace Utils
} // namespace Olvex

// Base64: decoding arbitrary text into a buffer of exactly base64DecodeLen
// bytes, and encoding arbitrary bytes into exactly base64EncodeLen bytes and
// back, against a bit-by-bit model of RFC 4648 with the library's rule that
// the first byte outside the alphabet ends the text.
#include "Zarorove/Utils/Base64.h"

#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <memory>
#include <string>

using namespace Olvex::Utils;

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(unsigned char c) {
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

// Decoding: the leading alphabet characters as a stream of 6-bit groups,
// whole bytes only; one character left over after whole groups of four
// gives nothing.
std::string modelDecode(const std::string& text, size_t* alphabetLength) {
    size_t k = 0;
    while (k < text.size() && valueOf(static_cast<unsigned char>(text[k])) >= 0)
        ++k;
    *alphabetLength = k;
    std::string out;
    unsigned bits = 0, count = 0;
    for (size_t i = 0; i < k; ++i) {
        bits = (bits << 6 | static_cast<unsigned>(valueOf(static_cast<unsigned char>(text[i])))) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string modelEncode(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 0x3F];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

void checkDecode(const std::string& text) {
    size_t k = 0;
    const std::string expected = modelDecode(text, &k);
    const FuzzSupport::HeapText heap(text);
    const int size = base64DecodeLen(heap);
    FUZZ_CHECK(size == static_cast<int>((k + 3) / 4 * 3 + 1), "base64DecodeLen " + std::to_string(size));
    FUZZ_CHECK(size >= static_cast<int>(expected.size()) + 1, "buffer too small for " + FuzzSupport::quoted(text));
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
    std::memset(out.get(), 0x55, static_cast<size_t>(size));
    const int n = base64Decode(out.get(), heap);
    FUZZ_CHECK(n == static_cast<int>(expected.size()),
               "decoded " + std::to_string(n) + " bytes of " + FuzzSupport::quoted(text));
    FUZZ_CHECK(std::memcmp(out.get(), expected.data(), expected.size()) == 0,
               "decoded bytes of " + FuzzSupport::quoted(text));
    FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0', "no NUL after the decoded bytes");
}

void checkEncode(const std::string& bytes) {
    const int n = static_cast<int>(bytes.size());
    const std::string expected = modelEncode(bytes);
    const int size = base64EncodeLen(n);
    FUZZ_CHECK(size == static_cast<int>(expected.size()) + 1, "base64EncodeLen " + std::to_string(size));
    std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
    std::unique_ptr<char[]> input(new char[bytes.size()]);
    std::memcpy(input.get(), bytes.data(), bytes.size());
    const int written = base64Encode(out.get(), input.get(), n);
    FUZZ_CHECK(written == size, "base64Encode wrote " + std::to_string(written));
    FUZZ_CHECK(std::string(out.get(), static_cast<size_t>(size)) == expected + '\0',
               "encoding " + FuzzSupport::quoted(std::string(out.get(), static_cast<size_t>(size))));
    // And back: the padded text decodes to the original bytes.
    const int back = base64DecodeLen(out.get());
    std::unique_ptr<char[]> decoded(new char[static_cast<size_t>(back)]);
    const int m = base64Decode(decoded.get(), out.get());
    FUZZ_CHECK(m == n && std::memcmp(decoded.get(), bytes.data(), bytes.size()) == 0, "round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    const uint8_t mode = in.byte();
    std::string rest = in.rest();
    if (mode & 1) {
        checkEncode(rest);
    } else {
        // The decoder needs a byte outside the alphabet; the NUL of a string.
        checkDecode(rest.substr(0, rest.find('\0')));
    }
    return 0;
}

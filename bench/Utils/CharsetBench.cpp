// GBK <-> UTF-8 and UTF-8 <-> 16-bit Unicode on 1 MiB of mixed text against
// glibc's iconv, and the IPv4 text functions against inet_ntop/inet_pton.
#include "Zarorove/Utils/Charset.h"
#include "Zarorove/Utils/IpAddress.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// 1 MiB of GBK text: two-byte codes (the common ideograph rows and the
// punctuation row) mixed with ASCII, about a third of the characters.
const std::string& gbkText()
{
    // The function-local static is filled once, on the first call, and the fixed seed gives the
    // same text in each run. The inputs, buffer sizes and expected results of the conversion
    // benchmarks derive from it.
    static std::string text = [] {
        iconv_t cd = iconv_open("UCS-2LE", "GBK");
        std::mt19937 rng(936);
        std::string s;
        // Each pass appends at most two bytes, so the text ends at 1048574 or 1048575 bytes and
        // stays below 1 MiB.
        while (s.size() < (1u << 20) - 2) {
            if (rng() % 3 == 0) {
                // The plain characters run from 0x20 to 0x7E, with a newline about one time in
                // ten. No zero byte can occur, which the C-string comparisons further down depend
                // on.
                s.push_back(static_cast<char>(rng() % 10 == 0 ? '\n' : 0x20 + rng() % 0x5F));
                continue;
            }
            // One draw in eight takes a lead byte from 0xA1 to 0xA3, the others from 0xB0 to 0xF7;
            // the trail byte lies between 0xA1 and 0xFE. A braced list is evaluated left to right,
            // so the order of the random draws is fixed.
            char code[2] = {static_cast<char>(rng() % 8 == 0 ? 0xA1 + rng() % 3 : 0xB0 + rng() % 0x48),
                            static_cast<char>(0xA1 + rng() % 0x5E)};
            char out[4];
            char* in = code;
            char* o = out;
            size_t inLeft = 2, outLeft = sizeof out;
            // The call with null buffers puts the descriptor back into its initial state, so a
            // pair rejected earlier cannot affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // A pair is kept only if it converts to exactly one 16-bit unit, which leaves 2 of the
            // 4 output bytes. A rejected pair adds nothing and the loop draws again.
            if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) && outLeft == 2) {
                // The low byte comes first: 0x00 0x4E becomes 0x4E00. The casts to unsigned char
                // stop bytes from 0x80 up from being sign-extended.
                unsigned short u = static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
                if (u > 0xFF) // units at or below U+00FF go back as one byte
                    s.append(code, 2);
            }
        }
        iconv_close(cd);
        return s;
    }();
    return text;
}

std::string convertWithIconv(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    // Three output bytes per input byte cover both uses: a two-byte GBK code becomes at most three
    // UTF-8 bytes, and an ASCII byte becomes two UCS-2 bytes.
    std::string out(in.size() * 3 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = &out[0];
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // iconv lowers outLeft by what it writes. For 100 ASCII bytes to UTF-8 the buffer has 316
    // bytes, 216 stay free, and the result is cut to 100.
    out.resize(out.size() - outLeft);
    return out;
}

const std::string& utf8Text()
{
    // iconv's result is both the input of the UTF-8 benchmarks and the reference that
    // gbkToUtf8Ours is checked against.
    static std::string text = convertWithIconv("UTF-8", "GBK", gbkText());
    return text;
}

const std::string& ucs2Text()
{
    // The string holds raw bytes, two per unit, and each ASCII character contributes a zero byte.
    // Take its length from size(), not from a C-string function.
    static std::string text = convertWithIconv("UCS-2LE", "GBK", gbkText());
    return text;
}

void runIconv(benchmark::State& state, const char* to, const char* from, const std::string& input,
              size_t outSize)
{
    // Opening the descriptor stays outside the timed loop, so only the conversion is measured.
    iconv_t cd = iconv_open(to, from);
    std::vector<char> out(outSize);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances both pointers and counts both sizes down, so they are set again in each
        // iteration; otherwise the second one would have no input left.
        char* src = const_cast<char*>(input.data());
        char* dst = out.data();
        size_t inLeft = input.size(), outLeft = out.size();
        iconv(cd, &src, &inLeft, &dst, &outLeft);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void gbkToUtf8Ours(benchmark::State& state)
{
    // The converter takes a non-const pointer, so it works on a private copy instead of the shared
    // text.
    std::string in = gbkText();
    // The extra byte leaves room for a terminator, which the check after the loop needs to find
    // the end.
    std::vector<unsigned char> out(utf8Text().size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Olvex::Utils::Gb2312TUtf8(&in[0], out.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    // The check runs after timing and looks at the last iteration's output. On a mismatch the run
    // is marked as failed, which BenchMain prints as an error and turns into exit status 1.
    if (std::string(reinterpret_cast<char*>(out.data())) != utf8Text())
        state.SkipWithError("result differs from iconv");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void gbkToUtf8Iconv(benchmark::State& state)
{
    runIconv(state, "UTF-8", "GBK", gbkText(), utf8Text().size() + 1);
}

void utf8ToGbkOurs(benchmark::State& state)
{
    std::string in = utf8Text();
    std::vector<char> out(gbkText().size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Olvex::Utils::utf8TGb2312(reinterpret_cast<unsigned char*>(&in[0]), out.data(),
                                                           static_cast<int>(in.size()),
                                                           static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    if (std::string(out.data()) != gbkText())
        state.SkipWithError("result differs from iconv");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void utf8ToGbkIconv(benchmark::State& state)
{
    runIconv(state, "GBK", "UTF-8", utf8Text(), gbkText().size() + 1);
}

void ucs2ToUtf8Ours(benchmark::State& state)
{
    // The call below gets no input length, so one extra unit stays zero to mark the end of the
    // text.
    std::vector<unsigned short> in(ucs2Text().size() / 2 + 1, 0);
    std::memcpy(in.data(), ucs2Text().data(), ucs2Text().size());
    std::vector<unsigned char> out(utf8Text().size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Olvex::Utils::utf8_wcstombs(out.data(), in.data(), static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    // The zero unit is not counted, so the rate has the same basis as in runIconv, which counts
    // ucs2Text's bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ucs2Text().size()));
}

void ucs2ToUtf8Iconv(benchmark::State& state)
{
    runIconv(state, "UTF-8", "UCS-2LE", ucs2Text(), utf8Text().size() + 1);
}

void utf8ToUcs2Ours(benchmark::State& state)
{
    const std::string& in = utf8Text();
    // A UTF-8 byte yields at most one unit, a bound that pure ASCII reaches, so in.size() units
    // are enough.
    std::vector<unsigned short> out(in.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Olvex::Utils::utf8_mbstowcs(
            out.data(), reinterpret_cast<const unsigned char*>(in.c_str()), static_cast<int>(in.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void utf8ToUcs2Iconv(benchmark::State& state)
{
    runIconv(state, "UCS-2LE", "UTF-8", utf8Text(), utf8Text().size() * 2 + 2);
}

const std::vector<uint32_t>& addresses()
{
    // The element count 1024 is repeated as a literal in the item counts and names of the address
    // benchmarks; change them together.
    static std::vector<uint32_t> v = [] {
        std::mt19937 rng(4106);
        std::vector<uint32_t> a(1024);
        for (uint32_t& x : a)
            x = rng();
        return a;
    }();
    return v;
}

const std::vector<std::string>& addressTexts()
{
    static std::vector<std::string> v = [] {
        std::vector<std::string> t;
        for (uint32_t x : addresses()) {
            in_addr a;
            // s_addr is in network byte order, so 0x7F000001 has to pass through htonl to print as
            // 127.0.0.1.
            a.s_addr = htonl(x);
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a, buf, sizeof buf);
            t.push_back(buf);
        }
        return t;
    }();
    return v;
}

void ipToStringOurs(benchmark::State& state)
{
    char buf[16];
    for (auto _ : state)
        for (uint32_t x : addresses()) {
            Olvex::IpAddress ip;
            ip.value = x;
            benchmark::DoNotOptimize(Olvex::Utils::ipToString(ip, buf, sizeof buf));
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void ipToStringInet(benchmark::State& state)
{
    char buf[INET_ADDRSTRLEN];
    for (auto _ : state)
        for (uint32_t x : addresses()) {
            in_addr a;
            // The byte swap is inside the timed loop and counts towards the peer's time.
            a.s_addr = htonl(x);
            benchmark::DoNotOptimize(inet_ntop(AF_INET, &a, buf, sizeof buf));
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void stringToIpOurs(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& t : addressTexts())
            benchmark::DoNotOptimize(Olvex::Utils::stringToIp(t.c_str()).value);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void stringToIpInet(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& t : addressTexts()) {
            in_addr a;
            benchmark::DoNotOptimize(inet_pton(AF_INET, t.c_str(), &a));
            // inet_pton returns only a status, so the address it stored has to be kept alive
            // separately.
            benchmark::DoNotOptimize(a.s_addr);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

} // namespace

// parseName splits at the last dot of the first component, so this name and the next share the
// case gbk_to_utf8_1MiB and differ only in the side.
BENCHMARK(gbkToUtf8Ours)->Name("gbk_to_utf8_1MiB.zarorove")->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(gbkToUtf8Iconv)->Name("gbk_to_utf8_1MiB.iconv")->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(utf8ToGbkOurs)->Name("utf8_to_gbk_1MiB.zarorove")->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(utf8ToGbkIconv)->Name("utf8_to_gbk_1MiB.iconv")->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ucs2ToUtf8Ours)->Name("ucs2_to_utf8.zarorove")->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(ucs2ToUtf8Iconv)->Name("ucs2_to_utf8.iconv")->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(utf8ToUcs2Ours)->Name("utf8_to_ucs2.zarorove")->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(utf8ToUcs2Iconv)->Name("utf8_to_ucs2.iconv")->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(ipToStringOurs)->Name("ip_to_string_1024.zarorove")->MinTime(0.05);
BENCHMARK(ipToStringInet)->Name("ip_to_string_1024.inet_ntop")->MinTime(0.05);
BENCHMARK(stringToIpOurs)->Name("string_to_ip_1024.zarorove")->MinTime(0.05);
BENCHMARK(stringToIpInet)->Name("string_to_ip_1024.inet_pton")->MinTime(0.05);

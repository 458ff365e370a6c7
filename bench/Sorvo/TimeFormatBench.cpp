// Date-time text: CTime::format against strftime, CTime::parse against
// strptime, on the default pattern.
#include "Zarorove/Sorvo/Time.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using Olvex::Sorvo::CTime;

constexpr uint64_t firstSecond = 946684800u;
constexpr uint64_t step = 86400u * 37 + 3671u;
constexpr uint64_t span = 2145916800u - 946684800u;

// Holds the same 64 instants in three forms. Index i means one moment in all of them, so both
// sides format equal values and both parsers read the same text.
struct Values {
    CTime times[64];
    tm tms[64];
    // A text such as 2001-04-26 13:15:23 (i = 1) takes 19 characters and the terminating null.
    char texts[64][32];
    Values() {
        for (int i = 0; i < 64; ++i) {
            time_t s = static_cast<time_t>(firstSecond + (static_cast<uint64_t>(i) * step * 13) % span);
            gmtime_r(&s, &tms[i]);
            times[i] = CTime(tms[i].tm_year + 1900, tms[i].tm_mon + 1, tms[i].tm_mday, tms[i].tm_hour,
                             tms[i].tm_min, tms[i].tm_sec);
            strftime(texts[i], sizeof texts[i], "%Y-%m-%d %H:%M:%S", &tms[i]);
        }
    }
};

const Values& values() {
    // Built on the first call. Both benchmark functions call this before their loop, so the setup
    // stays out of the measured time.
    static const Values v;
    return v;
}

void formatOf(benchmark::State& state, bool ours) {
    const Values& v = values();
    char buf[128];
    unsigned i = 0;
    for (auto _ : state) {
        // The side is chosen inside the loop for both, so each pays for the same test.
        if (ours)
            v.times[i++ & 63].format(buf, "yyyy-MM-dd HH:mm:ss", 0);
        else
            strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &v.tms[i++ & 63]);
        benchmark::DoNotOptimize(buf);
    }
}

void parseOf(benchmark::State& state, bool ours) {
    const Values& v = values();
    CTime t;
    tm out{};
    unsigned i = 0;
    for (auto _ : state) {
        // The mask cycles through the 64 texts, and stays in step even when the unsigned counter
        // wraps.
        const char* text = v.texts[i++ & 63];
        if (ours) {
            benchmark::DoNotOptimize(t.parse(text, "yyyy-MM-dd HH:mm:ss", 0));
            // The parsed fields are in t, so it is kept alive along with the return value.
            benchmark::DoNotOptimize(t);
        } else {
            benchmark::DoNotOptimize(strptime(text, "%Y-%m-%d %H:%M:%S", &out));
            benchmark::DoNotOptimize(out);
        }
    }
}

} // namespace

BENCHMARK_CAPTURE(formatOf, zarorove, true)->Name("format.zarorove")->MinTime(0.05);
BENCHMARK_CAPTURE(formatOf, strftime, false)->Name("format.strftime")->MinTime(0.05);
BENCHMARK_CAPTURE(parseOf, zarorove, true)->Name("parse.zarorove")->MinTime(0.05);
BENCHMARK_CAPTURE(parseOf, strptime, false)->Name("parse.strptime")->MinTime(0.05);

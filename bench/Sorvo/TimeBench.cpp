// Calendar conversion against glibc's timegm/gmtime_r, and the millisecond
// clock against a plain clock_gettime.
#include "Zarorove/Sorvo/Time.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using Olvex::Sorvo::CTime;

// A spread of instants from 2000 to 2037.
constexpr uint64_t firstSecond = 946684800u;
// 37 days plus 1 h 1 min 11 s, 3,200,471 s in all, so a step shifts the time of day as well as the
// date.
constexpr uint64_t step = 86400u * 37 + 3671u;
// 13,880 days, from the start of 2000 to the start of 2038. The remainder by it keeps every
// instant before 2038.
constexpr uint64_t span = 2145916800u - 946684800u;

void makeTimeOf(benchmark::State& state, bool ours) {
    if (ours)
        CTime::disableTimezone();  // both sides convert universal time
    CTime values[64];
    tm tms[64];
    for (int i = 0; i < 64; ++i) {
        // Entries lie 13 steps (41,606,123 s) apart: i = 1 gives 2001-04-26 13:15:23, and i = 29
        // is the first to wrap round the span.
        time_t s = static_cast<time_t>(firstSecond + (static_cast<uint64_t>(i) * step * 13) % span);
        gmtime_r(&s, &tms[i]);
        // tm counts years from 1900 and months from 0, while CTime is given the full year and
        // months from 1.
        values[i] = CTime(tms[i].tm_year + 1900, tms[i].tm_mon + 1, tms[i].tm_mday, tms[i].tm_hour,
                          tms[i].tm_min, tms[i].tm_sec);
    }
    unsigned i = 0;
    for (auto _ : state) {
        if (ours) {
            benchmark::DoNotOptimize(values[i++ & 63].makeTime());
        } else {
            // timegm may normalize and rewrite its argument, so it works on a copy and the table
            // stays as built.
            tm copy = tms[i++ & 63];
            benchmark::DoNotOptimize(timegm(&copy));
        }
    }
}

void breakTimeOf(benchmark::State& state, bool ours) {
    if (ours)
        CTime::disableTimezone();
    uint64_t s = 0;
    CTime t;
    tm out;
    for (auto _ : state) {
        // The first instant is 2000-02-07 01:01:11, and about 375 iterations cross the span once.
        s = (s + step) % span;
        if (ours) {
            t.breakTime(firstSecond + s);
            benchmark::DoNotOptimize(t);
        } else {
            time_t x = static_cast<time_t>(firstSecond + s);
            benchmark::DoNotOptimize(gmtime_r(&x, &out));
        }
    }
}

void milliSecondZarorove(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CTime::getCurrentMilliSecond());
}

void milliSecondClockGettime(benchmark::State& state) {
    for (auto _ : state) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole milliseconds, cut off and not rounded: 5 s and 999,999,999 ns give 5,999.
        benchmark::DoNotOptimize(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    }
}

} // namespace

BENCHMARK_CAPTURE(makeTimeOf, zarorove, true)->Name("makeTime.zarorove")->MinTime(0.05);
BENCHMARK_CAPTURE(makeTimeOf, timegm, false)->Name("makeTime.timegm")->MinTime(0.05);
BENCHMARK_CAPTURE(breakTimeOf, zarorove, true)->Name("breakTime.zarorove")->MinTime(0.05);
BENCHMARK_CAPTURE(breakTimeOf, gmtime_r, false)->Name("breakTime.gmtime_r")->MinTime(0.05);
BENCHMARK(milliSecondZarorove)->Name("milliSecond.zarorove")->MinTime(0.05);
BENCHMARK(milliSecondClockGettime)->Name("milliSecond.clock_gettime")->MinTime(0.05);

// Calendar values and the monotonic clocks.
// test-label: threaded
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Clock.h"
#include "Platform/LocalTime.h"
#include "Sorvo/TimeInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

using Olvex::Sorvo::CTime;
using Olvex::Sorvo::SystemTime;
namespace Detail = Olvex::Sorvo::Detail;

namespace {

// Copies taken by a static constructor of this program: the constants and
// the clocks must already work then, whatever the order of initialisation.
const CTime s_minAtStart = CTime::minTime;
const CTime s_maxAtStart = CTime::maxTime;
// Read during static initialisation and used later as a lower bound for the millisecond clock.
const uint64_t s_milliAtStart = CTime::getCurrentMilliSecond();

// With no bias local time equals UTC, so makeTime() and the constructor from seconds can be
// compared directly with timegm() and gmtime_r().
int zeroBias() { return 0; }
// The bias is in minutes and is added to local time to get UTC, so zones east of Greenwich are
// negative: 08:00 local plus -480 minutes is 00:00 UTC.
int eastEightBias() { return -480; }

// Replaces the time-zone bias for the life of a test.
class BiasScope {
public:
    // The setter hands back the source it replaces, and the destructor reinstalls that one. The
    // bias is therefore restored even when an ASSERT leaves the test early.
    explicit BiasScope(Detail::BiasSource source) : m_previous(Detail::setTimeZoneBiasSource(source)) {}
    ~BiasScope() { Detail::setTimeZoneBiasSource(m_previous); }

private:
    Detail::BiasSource m_previous;
};

// The weekday comes before the hour here, unlike the argument order of the CTime constructor,
// which takes none. It counts from 0 for Sunday, as tm_wday does.
void expectFields(const SystemTime& t, int year, int month, int day, int wday, int hour, int minute,
                  int second) {
    EXPECT_EQ(t.year, year);
    EXPECT_EQ(t.month, month);
    EXPECT_EQ(t.day, day);
    EXPECT_EQ(t.wday, wday);
    EXPECT_EQ(t.hour, hour);
    EXPECT_EQ(t.minute, minute);
    EXPECT_EQ(t.second, second);
}

} // namespace

TEST(TimeCalendar, EveryDayAgainstGlibc) {
    BiasScope bias(&zeroBias);
    // Every day from 1970 through 2099 (the range where the arithmetic is
    // exact), at a varying time of day, both ways against timegm/gmtime_r.
    const int64_t lastDay = 47481;  // 2099-12-31
    for (int64_t d = 0; d <= lastDay; ++d) {
        // The second part picks a second within day d and stays below 86400, so the date is still
        // that of day d. For d = 1 it is 7919, which gives 1970-01-02 02:11:59.
        time_t seconds = static_cast<time_t>(d * 86400 + (d * 7919) % 86400);
        tm g;
        ASSERT_NE(gmtime_r(&seconds, &g), nullptr);

        CTime broken(static_cast<uint64_t>(seconds));
        ASSERT_EQ(broken.year, g.tm_year + 1900) << d;
        ASSERT_EQ(broken.month, g.tm_mon + 1) << d;
        ASSERT_EQ(broken.day, g.tm_mday) << d;
        ASSERT_EQ(broken.wday, g.tm_wday) << d;
        ASSERT_EQ(broken.hour, g.tm_hour) << d;
        ASSERT_EQ(broken.minute, g.tm_min) << d;
        ASSERT_EQ(broken.second, g.tm_sec) << d;

        // The constructor clamps later years to 2038, so from 2039 on the value built from fields
        // would no longer be the same date.
        if (g.tm_year + 1900 <= 2038) {
            CTime made(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
            ASSERT_EQ(made.wday, g.tm_wday) << d;
            ASSERT_EQ(made.makeTime(), static_cast<uint64_t>(timegm(&g))) << d;
        }
    }
}

TEST(TimeCalendar, DaysOf1969FromNegativeCounts) {
    // Day 0 is 1970-01-01, so -1 is 1969-12-31 and -365 is 1969-01-01. The seconds are only needed
    // to ask gmtime_r() for the expected date.
    for (int32_t count = -365; count < 0; ++count) {
        time_t seconds = static_cast<time_t>(count) * 86400;
        tm g;
        ASSERT_NE(gmtime_r(&seconds, &g), nullptr);
        int32_t y = 0, m = 0, d = 0;
        Detail::daysToDate(count, y, m, d);
        ASSERT_EQ(y, 1969);
        ASSERT_EQ(m, g.tm_mon + 1) << count;
        ASSERT_EQ(d, g.tm_mday) << count;
    }
}

// Pins the results beyond the range in which the arithmetic is exact. The day comes out one lower
// than the calendar date noted beside each count, while year and month agree in both cases.
TEST(TimeCalendar, AfterTheCenturyTheStepsDecide) {
    BiasScope bias(&zeroBias);
    CTime t(static_cast<uint64_t>(4131216000u));  // 2100-11-30 00:00:00 UTC
    EXPECT_EQ(t.year, 2100);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.day, 29);
    t.breakTime(4133894400u);  // 2100-12-31
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 30);
}

TEST(TimeCalendar, ClampTable) {
    // Fields are mostly clamped one by one, with two exceptions. A day past the end of February
    // becomes 28 even in a leap year, so 2012-02-30 gives the 28th and not the 29th. An hour above
    // 23 sets the whole clock to 23:59:59, so 25:10:10 loses its minutes and seconds, whereas hour
    // -5 becomes 0 and leaves the minutes to their own limits. The weekday is that of the clamped
    // date.
    struct Row {
        int in[6];
        int out[6];
        int wday;
    };
    const Row rows[] = {
        {{2012, 2, 29, 0, 0, 0}, {2012, 2, 29, 0, 0, 0}, 3},
        {{2011, 2, 29, 0, 0, 0}, {2011, 2, 28, 0, 0, 0}, 1},
        {{2012, 2, 30, 0, 0, 0}, {2012, 2, 28, 0, 0, 0}, 2},
        {{2012, 2, 31, 0, 0, 0}, {2012, 2, 28, 0, 0, 0}, 2},
        {{2000, 2, 29, 0, 0, 0}, {2000, 2, 29, 0, 0, 0}, 2},
        {{2100, 2, 29, 0, 0, 0}, {2038, 2, 28, 0, 0, 0}, 0},
        {{2015, 4, 31, 12, 0, 0}, {2015, 4, 30, 12, 0, 0}, 4},
        {{1969, 0, 0, -5, 70, 70}, {1970, 1, 1, 0, 59, 59}, 4},
        {{2040, 13, 32, 24, 0, 0}, {2038, 12, 31, 23, 59, 59}, 5},
        {{2015, 7, 30, 25, 10, 10}, {2015, 7, 30, 23, 59, 59}, 4},
        {{2015, 7, 30, 23, -1, 60}, {2015, 7, 30, 23, 0, 59}, 4},
        {{2015, -3, -3, 0, 0, -9}, {2015, 1, 1, 0, 0, 0}, 4},
        {{2038, 1, 1, 0, 0, 0}, {2038, 1, 1, 0, 0, 0}, 5},
        {{2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in[0] << "-" << r.in[1] << "-" << r.in[2] << " " << r.in[3]
                                        << ":" << r.in[4] << ":" << r.in[5]);
        CTime t(r.in[0], r.in[1], r.in[2], r.in[3], r.in[4], r.in[5]);
        expectFields(t, r.out[0], r.out[1], r.out[2], r.wday, r.out[3], r.out[4], r.out[5]);
        EXPECT_EQ(t.reserved, 0);
    }
}

TEST(TimeCalendar, ConstantsAndKnownSeconds) {
    BiasScope bias(&zeroBias);
    expectFields(CTime::minTime, 2000, 1, 1, 6, 0, 0, 0);
    expectFields(CTime::maxTime, 2038, 1, 1, 5, 0, 0, 0);
    EXPECT_EQ(CTime(2000, 1, 1, 0, 0, 0).makeTime(), 946684800u);
    EXPECT_EQ(CTime::maxTime.makeTime(), 2145916800u);
    // maxTime is the start of 2038 and not the largest value a CTime can hold, since the
    // constructor accepts dates up to the end of that year.
    EXPECT_EQ(CTime(2038, 12, 31, 23, 59, 59).makeTime(), 2177452799u);
    expectFields(CTime(static_cast<uint64_t>(0)), 1970, 1, 1, 4, 0, 0, 0);
    // Ready before this program's own static constructors ran.
    EXPECT_TRUE(s_minAtStart == CTime::minTime);
    EXPECT_EQ(s_minAtStart.wday, 6);
    EXPECT_TRUE(s_maxAtStart == CTime::maxTime);
    EXPECT_GE(CTime::getCurrentMilliSecond(), s_milliAtStart);
}

TEST(TimeCalendar, DefaultValueHoldsZeros) {
    alignas(CTime) unsigned char storage[sizeof(CTime)];
    // Filled with a nonzero pattern so that a member left uninitialised is noticed. The new
    // expression has no parentheses and therefore requests default initialisation, so the zeros
    // must come from the class itself.
    std::memset(storage, 0xA5, sizeof storage);
    CTime* t = new (storage) CTime;
    expectFields(*t, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(t->reserved, 0);
}

TEST(TimeCalendar, BiasEastOfGreenwich) {
    BiasScope bias(&eastEightBias);
    EXPECT_EQ(CTime(1970, 1, 1, 8, 0, 0).makeTime(), 0u);
    expectFields(CTime(static_cast<uint64_t>(0)), 1970, 1, 1, 4, 8, 0, 0);
    // Differences and arithmetic take no bias.
    EXPECT_EQ(CTime(2015, 3, 2, 0, 0, 0) - CTime(2015, 3, 1, 0, 0, 0), 86400);
    EXPECT_EQ(CTime(2015, 3, 1, 0, 0, 0) - CTime(2015, 3, 2, 0, 0, 0), -86400);
    expectFields(CTime(2015, 2, 28, 23, 0, 0) + 3600, 2015, 3, 1, 0, 0, 0, 0);
}

TEST(TimeCalendar, MakeTimeLeavesTheValue) {
    BiasScope bias(&zeroBias);
    CTime t(2015, 6, 15, 12, 0, 0);
    // Writing the field directly bypasses the clamping of the constructor. makeTime() must count
    // month 13 as 12 without storing that back.
    t.month = 13;
    EXPECT_EQ(t.makeTime(), CTime(2015, 12, 15, 12, 0, 0).makeTime());
    EXPECT_EQ(t.month, 13);
}

TEST(TimeCalendar, Arithmetic) {
    CTime t(2015, 6, 15, 12, 0, 0);
    t.month = 13;
    t.wday = 0;
    t.reserved = 77;
    CTime same = t + 0;  // the clamped form, weekday recomputed
    expectFields(same, 2015, 12, 15, 2, 12, 0, 0);

    // 2016 is a leap year, so 30 seconds later it is February 29 and not March 1, and 365 days
    // earlier it is February 28 of 2015.
    CTime a(2016, 2, 28, 23, 59, 30);
    expectFields(a + 30, 2016, 2, 29, 1, 0, 0, 0);
    expectFields(a - (-30), 2016, 2, 29, 1, 0, 0, 0);
    expectFields(a - 86400 * 365, 2015, 2, 28, 6, 23, 59, 30);
    CTime b = a;
    b.reserved = 5;
    b += 86400;
    expectFields(b, 2016, 2, 29, 1, 23, 59, 30);
    EXPECT_EQ(b.reserved, 5);  // the value's own reserved field stays
    b -= 2 * 86400;
    expectFields(b, 2016, 2, 27, 6, 23, 59, 30);
    EXPECT_EQ(a - b, 86400);
}

TEST(TimeCalendar, ComparisonUsesSixFields) {
    CTime a(2015, 6, 15, 12, 30, 45);
    CTime b = a;
    // Adding 2 modulo 7 gives a different weekday whatever the first one was, so the equality
    // below proves that the weekday is ignored.
    b.wday = (a.wday + 2) % 7;
    b.reserved = 9;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(a <= b && a >= b);

    // Each field, most significant first, decides; stored values are not clamped.
    int* fields[] = {&b.year, &b.month, &b.day, &b.hour, &b.minute, &b.second};
    // The pointers refer to the members of b. Assigning the saved copy back restores the values in
    // place, so they stay valid for the next round.
    for (int* f : fields) {
        CTime saved = b;
        *f += 1;
        EXPECT_TRUE(a < b);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(a != b);
        EXPECT_TRUE(a <= b);
        EXPECT_FALSE(a >= b);
        *f += 100;  // out of range: compared as stored
        EXPECT_TRUE(a < b);
        b = saved;
    }
    CTime c = a;
    c.second = 99;
    c.minute -= 1;
    EXPECT_TRUE(c < a);  // the minute decides before the second
}

namespace {
// A calendar source is a plain function without state, so the time it reports is passed through
// this global, which must be set before the source is installed.
Olvex::Platform::CalendarFields g_fixedLocal;
void fixedLocal(Olvex::Platform::CalendarFields& f) { f = g_fixedLocal; }
Olvex::Platform::CalendarFields g_fixedUtc;
void fixedUtc(Olvex::Platform::CalendarFields& f) { f = g_fixedUtc; }
} // namespace

TEST(TimeClock, CurrentTimeFromTheSource) {
    // The weekday 0 given here is wrong for that date on purpose: the result must show 6, worked
    // out from the date, and second 60 clamped to 59.
    g_fixedLocal = {2016, 12, 31, 0, 23, 59, 60, 999};  // a leap second
    Detail::CalendarSource previous = Detail::setLocalTimeSource(&fixedLocal);
    CTime now = CTime::getCurrentTime();
    Detail::setLocalTimeSource(previous);
    expectFields(now, 2016, 12, 31, 6, 23, 59, 59);

    g_fixedUtc = {2015, 3, 4, 3, 5, 6, 7, 0};
    // No BiasScope is used, because a UTC reading must not depend on the zone. The expected value
    // comes from timegm().
    Detail::CalendarSource previousUtc = Detail::setUniversalTimeSource(&fixedUtc);
    uint64_t utc = CTime::getCurrentUTCtime();
    Detail::setUniversalTimeSource(previousUtc);
    tm g{};
    g.tm_year = 115;
    g.tm_mon = 2;
    g.tm_mday = 4;
    g.tm_hour = 5;
    g.tm_min = 6;
    g.tm_sec = 7;
    EXPECT_EQ(utc, static_cast<uint64_t>(timegm(&g)));
}

TEST(TimeClock, CurrentTimeAgreesWithTheSystem) {
    // Wide margins: the machine may be loaded.
    time_t before = time(nullptr);
    uint64_t utc = CTime::getCurrentUTCtime();
    time_t after = time(nullptr);
    // The 1 is added to the reading and not subtracted from the other side, which keeps the
    // unsigned arithmetic from wrapping.
    EXPECT_GE(utc + 1, static_cast<uint64_t>(before));
    EXPECT_LE(utc, static_cast<uint64_t>(after) + 1);

    CTime local = CTime::getCurrentTime();
    time_t t = time(nullptr);
    tm l;
    ASSERT_NE(localtime_r(&t, &l), nullptr);
    CTime fromLibc(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec);
    int64_t diff = fromLibc - local;
    EXPECT_LE(diff < 0 ? -diff : diff, 60);
}

// Has to run before the test with the fake counter, which leaves the millisecond clock up to 10 s
// ahead of the microsecond clock and would break the last comparison here.
TEST(TimeClock, MicroAndMilliSinceLoad) {
    uint64_t micro = CTime::getCurrentMicroSecond();
    uint64_t milli = CTime::getCurrentMilliSecond();
    // The test program has just started.
    EXPECT_LT(micro, 600u * 1000000u);
    EXPECT_LT(milli, 600u * 1000u);
    uint64_t micro2 = CTime::getCurrentMicroSecond();
    EXPECT_GE(micro2, micro);
    // milli was read before micro2, so it cannot be larger apart from rounding, for which 1 is
    // allowed.
    EXPECT_LE(milli, micro2 / 1000 + 1);
}

namespace {
std::atomic<uint64_t> g_fakeCounter{0};
uint64_t fakeCounter() { return g_fakeCounter.load(); }
} // namespace

TEST(TimeClock, MilliSecondsNeverFallWhenTheCounterDoes) {
    // The fake values are offsets from a real reading in nanoseconds, so they lie ahead of
    // anything the clock has returned so far.
    uint64_t real = Olvex::Platform::monotonicCounter();
    g_fakeCounter = real + 10000000000u;  // 10 s ahead
    Detail::CounterSource previous = Detail::setMonotonicSource(&fakeCounter);
    // This reading sets the high-water mark that the later millisecond readings must not fall
    // below.
    uint64_t ahead = CTime::getCurrentMilliSecond();
    uint64_t aheadMicro = CTime::getCurrentMicroSecond();
    g_fakeCounter = real + 2000000000u;  // the counter goes back 8 s
    uint64_t back = CTime::getCurrentMilliSecond();
    uint64_t backMicro = CTime::getCurrentMicroSecond();
    g_fakeCounter = 0;  // before the clock base: reads as 0, not as a huge value
    uint64_t zeroMicro = CTime::getCurrentMicroSecond();
    uint64_t stillAhead = CTime::getCurrentMilliSecond();
    // Restored before the checks, because the last one needs the real counter again.
    Detail::setMonotonicSource(previous);

    EXPECT_EQ(back, ahead);
    EXPECT_EQ(stillAhead, ahead);
    EXPECT_LT(backMicro, aheadMicro);  // the microsecond clock follows the counter
    // The counter went back 8 s, which is 8000000 microseconds. The bound leaves a margin of 0.1
    // s.
    EXPECT_GE(aheadMicro - backMicro, 7900000u);
    EXPECT_EQ(zeroMicro, 0u);
    // Back on the real counter the clock stays at its high-water mark
    // until the counter passes it.
    EXPECT_GE(CTime::getCurrentMilliSecond(), ahead);
}

TEST(TimeClock, MilliSecondsNeverFallAcrossThreads) {
    constexpr int threads = 8;
    constexpr int readings = 20000;
    std::atomic<uint64_t> published{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            uint64_t mine = 0;
            for (int n = 0; n < readings; ++n) {
                // Whatever any thread saw before this reading began, this
                // reading is not less.
                uint64_t seen = published.load(std::memory_order_acquire);
                uint64_t now = CTime::getCurrentMilliSecond();
                // Compares with the highest value any thread had published and with this thread's
                // own last reading.
                if (now < seen || now < mine)
                    failures.fetch_add(1);
                mine = now;
                uint64_t p = published.load(std::memory_order_relaxed);
                // Raises the published maximum to this reading. A failed exchange reloads p, and
                // the loop ends once the exchange succeeds or another thread has published at
                // least as much, so the maximum never falls.
                while (p < now && !published.compare_exchange_weak(p, now, std::memory_order_acq_rel))
                    ;
            }
        });
    }
    // The threads use the atomics of this function by reference, so all must have ended before the
    // failure count is read and the function returns.
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

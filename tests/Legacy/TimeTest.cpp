// The previous generation's calendar time, its format setting and the
// interval recorder.
//
// The machine's clock is never touched: the platform call that sets it is
// replaced before main() runs. The time zone is this process's own TZ.
#include "Zarorove/Legacy/Time.h"
#include "Zarorove/Sorvo/Time.h"

#include "Legacy/TimeRecorder.h"
#include "Platform/Clock.h"
#include "Platform/LocalTime.h"
#include "Platform/SetTime.h"
#include "Sorvo/SetTimeInternal.h"
#include "Sorvo/TimeInternal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace Sorvo = Olvex::Sorvo;
namespace Detail = Olvex::Sorvo::Detail;

namespace {

// Holds the settings that reach fakeSetter, in call order; Forwarders clears it and then checks
// what arrived.
std::vector<Olvex::Platform::ClockSetting> g_set;
// Reports success without touching any clock, so a caller goes on as if the time had been set.
bool fakeSetter(const Olvex::Platform::ClockSetting& s) {
    g_set.push_back(s);
    return true;
}
// Runs as a namespace-scope initialiser, which puts the fake in place before main(). The setter it
// returns is kept so that Forwarders can check which one was installed by default.
const Detail::LocalTimeSetter g_realSetter = Detail::setLocalTimeSetter(&fakeSetter);

// Central European rules: daylight saving from the last Sunday of March to
// the last Sunday of October.
const char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// TZ and both format settings belong to the whole process, so each test starts from the same
// values and TearDown puts them back. Tests may therefore change zone or format freely, and an
// early exit through ASSERT leaves nothing behind.
class LegacyTime : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so the flag records
        // which it was. The text is copied into m_zone because a later setenv may invalidate the
        // pointer from getenv.
        m_hadZone = tz != nullptr;
        if (tz)
            m_zone = tz;
        setZone(kZone);
        ::CTime::setFormat("yyyy-MM-dd HH:mm:ss");
        Sorvo::CTime::setFormatString("yyyy-MM-dd HH:mm:ss");
    }
    void TearDown() override {
        ::CTime::setFormat("yyyy-MM-dd HH:mm:ss");
        ::CTime::setFormat(0, 1, 0);
        // The legacy setting is restored above in two steps: the text form, then the numeric form
        // for order, separator and clock. FormatSetting shows that the numeric form leaves the
        // stored text alone, so it cannot replace the text form.
        Sorvo::CTime::setFormatString("yyyy-MM-dd HH:mm:ss");
        if (m_hadZone)
            setenv("TZ", m_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // tzset must follow setenv: localtime_r is not required to read TZ again by itself, so a
    // conversion could still use the previous zone.
    static void setZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    bool m_hadZone = false;
    std::string m_zone;
};

// Compares the six calendar and clock fields. Weekday and milliseconds are left out, so tests that
// care about wday check it separately.
void expectFields(const SystemTime& t, int y, int mo, int d, int h, int mi, int s) {
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
}

// glibc's mktime of years since 1900 and a month of 0 to 11.
int64_t glibcMakeTm(int tmYear, int tmMonth, int d, int h = 0, int mi = 0, int s = 0) {
    tm t{};
    t.tm_year = tmYear;
    t.tm_mon = tmMonth;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative tm_isdst makes mktime decide from the zone rules whether daylight saving applies;
    // 0 would read a summer time as standard time, one hour off.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

// Takes calendar numbers and shifts them to what tm expects: 2015 and month 7 become 115 and 6.
time_t glibcMakeTime(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<time_t>(glibcMakeTm(y - 1900, mo - 1, d, h, mi, s));
}

// The buffer has exactly the room a caller must provide: four characters per pattern character
// plus the terminator, so 17 bytes for "yyyy". The '#' filling means a missing terminator is not
// hidden by zeroed memory.
std::string fmt(const ::CTime& t, const char* pattern) {
    std::vector<char> buf(4 * std::strlen(pattern) + 1, '#');
    t.format(buf.data(), pattern);
    return buf.data();
}

// The same room as fmt, with the flags argument 0, so that the two results can be compared
// directly.
std::string fmtCurrent(const Sorvo::CTime& t, const char* pattern) {
    std::vector<char> buf(4 * std::strlen(pattern) + 1, '#');
    t.format(buf.data(), pattern, 0);
    return buf.data();
}

} // namespace

TEST_F(LegacyTime, Constants) {
    expectFields(::CTime::minTime, 2000, 1, 1, 0, 0, 0);
    // Weekdays count from Sunday as 0: 1 January 2000 was a Saturday, 1 January 2038 a Friday.
    EXPECT_EQ(::CTime::minTime.wday, 6);
    expectFields(::CTime::maxTime, 2038, 1, 1, 0, 0, 0);
    EXPECT_EQ(::CTime::maxTime.wday, 5);
    // The same as the six-field constructor makes, in this zone and in UTC.
    const ::CTime min(2000, 1, 1, 0, 0, 0), max(2038, 1, 1, 0, 0, 0);
    // A byte comparison also covers the weekday and the eighth field, which expectFields does not
    // look at. The constants must therefore hold exactly what the constructor computes.
    EXPECT_EQ(std::memcmp(&min, &::CTime::minTime, sizeof min), 0);
    EXPECT_EQ(std::memcmp(&max, &::CTime::maxTime, sizeof max), 0);
    EXPECT_EQ(::CTime::minTime.makeTime(), static_cast<uint64_t>(glibcMakeTime(2000, 1, 1, 0, 0, 0)));
}

TEST_F(LegacyTime, SixFieldConstructorNormalises) {
    // Values out of range carry in both directions: month 13 becomes January of the next year, day
    // 0 the last day of the month before, hour 24 the next midnight, and second -1 the last second
    // of the previous day.
    expectFields(::CTime(2015, 13, 1, 0, 0, 0), 2016, 1, 1, 0, 0, 0);
    expectFields(::CTime(2015, 3, 0, 0, 0, 0), 2015, 2, 28, 0, 0, 0);
    expectFields(::CTime(2016, 3, 0, 0, 0, 0), 2016, 2, 29, 0, 0, 0);
    expectFields(::CTime(2015, 12, 31, 24, 0, 0), 2016, 1, 1, 0, 0, 0);
    expectFields(::CTime(2015, 7, 30, 0, 0, -1), 2015, 7, 29, 23, 59, 59);
    // Summer time stays as written: the zone decides daylight saving.
    const ::CTime summer(2015, 7, 30, 12, 0, 0);
    expectFields(summer, 2015, 7, 30, 12, 0, 0);
    EXPECT_EQ(summer.wday, 4);
    EXPECT_EQ(summer.makeTime(), static_cast<uint64_t>(glibcMakeTime(2015, 7, 30, 12, 0, 0)));
    EXPECT_EQ(summer.makeTime(), 1438250400u);  // 10:00 UTC
    const ::CTime winter(2015, 1, 30, 12, 0, 0);
    EXPECT_EQ(winter.makeTime(), 1422615600u);  // 11:00 UTC
}

TEST_F(LegacyTime, AgainstGlibcLocalTime) {
    // The step is not a whole number of days, so the time of day shifts with each sample and the
    // loop meets many hours in both halves of the year. The end is the start of 2038 in UTC.
    for (int64_t s = 0; s < 2145916800; s += 3 * 86400 + 5 * 3600 + 7 * 60 + 11) {
        const time_t seconds = static_cast<time_t>(s);
        tm l;
        ASSERT_NE(localtime_r(&seconds, &l), nullptr);
        const ::CTime t(static_cast<uint64_t>(s));
        ASSERT_EQ(t.year, l.tm_year + 1900) << s;
        ASSERT_EQ(t.month, l.tm_mon + 1) << s;
        ASSERT_EQ(t.day, l.tm_mday) << s;
        ASSERT_EQ(t.wday, l.tm_wday) << s;
        ASSERT_EQ(t.hour, l.tm_hour) << s;
        ASSERT_EQ(t.minute, l.tm_min) << s;
        ASSERT_EQ(t.second, l.tm_sec) << s;
        // When summer time ends, 02:00 to 02:59 occurs twice, and the fields alone cannot tell
        // which one was meant. Hours 1 to 3 are skipped throughout October, a wider margin than
        // the one repeated hour.
        if (!(l.tm_mon == 9 && l.tm_hour >= 1 && l.tm_hour < 4)) {  // October's repeated hour reads twice
            ASSERT_EQ(t.makeTime(), static_cast<uint64_t>(s)) << s;
        }
    }
}

TEST_F(LegacyTime, BeforeNineteenSeventyIsZero) {
    // The SystemTime initialiser has the weekday fourth, before the hour. The zone is one hour
    // ahead of UTC in winter, so local 01:00 on 1 January 1970 is second 0. Local midnight would
    // be -3600 and is reported as 0, because the result is unsigned.
    EXPECT_EQ(::CTime(SystemTime{1969, 12, 31, 0, 0, 0, 0, 0}).makeTime(), 0u);
    EXPECT_EQ(::CTime(SystemTime{1970, 1, 1, 0, 0, 30, 0, 0}).makeTime(), 0u);  // 23:30 UTC the day before
    EXPECT_EQ(::CTime(SystemTime{1970, 1, 1, 0, 1, 0, 0, 0}).makeTime(), 0u);   // exactly 0
    EXPECT_EQ(::CTime(SystemTime{1970, 1, 1, 0, 1, 0, 1, 0}).makeTime(), 1u);
}

TEST_F(LegacyTime, ComparisonThroughSeconds) {
    // Construction from a SystemTime keeps hour 24 as given, unlike the six-field constructor.
    // Both values convert to the same second, midnight at the start of 2016, and that makes them
    // equal.
    const ::CTime a(SystemTime{2015, 12, 31, 4, 24, 0, 0, 0});
    const ::CTime b(SystemTime{2016, 1, 1, 5, 0, 0, 0, 0});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a <= b && a >= b && !(a < b) && !(a > b));
    // The current interface compares the fields.
    Sorvo::CTime ca, cb;
    // The same moment written in two ways: 24:00 on 31 December and 00:00 on 1 January. A
    // comparison by fields sees them as different.
    ca.year = 2015, ca.month = 12, ca.day = 31, ca.hour = 24;
    cb.year = 2016, cb.month = 1, cb.day = 1;
    EXPECT_FALSE(ca == cb);

    const ::CTime c(2015, 7, 30, 8, 0, 0);
    const ::CTime d = c + 86400;
    expectFields(d, 2015, 7, 31, 8, 0, 0);
    EXPECT_TRUE(c < d);
    // The difference is signed, although makeTime gives an unsigned count; the reversed operands
    // give -86400 and not a huge value.
    EXPECT_EQ(d - c, 86400);
    EXPECT_EQ(c - d, -86400);
    expectFields(d - int64_t{3600}, 2015, 7, 31, 7, 0, 0);
    ::CTime e = c;
    e += 3 * 86400 + 61;
    expectFields(e, 2015, 8, 2, 8, 1, 1);
    e -= 61;
    expectFields(e, 2015, 8, 2, 8, 0, 0);
    // Across the change to summer time: 24 hours of real time.
    const ::CTime before(2015, 3, 28, 12, 0, 0);
    // On 29 March 2015 the clock jumps from 02:00 to 03:00, so 86400 seconds after noon is 13:00.
    // Noon to noon is then 23 hours, or 82800 seconds.
    expectFields(before + 86400, 2015, 3, 29, 13, 0, 0);
    EXPECT_EQ(::CTime(2015, 3, 29, 12, 0, 0) - before, 82800);

    // Weekday 9 does not exist and the eighth field is nonzero, so the comparison shows that
    // construction from a SystemTime copies the fields unchanged and recomputes nothing.
    SystemTime raw{2001, 2, 3, 9, 4, 5, 6, 77};
    const ::CTime copy(raw);
    EXPECT_EQ(std::memcmp(&copy, &raw, sizeof raw), 0);
}

TEST_F(LegacyTime, FormatSetting) {
    EXPECT_EQ(::CTime::getFormat(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(::CTime::getDateFormat(), 0);
    EXPECT_FALSE(::CTime::get12Hour());
    EXPECT_EQ(::CTime::getSpliter(), '-');
    EXPECT_EQ(::CTime::getDateSeparator(), 1);
    EXPECT_EQ(::CTime::getTimeFormat(), 0);

    ::CTime::setFormat(1, 2, 1);
    // The numeric form takes date order, separator and clock. Order 1 is month first, separator 2
    // is '/', and clock 1 is 12-hour; the stored text stays as it was.
    EXPECT_EQ(::CTime::getDateFormat(), 1);
    EXPECT_EQ(::CTime::getSpliter(), '/');
    EXPECT_EQ(::CTime::getDateSeparator(), 2);
    EXPECT_TRUE(::CTime::get12Hour());
    EXPECT_EQ(::CTime::getFormat(), "yyyy-MM-dd HH:mm:ss");
    ::CTime::setFormat(0, 7, 9);
    // Order 0 is taken, while the separator still reads '/' after the value 7 and the clock still
    // reads 12-hour after the value 9.
    EXPECT_EQ(::CTime::getDateFormat(), 0);
    EXPECT_EQ(::CTime::getSpliter(), '/');
    EXPECT_TRUE(::CTime::get12Hour());
    ::CTime::setFormat(2, 0, 0);
    EXPECT_EQ(::CTime::getSpliter(), '.');
    EXPECT_EQ(::CTime::getDateSeparator(), 0);
    EXPECT_EQ(::CTime::getTimeFormat(), 0);

    ::CTime::setFormat("dd.MM.yyyy hh:mm tt");
    // The text form derives the numbers from the pattern: '.' gives separator 0, the day in front
    // gives order 2, and "hh" with "tt" gives the 12-hour clock.
    EXPECT_EQ(::CTime::getDateSeparator(), 0);
    EXPECT_EQ(::CTime::getTimeFormat(), 1);
    EXPECT_EQ(::CTime::getDateFormat(), 2);
    EXPECT_EQ(::CTime::getFormat(), "dd.MM.yyyy hh:mm tt");
    ::CTime::setFormat("MM/dd/yyyy");
    EXPECT_EQ(::CTime::getDateFormat(), 1);
    EXPECT_EQ(::CTime::getSpliter(), '/');
    // A text without a time part switches the 12-hour clock of the previous setting off again.
    EXPECT_FALSE(::CTime::get12Hour());
}

TEST(LegacyTimeDeath, BrokenPreconditions) {
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, rather than continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The setting must contain a date, and its order must be one of those supported;
    // year-day-month is not. The expected text includes the position in the source, so moving
    // those assertions means changing these patterns.
    EXPECT_DEATH(::CTime::setFormat("HH:mm:ss"), "Src/Time:149: .*setFormat.*Assertion `0' failed");
    EXPECT_DEATH(::CTime::setFormat("yyyy-dd-MM"), "Src/Time:173: .*setFormat.*Assertion `0' failed");
    const ::CTime t(SystemTime{2015, 7, 30, 4, 8, 5, 9, 0});
    EXPECT_DEATH(t.format(nullptr, "yyyy"), "Src/Time:380: .*format.*Assertion `buf' failed");
}

TEST_F(LegacyTime, FormatExamples) {
    const ::CTime t(SystemTime{2015, 7, 30, 4, 8, 5, 9, 0});
    EXPECT_EQ(fmt(t, "yyyy-MM-dd HH:mm:ss"), "2015-07-30 08:05:09");
    ::CTime::setFormat(0, 2, 0);
    // The separator comes from the setting and not from the pattern: the '-' in the pattern is
    // printed as '/'.
    EXPECT_EQ(fmt(t, "yyyy-MM-dd HH:mm:ss"), "2015/07/30 08:05:09");
    ::CTime::setFormat(0, 1, 0);
    EXPECT_EQ(fmt(t, "dd.MM.yyyy"), "2015-07-30");
    // The widths still come from the pattern's letters: a single y gives 15 and a single M gives
    // 7, while the order year, month, day comes from the setting.
    EXPECT_EQ(fmt(t, "M-d-y H:m:s"), "15-7-30 8:5:9");  // the setting's order
    // Under the 24-hour clock "tt" prints nothing, and the space in front of it goes too.
    EXPECT_EQ(fmt(t, "HH:mm tt"), "08:05");
    ::CTime::setFormat("MM/dd/yyyy hh:mm tt");
    const ::CTime pm(SystemTime{2015, 7, 30, 4, 14, 5, 0, 0});
    EXPECT_EQ(fmt(pm, "M/d/yy h:mm tt"), "7/30/15 2:05 PM");
    EXPECT_EQ(fmt(t, "yyyy"), "2015");
    EXPECT_EQ(fmt(t, "dd"), "30");
    char buf[4] = "abc";
    // A null pattern gives an empty string, so only the terminator is written; a null buffer, by
    // contrast, is an assertion failure.
    t.format(buf, nullptr);
    EXPECT_STREQ(buf, "");
}

// For values in the normal ranges the text is that of the current
// interface's formatter without flags, under the same setting.
TEST_F(LegacyTime, FormatMatchesCurrentInterface) {
    // The three settings cover the three date orders, the three separators and both clocks.
    const char* settings[] = {"yyyy-MM-dd HH:mm:ss", "MM/dd/yyyy hh:mm:ss tt", "dd.MM.yyyy HH:mm"};
    const char* patterns[] = {"yyyy-MM-dd HH:mm:ss", "dd.MM.yy h:m:s tt", "M/d/yyyy hh:mm tt",
                              "MM-dd", "yy-y", "yyyyMMdd HHmmss", "[d] H t", "d.M"};
    for (const char* setting : settings) {
        ::CTime::setFormat(setting);
        Sorvo::CTime::setFormatString(setting);
        for (int64_t s = 946684800; s < 2145916800; s += 13 * 86400 + 7 * 3600 + 11 * 60 + 17) {
            const time_t seconds = static_cast<time_t>(s);
            tm g;
            // UTC fields are enough here: formatting needs values in their normal ranges, and both
            // objects receive the same ones.
            ASSERT_NE(gmtime_r(&seconds, &g), nullptr);
            const ::CTime legacy(SystemTime{g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_wday, g.tm_hour,
                                            g.tm_min, g.tm_sec, 0});
            const Sorvo::CTime current(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
            for (const char* p : patterns)
                ASSERT_EQ(fmt(legacy, p), fmtCurrent(current, p)) << setting << " / " << p << " at " << s;
        }
    }
}

TEST_F(LegacyTime, FormatOddFieldsStayInBounds) {
    const ::CTime odd(SystemTime{-123456, 1000, -7, 0, -2147483647 - 1, 12345, -99, 0});
    for (const char* p : {"y", "yyy", "M", "MM", "d", "h", "HH", "m", "s", "t", "y-M-d h:m:s t", "M yyy"}) {
        for (int setting = 0; setting < 2; ++setting) {
            ::CTime::setFormat(0, 1, setting);
            // For "y" the buffer has 12 bytes. The text may fill indexes 0 to 3 and the terminator
            // may stand at 4, so index 5 must still hold '#'.
            std::vector<char> buf(4 * std::strlen(p) + 8, '#');
            odd.format(buf.data(), p);
            EXPECT_LE(std::strlen(buf.data()), 4 * std::strlen(p)) << p;
            EXPECT_EQ(buf[4 * std::strlen(p) + 1], '#') << p;
        }
    }
}

TEST_F(LegacyTime, FormatPrintsEveryDigitOfTheYear) {
    // Three or more y: the year by "%04d", whole; one or two: two digits.
    const int years[] = {0, 7, 999, 2015, 9999, 10000, 99999, 123456789, INT_MAX, -1, -999, -10000, INT_MIN};
    for (int year : years) {
        SCOPED_TRACE(year);
        const ::CTime t(SystemTime{year, 1, 2, 0, 3, 4, 5, 0});
        char want[64];
        // The width 4 is a minimum and counts the minus sign: 7 gives 0007, -1 gives -001, and
        // 10000 keeps its five digits.
        std::snprintf(want, sizeof want, "%04d-01-02 03:04:05", year);
        EXPECT_EQ(fmt(t, "yyyy-MM-dd HH:mm:ss"), want);
        std::snprintf(want, sizeof want, "%04d", year);
        EXPECT_EQ(fmt(t, "yyy"), want);
        EXPECT_EQ(fmt(t, "yyyyyyyy"), want);
        std::snprintf(want, sizeof want, "02.01.%04d", year);
        ::CTime::setFormat(2, 0, 0);
        EXPECT_EQ(fmt(t, "dd.MM.yyyy"), want);
        ::CTime::setFormat(0, 1, 0);
        // The remainder takes the sign of the year, and the last two characters are expected: 2015
        // gives 15, -999 gives "-99" and then 99, and -1 gives "-1" itself.
        std::snprintf(want, sizeof want, "%02d", year % 100);
        const std::string two = want;
        EXPECT_EQ(fmt(t, "yy"), two.substr(two.size() - 2));
    }
    EXPECT_EQ(fmt(::CTime(SystemTime{10000, 1, 1, 0, 0, 0, 0, 0}), "yyyy-MM-dd"), "10000-01-01");
    // A short run that takes the whole year keeps four characters per letter.
    const ::CTime far(SystemTime{INT_MIN, 1, 1, 0, 0, 0, 0, 0});
    // INT_MIN prints as 11 characters. Three letters have room for 12 and show it whole; one
    // letter keeps the last four, 3648, and two letters the last eight, 47483648. The year 2015
    // fits the room of one letter.
    EXPECT_EQ(fmt(far, "yyy y"), "-2147483648 3648");
    EXPECT_EQ(fmt(far, "y-yy"), "3648-47483648");
    EXPECT_EQ(fmt(::CTime(SystemTime{2015, 1, 1, 0, 0, 0, 0, 0}), "yyyy-y"), "2015-2015");
}

TEST_F(LegacyTime, FormatKeepsToTheDocumentedRoomForEveryValue) {
    // Four characters per pattern character plus one hold the text for
    // extreme values of every field, whatever the pattern and the setting.
    const ::CTime values[] = {
        ::CTime(SystemTime{INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0}),
        ::CTime(SystemTime{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0}),
        ::CTime(SystemTime{INT_MIN, 12, 31, 0, 23, 59, 59, 0}),
        ::CTime(SystemTime{INT_MAX, 1, 1, 0, 12, 0, 0, 0}),
        ::CTime(SystemTime{-123456, 1000, -7, 0, -2147483647 - 1, 12345, -99, 0}),
    };
    std::vector<std::string> patterns = {"y", "yy", "yyy", "y-y-y", "yyy-y-y", "y y y y y", "yMd", "dMy",
                                         "ytytyt", "yyy-MM-dd HH:mm:ss tt", "d/M/y h:m:s t", "yyyyyyyyyyy"};
    // The fixed seed makes the pattern list the same on each run, so a failing pattern can be
    // reproduced.
    std::mt19937 random(5103);
    const char letters[] = "yyyyMMddHhmst-./ x";
    for (int i = 0; i < 400; ++i) {
        std::string p;
        // The upper bound leaves out the terminator of the letters array. The repeated y makes
        // years, which can print the longest text, more frequent.
        for (int n = 1 + int(random() % 12); n > 0; --n)
            p += letters[random() % (sizeof letters - 1)];
        patterns.push_back(p);
    }
    for (const ::CTime& value : values) {
        for (int order = 0; order < 4; ++order) {
            for (int twelve = 0; twelve < 2; ++twelve) {
                ::CTime::setFormat(order, 1, twelve);
                for (const std::string& p : patterns) {
                    // The room includes the terminator, so the length must stay strictly below it.
                    const size_t room = 4 * p.size() + 1;
                    std::vector<char> buf(room + 16, '#');
                    value.format(buf.data(), p.c_str());
                    ASSERT_LT(std::strlen(buf.data()), room) << "'" << p << "' year " << value.year;
                    // The 16 bytes behind the room reveal a write past the end that strlen would
                    // miss, such as one after the terminator.
                    ASSERT_EQ(std::string(buf.data() + room, 16), std::string(16, '#')) << "'" << p << "'";
                }
            }
        }
    }
}

TEST_F(LegacyTime, ExtremeFieldsConvertWithoutOverflow) {
    // A time before 1970 gives 0, however far before.
    EXPECT_EQ(::CTime(INT_MIN, 1, 1, 0, 0, 0).makeTime(), 0u);
    EXPECT_EQ(::CTime(SystemTime{INT_MIN, 1, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);
    // Subtracting 1900 from this year gives INT_MIN - 1, just outside int, so the conversion to
    // tm_year has to be done in a wider type.
    EXPECT_EQ(::CTime(SystemTime{INT_MIN + 1899, 1, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);
    EXPECT_EQ(::CTime(SystemTime{INT_MIN, INT_MIN, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);
    EXPECT_EQ(::CTime(SystemTime{2015, INT_MIN, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);
    // Month 1 is January 1970 and month 0 December 1969, so month -11 is January 1969.
    EXPECT_EQ(::CTime(SystemTime{1970, -11, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);

    // Months carry into the year as the system carries them.
    EXPECT_EQ(::CTime(SystemTime{2015, 0, 1, 0, 0, 0, 0, 0}).makeTime(), uint64_t(glibcMakeTm(114, 11, 1)));
    EXPECT_EQ(::CTime(SystemTime{2015, 25, 1, 0, 0, 0, 0, 0}).makeTime(), uint64_t(glibcMakeTm(117, 0, 1)));
    // Counting from January, INT_MAX - 1 months are 178956970 years and 6 months, which ends in
    // July.
    EXPECT_EQ(::CTime(SystemTime{2015, INT_MAX, 1, 0, 0, 0, 0, 0}).makeTime(),
              uint64_t(glibcMakeTm(115 + (INT_MAX - 1) / 12, (INT_MAX - 1) % 12, 1)));
    EXPECT_EQ(::CTime(SystemTime{INT_MAX, 1, 1, 0, 0, 0, 0, 0}).makeTime(),
              uint64_t(glibcMakeTm(INT_MAX - 1900, 0, 1)));
    // Month 13 leads to the year INT_MAX + 1. That is no int as a calendar year but still fits
    // tm_year, which counts from 1900, so makeTime succeeds.
    EXPECT_EQ(::CTime(SystemTime{INT_MAX, 13, 1, 0, 0, 0, 0, 0}).makeTime(),
              uint64_t(glibcMakeTm(INT_MAX - 1899, 0, 1)));
    // A year too far from 1900 for the system's record fails: 0.
    EXPECT_EQ(::CTime(SystemTime{INT_MAX, INT_MAX, 1, 0, 0, 0, 0, 0}).makeTime(), 0u);
    // Extreme days, hours, minutes and seconds are the system's to refuse.
    EXPECT_EQ(::CTime(SystemTime{INT_MAX, INT_MAX, INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX, 0}).makeTime(), 0u);
    const int64_t far = glibcMakeTm(115, 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    // The expectation is whatever mktime makes of these values; a negative result, which includes
    // its failure value -1, must come out as 0.
    EXPECT_EQ(::CTime(SystemTime{2015, 1, INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX, 0}).makeTime(),
              uint64_t(far < 0 ? 0 : far));

    // The zones lie ahead of UTC, at UTC and behind it, so the limits are approached with offsets
    // of both signs.
    for (const char* zone : {kZone, "UTC0", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(zone);
        setZone(zone);
        // The last second of the year INT_MAX converts both ways.
        const int64_t last = glibcMakeTm(INT_MAX - 1900, 11, 31) + 86399;
        const ::CTime t(static_cast<uint64_t>(last));
        tm l;
        const time_t seconds = static_cast<time_t>(last);
        ASSERT_NE(localtime_r(&seconds, &l), nullptr);
        expectFields(t, INT_MAX, 12, 31, l.tm_hour, l.tm_min, l.tm_sec);
        EXPECT_EQ(t.makeTime(), uint64_t(last));
        // One year further has no int year: the value stays as it was.
        const ::CTime beyond(static_cast<uint64_t>(67768036191676799));
        // The conversion fails on a new object, whose fields then read as zeros.
        expectFields(beyond, 0, 0, 0, 0, 0, 0);
        ::CTime kept(SystemTime{2015, 7, 30, 4, 8, 5, 9, 0});
        kept.breakTime(67768036191676799u);
        // This is the second right after last, the first one whose year does not fit an int. A
        // failed breakTime must leave all of the old fields, not a partly written mixture.
        kept.breakTime(uint64_t(glibcMakeTm(INT_MAX - 1899, 0, 1)));
        expectFields(kept, 2015, 7, 30, 8, 5, 9);
        // The six-field constructor leaves fields it cannot normalise.
        expectFields(::CTime(INT_MAX, 13, 1, 0, 0, 0), INT_MAX, 13, 1, 0, 0, 0);
        // and makes a time before 1970 the local time of 0.
        const ::CTime early(INT_MIN, 1, 1, 0, 0, 0);
        EXPECT_EQ(early.makeTime(), 0u);
        // Second 0 is in 1970 for the first two zones, but in New York's rules it is still the
        // evening of 31 December 1969.
        EXPECT_LE(early.year, 1970);
    }
}

namespace {
void fixedNow(Olvex::Platform::CalendarFields& f) { f = {2015, 7, 30, 4, 14, 5, 9, 0}; }
} // namespace

TEST_F(LegacyTime, Forwarders) {
    // The source is replaced for one reading and put back before the checks, so later code reads
    // the real calendar again.
    const Detail::CalendarSource previous = Detail::setLocalTimeSource(&fixedNow);
    const ::CTime now = ::CTime::getCurrentTime();
    Detail::setLocalTimeSource(previous);
    expectFields(now, 2015, 7, 30, 14, 5, 9);
    EXPECT_EQ(now.wday, 4);

    // Installing the fake again returns the setter that was active. If that was not the fake,
    // ASSERT ends the test before setCurrentTime could change the machine's clock.
    ASSERT_EQ(Detail::setLocalTimeSetter(&fakeSetter), &fakeSetter);
    g_set.clear();
    ::CTime::setCurrentTime(::CTime(2015, 7, 30, 14, 5, 9), 0);
    ::CTime::setCurrentTime(::CTime(1999, 12, 31, 0, 0, 0), 0);
    ::CTime::setCurrentTime(::CTime(2040, 1, 1, 0, 0, 0), 0);
    // ASSERT rather than EXPECT, because the lines below index three entries.
    ASSERT_EQ(g_set.size(), 3u);
    EXPECT_EQ(g_set[0].year, 2015);
    EXPECT_EQ(g_set[0].hour, 14);
    EXPECT_EQ(g_set[1].year, 2000);  // clamped to the minimum
    // 2040 lies past maxTime and is replaced by it, 1 January 2038.
    EXPECT_EQ(g_set[2].year, 2038);
    EXPECT_EQ(g_set[2].month, 1);
    EXPECT_EQ(g_realSetter, &Olvex::Platform::setLocalTime);

    const uint64_t m0 = ::CTime::getCurrentMilliSecond();
    // The legacy reading is taken first, so the current interface may show the same millisecond or
    // a later one, but no earlier one.
    EXPECT_GE(Sorvo::CTime::getCurrentMilliSecond(), m0);
    const uint64_t u0 = ::CTime::getCurrentMicroSecond();
    ::CTime::sleep(20);
    // Asks for 15 ms after a sleep of 20, which leaves room for rounding and timer granularity;
    // there is no upper bound, as a busy machine may wake the thread late.
    EXPECT_GE(::CTime::getCurrentMicroSecond() - u0, 15000u);
    EXPECT_GE(::CTime::getCurrentMilliSecond(), m0 + 15);
}

namespace {
uint64_t g_counter = 0;
uint64_t fakeCounter() { return g_counter; }
} // namespace

TEST(LegacyTimeRecorder, PrintsEachInterval) {
    const Detail::CounterSource previous = Detail::setMonotonicSource(&fakeCounter);
    // Starts one second beyond the real counter, so the faked time does not fall behind readings
    // taken before the swap.
    const uint64_t base = Olvex::Platform::monotonicCounter() + 1000000000u;
    std::vector<uint64_t> readings;
    // The counter stands still between the two calls, so the reading stored here and the one the
    // recorder takes in mark agree. Expected intervals are then differences of converted readings.
    auto markAt = [&](CTimeRecorder& r, const char* tag, uint64_t ns) {
        g_counter = base + ns;
        readings.push_back(::CTime::getCurrentMicroSecond());
        r.mark(tag);
    };
    // An interval carries the tag of the mark that opens it and runs to the next mark, or to the
    // closing one.
    auto line = [](const char* name, const char* tag, uint64_t d) {
        return std::string(name) + "-" + tag + " : " + std::to_string(d) + " us\n";
    };

    CTimeRecorder rec("rec");
    markAt(rec, "open", 0);
    markAt(rec, "read", 1500000);
    markAt(rec, "parse", 1520000);
    g_counter = base + 4000000;
    readings.push_back(::CTime::getCurrentMicroSecond());
    testing::internal::CaptureStdout();
    // print takes the closing reading itself, so three marks give three lines: 1500, 20 and 2480
    // us for the offsets used here.
    rec.print(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line("rec", "open", readings[1] - readings[0]) + line("rec", "read", readings[2] - readings[1]) +
                  line("rec", "parse", readings[3] - readings[2]));

    // Under the threshold nothing is printed.
    CTimeRecorder quick("quick");
    // The list is shared by all three recorders and must be emptied, or the indexes below would
    // refer to the previous one.
    readings.clear();
    markAt(quick, "a", 0);
    markAt(quick, "b", 10000);
    testing::internal::CaptureStdout();
    quick.print(1000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A full recorder drops marks but keeps room for the closing one.
    CTimeRecorder small("small", 3);
    readings.clear();
    markAt(small, "a", 0);
    markAt(small, "b", 2000000);
    markAt(small, "c", 3000000);  // dropped
    // The dropped mark's reading is removed so that readings[2] is the closing one. The interval
    // of "b" then runs from 2 ms to 5 ms, 3000 us, straight past the dropped "c".
    readings.pop_back();
    g_counter = base + 5000000;
    readings.push_back(::CTime::getCurrentMicroSecond());
    testing::internal::CaptureStdout();
    small.print(0);
    // The count includes the closing mark: "a", "b" and the end fill the capacity of 3.
    EXPECT_EQ(small.count(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line("small", "a", readings[1] - readings[0]) + line("small", "b", readings[2] - readings[1]));
    Detail::setMonotonicSource(previous);
}

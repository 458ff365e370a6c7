// CTime as text: the format setting, format() against strftime, parse().
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/ThreadId.h"
#include "Sorvo/LogInternal.h"
#include "Sorvo/TimeInternal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using Olvex::Sorvo::CTime;
using Olvex::Sorvo::PrintOptions;
using Olvex::Sorvo::String;
using Olvex::Sorvo::TFunction1;
namespace Sorvo = Olvex::Sorvo;

namespace {

// Filled by printer() and read by the tests. printer() is a plain function with no state of its
// own, so the text has to live at namespace scope. A test that compares it with "" shows that no
// line was logged since SetUp() cleared it.
std::string g_log;
void printer(const char* text) { g_log += text; }

// Every test starts from the initial setting and leaves it so; log lines go
// to a printer, without the time stamp.
class TimeText : public testing::Test {
protected:
    void SetUp() override {
        CTime::setFormatString("yyyy-MM-dd HH:mm:ss");
        PrintOptions o{};
        o.hideTime = 1;
        Sorvo::setPrintOptions(o);
        Sorvo::Detail::resetLogLine();
        Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
        // Cleared after the printer is installed, so that whatever a test finds here was logged
        // during that test.
        g_log.clear();
    }
    // The printer, the print options and the format setting are shared by the whole process. They
    // are put back here because the next test, which may not use this fixture, would otherwise
    // inherit them.
    void TearDown() override {
        Sorvo::setLogPrinter(TFunction1<void, char const*>());
        Sorvo::setPrintOptions(PrintOptions{});
        Sorvo::Detail::resetLogLine();
        CTime::setFormatString("yyyy-MM-dd HH:mm:ss");
    }
};

// Sizes the buffer by the rule that a pattern character yields at most four characters of text:
// "yyyy-MM-dd" has 10 characters and gets 41 bytes, the last for the terminator.
// FormatStaysInBounds checks that rule. The pattern must not be null, since strlen reads it.
std::string fmt(const CTime& t, const char* pattern, int flags) {
    std::vector<char> buf(4 * std::strlen(pattern) + 1, '#');
    t.format(buf.data(), pattern, flags);
    return buf.data();
}

CTime at(int y, int mo, int d, int h, int mi, int s) { return CTime(y, mo, d, h, mi, s); }

// Builds the complete expected log line, including the address of the object and the id of the
// calling thread. A match therefore proves that the line came from this very object, and the parse
// must run on the thread that calls this helper.
std::string errorLine(const CTime* t, int line, const char* text) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "error [%s:%d] this:%p tid:%d, %s\n", "Src/Sorvo3/Time", line,
                  static_cast<const void*>(t), static_cast<int>(Olvex::Platform::currentThreadId()), text);
    return buf;
}

const char kNotEnough[] = "CTime parser input information is not enough.";
const char kHourFormat[] = "CTime parser input hour format is not accord with real value format.";
const char kUnclear[] = "12 hours time point is unclear.";

} // namespace

TEST_F(TimeText, InitialSetting) {
    EXPECT_EQ(std::string(CTime::getFormat().c_str()), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(CTime::getSeparator(), '-');
    EXPECT_EQ(CTime::getDateFormat(), CTime::dateFormatYMD);
    EXPECT_FALSE(CTime::get12Hour());
}

TEST_F(TimeText, DerivedSetting) {
    // The separator is the first one found ("yyyy.MM-dd" gives '.'), and the order follows from
    // the leading date letters, even when a part is absent: "MM-dd" counts as month first and
    // "dd.MM" as day first. A single h is enough for the 12-hour mode.
    struct Case {
        const char* pattern;
        char separator;
        CTime::DateFormat order;
        bool twelve;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", '-', CTime::dateFormatYMD, false},
        {"MM-dd", '-', CTime::dateFormatMDY, false},
        {"yyyy.MM-dd", '.', CTime::dateFormatYMD, false},
        {"dd/MM/yyyy hh:mm tt", '/', CTime::dateFormatDMY, true},
        {"MM/dd/yyyy", '/', CTime::dateFormatMDY, false},
        {"dd.MM", '.', CTime::dateFormatDMY, false},
        {"yyyy/MM", '/', CTime::dateFormatYMD, false},
        {"yyyy-MM-dd h", '-', CTime::dateFormatYMD, true},
    };
    // The setting is not reset between rows, so each row must replace everything derived from the
    // row before. After "dd/MM/yyyy hh:mm tt", for example, "MM/dd/yyyy" has to switch the 12-hour
    // mode off again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CTime::setFormatString(c.pattern);
        EXPECT_EQ(std::string(CTime::getFormat().c_str()), c.pattern);
        EXPECT_EQ(CTime::getSeparator(), c.separator);
        EXPECT_EQ(CTime::getDateFormat(), c.order);
        EXPECT_EQ(CTime::get12Hour(), c.twelve);
    }
    // setFormat takes the string type; a long pattern is kept whole.
    const String longPattern("dd.MM.yyyy HH:mm:ss and then some more text");
    CTime::setFormat(longPattern);
    EXPECT_EQ(CTime::getFormat(), longPattern);
    EXPECT_EQ(CTime::getDateFormat(), CTime::dateFormatDMY);
}

// Each failing call runs in a child process, so the format setting of this process stays as it
// was. The expected texts contain the number in parentheses as well, so a change of that number in
// the message breaks these checks.
TEST(TimeTextDeath, UnusablePatternsAreBrokenPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CTime::setFormatString("HH:mm:ss"),
                 "assertion \\(0\\) failed in .*setFormatString.*: Src/Sorvo3/Time\\(575\\)");
    EXPECT_DEATH(CTime::setFormatString(nullptr), "Src/Sorvo3/Time\\(575\\)");
    // Year, day, month is none of the three supported orders, and in "yyyy-HH" no month follows
    // the year. Both end in the same assertion, which is a different one from that for a pattern
    // without date letters.
    EXPECT_DEATH(CTime::setFormatString("yyyy-dd-MM"),
                 "assertion \\(0\\) failed in .*setFormatString.*: Src/Sorvo3/Time\\(599\\)");
    EXPECT_DEATH(CTime::setFormatString("yyyy-HH"), "Src/Sorvo3/Time\\(599\\)");
    const CTime t(2015, 7, 30, 8, 5, 9);
    EXPECT_DEATH(t.format(nullptr, "yyyy", 0),
                 "assertion \\(buf\\) failed in .*format.*: Src/Sorvo3/Time\\(740\\)");
    char buf[64];
    // Here the order is taken from the pattern, so an order that is not supported breaks a
    // precondition of format() too.
    EXPECT_DEATH(t.format(buf, "dd-yyyy-MM", CTime::formatPatternOrder),
                 "assertion \\(0\\) failed in .*format.*: Src/Sorvo3/Time\\(837\\)");
}

// Patterns that have a strftime counterpart, with flags 7 (everything from
// the pattern), on days and hours spread over 1970..2037.
TEST_F(TimeText, FormatAgainstStrftime) {
    struct Pair {
        const char* ours;
        const char* theirs;
    } pairs[] = {
        {"yyyy-MM-dd HH:mm:ss", "%Y-%m-%d %H:%M:%S"},
        {"dd.MM.yyyy", "%d.%m.%Y"},
        {"MM/dd/yy hh:mm:ss tt", "%m/%d/%y %I:%M:%S %p"},
        {"M/d/yyyy H:m:s", "%-m/%-d/%Y %-H:%-M:%-S"},
        {"h:mm tt", "%-I:%M %p"},
        {"yyyyMMddHHmmss", "%Y%m%d%H%M%S"},
        {"[yy] MM/dd", "[%y] %m/%d"},
        {"HH:mm", "%H:%M"},
    };
    int checked = 0;
    // The step of 616033 seconds is no whole number of days, so the time of day and the weekday
    // move along with the date. The loop makes 3484 rounds, which with eight pairs gives 27872
    // comparisons.
    for (int64_t s = 0; s < 2145916800; s += 7 * 86400 + 3 * 3600 + 7 * 60 + 13) {
        const time_t seconds = static_cast<time_t>(s);
        tm g;
        ASSERT_NE(gmtime_r(&seconds, &g), nullptr);
        // tm counts years from 1900 and months from 0. Building the value from its fields keeps
        // the time zone bias out of the comparison.
        const CTime t(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
        for (const Pair& p : pairs) {
            char expected[128];
            std::strftime(expected, sizeof expected, p.theirs, &g);
            ASSERT_EQ(fmt(t, p.ours, 7), expected) << p.ours << " at " << s;
            ++checked;
        }
    }
    // Guards against a loop that ends early or never runs, which would otherwise pass without
    // having compared anything.
    EXPECT_GT(checked, 10000);
}

// A flag bit takes one property from the pattern instead of the setting: 1 the separator, 2 the
// order of the date, 4 the choice between 12 and 24 hours. Under "dd.MM.yyyy", the pattern
// "yyyy-MM-dd" gives "30.07.2015" with no bits, and "2015.07.30" with bit 2, which changes the
// order but keeps the dot of the setting.
TEST_F(TimeText, FormatBySetting) {
    const CTime t(2015, 7, 30, 8, 5, 9);
    const CTime pm(2015, 7, 30, 14, 5, 0);
    const CTime midnight(2015, 7, 30, 0, 5, 0);
    EXPECT_EQ(fmt(t, "yyyy-MM-dd HH:mm:ss", 0), "2015-07-30 08:05:09");
    EXPECT_EQ(fmt(t, "dd.MM.yyyy", 0), "2015-07-30");  // the order and separator of the setting
    EXPECT_EQ(fmt(t, "dd.MM.yyyy", 3), "30.07.2015");
    EXPECT_EQ(fmt(t, "MM-dd", 0), "07-30");            // the empty year part squeezed out
    EXPECT_EQ(fmt(t, "yy-y", 0), "2015-2015");         // three y: both runs four digits
    EXPECT_EQ(fmt(t, "y", 0), "15");
    EXPECT_EQ(fmt(t, "M-d", 0), "7-30");
    EXPECT_EQ(fmt(pm, "M/d/yy h:mm tt", 7), "7/30/15 2:05 PM");
    EXPECT_EQ(fmt(midnight, "M/d/yy h:mm tt", 7), "7/30/15 12:05 AM");
    EXPECT_EQ(fmt(pm, "HH:mm tt", 0), "14:05");        // 24-hour: blanks before t removed
    EXPECT_EQ(fmt(pm, "HH:mm  tt|t", 0), "14:05|");
    EXPECT_EQ(fmt(pm, "hh:mm tt", 0), "14:05");        // the set mode decides without bit 4
    EXPECT_EQ(fmt(pm, "HH:mm tt", 4), "14:05");
    // Noon is written as 12 and not as 0. The h in the pattern together with bit 4 selects the
    // 12-hour clock although the setting is 24-hour.
    EXPECT_EQ(fmt(CTime(2015, 7, 30, 12, 0, 0), "h tt", 4), "12 PM");
    EXPECT_EQ(fmt(t, "", 0), "");
    char empty[4] = "xyz";  // a null pattern writes the empty text
    // Called directly because fmt() cannot take a null pattern. The old content "xyz" makes sure
    // that the terminator is really written.
    t.format(empty, nullptr, 0);
    EXPECT_STREQ(empty, "");

    CTime::setFormatString("yyyy/MM/dd HH:mm:ss");
    EXPECT_EQ(fmt(t, "yyyy-MM-dd", 0), "2015/07/30");
    EXPECT_EQ(fmt(t, "yyyy-MM-dd", 1), "2015-07-30");

    CTime::setFormatString("MM/dd/yyyy hh:mm:ss tt");
    EXPECT_EQ(fmt(t, "yyyy-MM-dd hh:mm:ss tt", 0), "07/30/2015 08:05:09 AM");
    EXPECT_EQ(fmt(pm, "HH:mm t", 0), "02:05 PM");      // the set 12-hour mode
    EXPECT_EQ(fmt(pm, "HH:mm tt", 4), "14:05");        // bit 4: no h in the pattern

    CTime::setFormatString("dd.MM.yyyy");
    EXPECT_EQ(fmt(t, "yyyy-MM-dd", 0), "30.07.2015");
    EXPECT_EQ(fmt(t, "yyyy-MM-dd", 2), "2015.07.30");
}

// Patterns with a single kind of date letter give that field under every
// order, and a pattern without date letters formats under bit 2.
TEST_F(TimeText, FormatSingleDateField) {
    const CTime t(2015, 7, 30, 14, 5, 9);
    for (const char* setting : {"yyyy-MM-dd", "MM/dd/yyyy", "dd.MM.yyyy"}) {
        SCOPED_TRACE(setting);
        CTime::setFormatString(setting);
        EXPECT_EQ(fmt(t, "dd", 1), "30");
        EXPECT_EQ(fmt(t, "yyyy", 1), "2015");
        EXPECT_EQ(fmt(t, "MM", 1), "07");
        // Bit 2 asks for the order of the pattern, and a year alone must be accepted here,
        // although setFormatString() refuses "yyyy-HH".
        EXPECT_EQ(fmt(t, "yyyy", 3), "2015");
        EXPECT_EQ(fmt(t, "hh:mm tt", 7), "02:05 PM");
        EXPECT_EQ(fmt(t, "HH:mm:ss", 7), "14:05:09");
    }
}

// Fields outside the normal ranges still give one character per digit, so
// the text stays within four characters per pattern character.
TEST_F(TimeText, FormatStaysInBounds) {
    // The fields are written directly because the constructor with six arguments would clamp them
    // into range.
    CTime odd;
    odd.year = 123456;
    odd.month = -7;
    odd.day = 99;
    odd.hour = 250;
    odd.minute = -1;
    odd.second = 1000;
    const char* patterns[] = {"y", "yyy", "M", "d", "h", "H", "m", "s", "t", "y-M-d h:m:s t",
                              "dd.MM.yyyy yy", "hhhhmmss"};
    for (const char* p : patterns) {
        for (int flags : {0, 1, 4, 5}) {
            std::vector<char> buf(4 * std::strlen(p) + 8, '#');
            odd.format(buf.data(), p, flags);
            EXPECT_LE(std::strlen(buf.data()), 4 * std::strlen(p)) << p;
            // For "y" the text may fill indexes 0 to 3 and the terminator index 4, so index 5 must
            // still hold the filler. The buffer is longer than the bound, which keeps an overrun
            // inside it and lets this check see it.
            EXPECT_EQ(buf[4 * std::strlen(p) + 1], '#') << p;
        }
    }
}

TEST_F(TimeText, ParseRoundTrips) {
    const char* patterns[] = {"yyyy-MM-dd HH:mm:ss", "MM/dd/yyyy hh:mm:ss tt", "dd.MM.yyyy H:m:s"};
    for (int64_t s = 0; s < 2145916800; s += 11 * 86400 + 5 * 3600 + 17 * 60 + 29) {
        const time_t seconds = static_cast<time_t>(s);
        tm g;
        ASSERT_NE(gmtime_r(&seconds, &g), nullptr);
        const CTime t(g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
        for (const char* p : patterns) {
            // Flags 7 make the text follow the pattern alone, so all three patterns can be read
            // back under the one setting of the fixture.
            const std::string text = fmt(t, p, 7);
            // Starts from an unrelated date, so that a field which parse() failed to write would
            // show up in the comparison.
            CTime back(2001, 2, 3, 4, 5, 6);
            ASSERT_TRUE(back.parse(text.c_str(), p, 0)) << text;
            ASSERT_EQ(back, t) << text;
            // The comparison operators ignore the weekday, so it needs a check of its own.
            ASSERT_EQ(back.wday, g.tm_wday) << text;
        }
    }
    EXPECT_EQ(g_log, "");
}

TEST_F(TimeText, ParseCases) {
    CTime t(2001, 2, 3, 4, 5, 6);
    EXPECT_TRUE(t.parse("2015-07-30 14:05:09", "yyyy-MM-dd HH:mm:ss", 0));
    EXPECT_EQ(t, at(2015, 7, 30, 14, 5, 9));
    EXPECT_EQ(t.wday, 4);

    // On the 12-hour clock PM adds 12 except at 12 itself, and 12 AM becomes 0: 02 PM gives 14, 12
    // PM stays 12, 12 AM gives 0 and 11 AM stays 11.
    struct Case {
        const char* text;
        const char* pattern;
        int hour;
    } twelve[] = {
        {"07/30/2015 02:05:09 PM", "MM/dd/yyyy hh:mm:ss tt", 14},
        {"07/30/2015 12:05:09 AM", "MM/dd/yyyy hh:mm:ss tt", 0},
        {"07/30/2015 12:05:09 PM", "MM/dd/yyyy hh:mm:ss tt", 12},
        {"07/30/2015 11:05:09 AM", "MM/dd/yyyy hh:mm:ss tt", 11},
        {"07/30/2015 01:05:09 (xPMx)", "MM/dd/yyyy hh:mm:ss", 13},  // PM anywhere, t not needed
    };
    for (const Case& c : twelve) {
        SCOPED_TRACE(c.text);
        CTime v;
        EXPECT_TRUE(v.parse(c.text, c.pattern, 0));
        EXPECT_EQ(v.year, 2015);
        EXPECT_EQ(v.month, 7);
        EXPECT_EQ(v.day, 30);
        EXPECT_EQ(v.hour, c.hour);
    }

    // Day first, then the leading-blank case: the first number reads 0.
    EXPECT_TRUE(t.parse("30.07.2015 08:05:09", "dd.MM.yyyy HH:mm:ss", 0));
    EXPECT_EQ(t, at(2015, 7, 30, 8, 5, 9));
    // The extra 0 moves every number on by one field. Year 0 is clamped to 1970, month 2015 to 12,
    // the day is 7, and hour 30 lies past the end of the day, which sets the whole clock to
    // 23:59:59.
    EXPECT_TRUE(t.parse(" 2015-07-30 14:05:09", "yyyy-MM-dd HH:mm:ss", 0));
    EXPECT_EQ(t, at(1970, 12, 7, 23, 59, 59));

    // Without date letters the date stays; the clock is set.
    CTime keep(2012, 2, 29, 1, 2, 3);
    // Numbers are assigned by position. The first three belong to the date even when the pattern
    // has no date letters, so placeholders must stand before the clock.
    EXPECT_TRUE(keep.parse("0 0 0 17:45:30", "HH:mm:ss", 0));
    EXPECT_EQ(keep, at(2012, 2, 29, 17, 45, 30));

    // A number too long for 32 bits is taken as the largest and clamped.
    EXPECT_TRUE(t.parse("99999999999999-7-30 1:2:3", "yyyy-MM-dd HH:mm:ss", 0));
    EXPECT_EQ(t, at(2038, 7, 30, 1, 2, 3));
    EXPECT_TRUE(t.parse("2015-7-30 1:2:99999999999999999999", "yyyy-MM-dd HH:mm:ss", 0));
    EXPECT_EQ(t, at(2015, 7, 30, 1, 2, 59));
    // Clamping counts as success and logs nothing.
    EXPECT_EQ(g_log, "");
}

TEST_F(TimeText, ParseFailures) {
    // Six numbers are required, an hour above 12 does not go with PM, and a 12-hour pattern needs
    // AM or PM in capitals. The line number belongs to the expected log text.
    struct Case {
        const char* text;
        const char* pattern;
        int line;
        const char* message;
    } cases[] = {
        {"07/30/2015 13:05:09 PM", "MM/dd/yyyy hh:mm:ss tt", 1055, kHourFormat},
        {"07/30/2015 02:05:09", "MM/dd/yyyy hh:mm:ss", 1076, kUnclear},
        {"07/30/2015 02:05:09 pm", "MM/dd/yyyy hh:mm:ss tt", 1076, kUnclear},
        {"2015-07-30 14:05", "yyyy-MM-dd HH:mm:ss", 1049, kNotEnough},
        {"", "yyyy-MM-dd HH:mm:ss", 1049, kNotEnough},
        {nullptr, "yyyy-MM-dd HH:mm:ss", 1049, kNotEnough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Cleared for each row, because the check below compares the whole log with a single line.
        g_log.clear();
        CTime t(2001, 2, 3, 4, 5, 6);
        t.reserved = 77;
        EXPECT_FALSE(t.parse(c.text, c.pattern, 0));
        EXPECT_EQ(g_log, errorLine(&t, c.line, c.message));
        // A failed parse does not keep the old value: the six date and clock fields become 0, so a
        // caller that still needs them must save them first.
        EXPECT_EQ(t.year, 0);
        EXPECT_EQ(t.month, 0);
        EXPECT_EQ(t.day, 0);
        EXPECT_EQ(t.hour, 0);
        EXPECT_EQ(t.minute, 0);
        EXPECT_EQ(t.second, 0);
        EXPECT_EQ(t.wday, 6);  // wday and the reserved field stay
        EXPECT_EQ(t.reserved, 77);
    }
    // A null pattern reads the clock and keeps the date.
    CTime t(2015, 7, 30, 0, 0, 0);
    EXPECT_TRUE(t.parse("1 2 3 4 5 6", nullptr, 0));
    EXPECT_EQ(t, at(2015, 7, 30, 4, 5, 6));
}

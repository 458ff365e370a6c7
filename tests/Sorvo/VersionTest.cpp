// CVersion: building a record from its texts, the banner, copies, and the
// application date.
// test-link: shared
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"
#include "Zarorove/Sorvo/Version.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using Olvex::Sorvo::CTime;
using Olvex::Sorvo::CVersion;
using Olvex::Sorvo::SystemTime;

namespace {

/// Every log line at every level, bare: no time, level word or colour.
using LogCapture = TestCommon::BareLogCapture;

TEST(Version, BannerOfARecord) {
    CVersion version("demo", 1, 2, 3, "$Revision: 4567 $", "Jul 30 2015");
    EXPECT_STREQ("demo", version.name);
    EXPECT_EQ(1, version.major);
    EXPECT_EQ(2, version.minor);
    EXPECT_EQ(3, version.revision);
    EXPECT_EQ(4567, version.svnRevision);
    EXPECT_EQ(2015, version.date.year);
    EXPECT_EQ(7, version.date.month);
    EXPECT_EQ(30, version.date.day);
    LogCapture capture;
    version.print();
    EXPECT_EQ("[*] demo 1.2.3.4567 Built in 2015/ 7/30 [*]\n", LogCapture::text());

    // The banner is an info line: filtered out at the default level.
    Olvex::Sorvo::setPrintLogLevel(3);
    LogCapture::clear();
    version.print();
    EXPECT_EQ("", LogCapture::text());
}

// The revision number against the C library reading the same text the same
// way: a leading digit takes the integer conversion, anything else the scan
// past a run of '$', letters and ':'.
TEST(Version, RevisionTexts) {
    const char* texts[] = {"$Revision: 1234 $", "4567M", "", "abc", "Rev:  77", "$$: 5", "  12", "x-5",
                           "0", "12 34", "$Rev$", "Revision:12a", "9abc", "$Id: file.cpp 12 $"};
    for (const char* text : texts) {
        int expected = 0;
        if (std::isdigit(static_cast<unsigned char>(text[0])))
            expected = std::atoi(text);
        else
            std::sscanf(text, "%*[$a-zA-Z:]%d", &expected);
        CVersion version("r", 0, 0, 0, text, "Jan 1 2000");
        EXPECT_EQ(expected, version.svnRevision) << "«" << text << "»";
    }
    EXPECT_EQ(4567, CVersion("r", 0, 0, 0, "4567M", "Jan 1 2000").svnRevision);
    EXPECT_EQ(1234, CVersion("r", 0, 0, 0, "$Revision: 1234 $", "Jan 1 2000").svnRevision);
    EXPECT_EQ(0, CVersion("r", 0, 0, 0, "", "Jan 1 2000").svnRevision);
    // Held at the limits of int rather than wrapped.
    EXPECT_EQ(2147483647, CVersion("r", 0, 0, 0, "99999999999", "Jan 1 2000").svnRevision);
}

TEST(Version, DateTexts) {
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        std::string text = std::string(months[i]) + " " + std::to_string(i + 1) + " " + std::to_string(2001 + i);
        CVersion version("d", 0, 0, 0, "1", text.c_str());
        EXPECT_EQ(i + 1, version.date.month) << text;
        EXPECT_EQ(i + 1, version.date.day) << text;
        EXPECT_EQ(2001 + i, version.date.year) << text;
    }
    struct Case {
        const char* text;
        int month, day, year;
    } cases[] = {
        {"Foo 30 2015", 13, 30, 2015}, // unknown month
        {"jul 30 2015", 13, 30, 2015}, // case-sensitive
        {"Dec  5 2016", 12, 5, 2016},  // the compiler pads one-digit days
        {"Jul", 7, 0, 0},              // no numbers: day and year stay 0
        {"Jul 30", 7, 30, 0},
        {"Jul 30,2015", 7, 30, 0},
        {"Ju", 13, 0, 0}, // shorter than a month name
        {"", 13, 0, 0},
    };
    for (const Case& c : cases) {
        CVersion version("d", 0, 0, 0, "1", c.text);
        EXPECT_EQ(c.month, version.date.month) << "«" << c.text << "»";
        EXPECT_EQ(c.day, version.date.day) << "«" << c.text << "»";
        EXPECT_EQ(c.year, version.date.year) << "«" << c.text << "»";
        EXPECT_EQ(0, version.date.wday);
        EXPECT_EQ(0, version.date.hour);
        // The C library reads the numbers the same way.
        if (std::strlen(c.text) >= 3) {
            int day = 0, year = 0;
            std::sscanf(c.text + 3, "%d %d", &day, &year);
            EXPECT_EQ(day, version.date.day);
            EXPECT_EQ(year, version.date.year);
        }
    }
}

TEST(Version, NamesAndCopies) {
    const char* forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(40u, std::strlen(forty));
    CVersion longName(forty, 1, 0, 0, "1", "Jan 1 2000");
    EXPECT_EQ(std::string(forty, 31), longName.name);

    CVersion exact("abcdefghijklmnopqrstuvwxyz01234", 1, 0, 0, "1", "Jan 1 2000");
    EXPECT_EQ(31u, std::strlen(exact.name));

    CVersion nulls(nullptr, 4, 5, 6, nullptr, nullptr);
    EXPECT_STREQ("", nulls.name);
    EXPECT_EQ(0, nulls.svnRevision);
    EXPECT_EQ(13, nulls.date.month);

    CVersion copy(longName);
    EXPECT_EQ(0, std::memcmp(&copy, &longName, sizeof(CVersion)));
    CVersion other("other", 9, 8, 7, "$Revision: 42 $", "Mar 3 2003");
    copy = other;
    EXPECT_EQ(0, std::memcmp(&copy, &other, sizeof(CVersion)));
    EXPECT_STREQ("other", copy.name);
    EXPECT_EQ(42, copy.svnRevision);
    EXPECT_EQ(3, copy.date.month);
}

// appDate is process-wide: its two states are checked in order in one test.
TEST(Version, ApplicationDate) {
    const SystemTime saved = CVersion::appDate;
    const SystemTime& before = CVersion::appDate;
    EXPECT_EQ(2000, before.year);
    EXPECT_EQ(1, before.month);
    EXPECT_EQ(1, before.day);
    EXPECT_EQ(6, before.wday);
    EXPECT_EQ(0, before.hour);
    EXPECT_EQ(0, before.minute);
    EXPECT_EQ(0, before.second);
    EXPECT_EQ(0, std::memcmp(&CVersion::appDate, static_cast<const SystemTime*>(&CTime::minTime),
                             sizeof(SystemTime)));

    CVersion::setAppDate("Dec  5 2016");
    EXPECT_EQ(2016, CVersion::appDate.year);
    EXPECT_EQ(12, CVersion::appDate.month);
    EXPECT_EQ(5, CVersion::appDate.day);
    EXPECT_EQ(6, CVersion::appDate.wday); // only the date changes
    EXPECT_EQ(0, CVersion::appDate.hour);
    EXPECT_EQ(0, CVersion::appDate.minute);
    EXPECT_EQ(0, CVersion::appDate.second);

    CVersion::setAppDate("Foo");
    EXPECT_EQ(13, CVersion::appDate.month);
    EXPECT_EQ(5, CVersion::appDate.day); // no numbers: kept
    EXPECT_EQ(2016, CVersion::appDate.year);
    CVersion::appDate = saved;
}

} // namespace

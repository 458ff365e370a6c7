// The previous generation's version record: the library's own "Sorvo2"
// record made at load, the matcher list and the version tests, records built
// from their texts, and the application date.
#include "Legacy/Version.h"

#include "Zarorove/Legacy/Time.h"
#include "Zarorove/Sorvo/Log.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

/// Every log line at every level, bare: no time, level word or colour.
using LogCapture = TestCommon::BareLogCapture;

std::string localChangesLine(const char* name) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "Some [%s] files are not commit to SVN server. It compied wtih local modified files.\n", name);
    return line;
}

// First in this program, before any other record joins the list.
TEST(LegacyVersion, TheLibraryRecordAfterLoad) {
    const std::vector<VersionMatcher>& matchers = getVersionMatchers();
    static bool firstRun = true; // (--gtest_repeat runs it again after other records joined)
    if (firstRun) {
        EXPECT_EQ(1u, matchers.size());
    }
    firstRun = false;
    ASSERT_LE(1u, matchers.size());
    EXPECT_EQ("Sorvo2", matchers[0].name);
    EXPECT_EQ(1, matchers[0].major);
    EXPECT_EQ(0, matchers[0].minor);
    EXPECT_EQ(0, matchers[0].revision);

    EXPECT_STREQ("Sorvo2", sorvo2Version.name);
    EXPECT_EQ(0, sorvo2Version.svnRevision); // "Win32" holds no number
    EXPECT_EQ(2015, sorvo2Version.date.year);
    EXPECT_EQ(7, sorvo2Version.date.month);
    EXPECT_EQ(30, sorvo2Version.date.day);
    EXPECT_EQ(0, sorvo2Version.date.hour);

    LogCapture capture;
    sorvo2Version.print();
    EXPECT_EQ("[*] Sorvo2 1.0.0.0 Built in 2015/ 7/30 [*]\n", LogCapture::text());
    // An info line: nothing at the default level.
    Olvex::Sorvo::setPrintLogLevel(3);
    LogCapture::clear();
    sorvo2Version.print();
    EXPECT_EQ("", LogCapture::text());
}

TEST(LegacyVersion, VersionTestsAgainstTheLibraryRecord) {
    struct Case {
        const char* name;
        int major, minor, revision;
        bool atLeast, equal;
    } const cases[] = {
        {"sorvo2", 1, 0, 0, true, true},    {"SORVO2", 1, 0, 0, true, true},   {"Sorvo2", 1, 0, 1, false, false},
        {"sorvo2", 0, 9, 9, true, false},   {"sorvo2", 1, 1, 0, false, false}, {"sorvo2", 2, 0, 0, false, false},
        {"sorvo2", 0, 99, 99, true, false}, {"sorvo2", 1, 0, -1, true, false}, {"Sorvo", 9, 9, 9, true, true},
        {"sorvo22", 9, 9, 9, true, true},   {"", 0, 0, 0, true, true},         {nullptr, 5, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.major) + "." +
                                  std::to_string(c.minor) + "." + std::to_string(c.revision);
        EXPECT_EQ(c.atLeast, isVersionAtLeast(c.name, c.major, c.minor, c.revision)) << label;
        EXPECT_EQ(c.equal, isVersionEqual(c.name, c.major, c.minor, c.revision)) << label;
    }
}

// Two records of one library (in any case): every one of them decides.
TEST(LegacyVersion, SeveralRecordsOfOneName) {
    const size_t before = getVersionMatchers().size();
    CVersion first("DemoLib", 2, 3, 4, "1", "Jan  1 2020");
    CVersion second("demolib", 2, 5, 0, "2", "Jan  1 2020");
    ASSERT_EQ(before + 2, getVersionMatchers().size());
    EXPECT_EQ("DemoLib", getVersionMatchers()[before].name);
    EXPECT_EQ("demolib", getVersionMatchers()[before + 1].name);

    EXPECT_TRUE(isVersionAtLeast("DEMOLIB", 2, 3, 4));
    EXPECT_TRUE(isVersionAtLeast("DEMOLIB", 1, 9, 9));
    EXPECT_FALSE(isVersionAtLeast("demolib", 2, 4, 0)); // 2.3.4 is lower
    EXPECT_FALSE(isVersionEqual("demolib", 2, 3, 4));   // 2.5.0 disagrees
    EXPECT_FALSE(isVersionEqual("demolib", 2, 5, 0));   // 2.3.4 disagrees
    // The library's own record is untouched by them.
    EXPECT_TRUE(isVersionEqual("sorvo2", 1, 0, 0));
    EXPECT_FALSE(isVersionEqual("sorvo2", 1, 0, 1));
}

TEST(LegacyVersion, MatcherOrderAndAgreement) {
    struct Case {
        VersionMatcher a, b;
        bool less, agree;
    } const cases[] = {
        {{"x", 1, 0, 0}, {"x", 1, 0, 0}, false, true},  {{"x", 1, 0, 0}, {"X", 1, 0, 1}, true, false},
        {{"x", 1, 0, 1}, {"x", 1, 0, 0}, false, false}, {{"x", 1, 9, 9}, {"x", 2, 0, 0}, true, false},
        {{"x", 2, 0, 0}, {"x", 1, 9, 9}, false, false}, {{"x", 1, 2, 0}, {"x", 1, 10, 0}, true, false},
        {{"x", -1, 0, 0}, {"x", 0, 0, 0}, true, false}, {{"x", 1, 0, 0}, {"y", 5, 0, 0}, true, true},
        {{"y", 1, 0, 0}, {"x", 5, 0, 0}, false, true},  {{nullptr, 0, 0, 0}, {"", 0, 0, 0}, false, true},
    };
    for (const Case& c : cases) {
        const std::string label = c.a.name + " " + c.b.name;
        EXPECT_EQ(c.less, c.a < c.b) << label;
        EXPECT_EQ(c.agree, c.a == c.b) << label;
        EXPECT_EQ(!c.agree, c.a != c.b) << label;
    }
    // Copies carry all four fields.
    VersionMatcher m("Lib", 4, 5, 6);
    VersionMatcher copy(m);
    VersionMatcher assigned(nullptr, 0, 0, 0);
    assigned = m;
    for (const VersionMatcher* v : {&copy, &assigned}) {
        EXPECT_EQ("Lib", v->name);
        EXPECT_EQ(4, v->major);
        EXPECT_EQ(5, v->minor);
        EXPECT_EQ(6, v->revision);
    }
    EXPECT_EQ("", VersionMatcher(nullptr, 1, 2, 3).name);
}

// The revision number against the C library reading the same text as the
// record reads it: "%d" after the first ':', else "%d" at the start; 0 when
// it reads none. A text with an 'M' also logs the line about local changes.
TEST(LegacyVersion, RevisionTexts) {
    const char* texts[] = {"$Revision: 123 M $", "Win32", "4567", "4567M", "  12", "", "$Rev$", "$Revision: 77 $",
                           "a:b:7", "x: -5", "M", "Rev:  0099", "$Id: file.cpp 12 $", "12:34", "Modified:8"};
    for (const char* text : texts) {
        int expected = 0;
        const char* colon = std::strchr(text, ':');
        if (std::sscanf(colon ? colon + 1 : text, "%d", &expected) != 1)
            expected = 0;
        LogCapture capture;
        CVersion version("lib", 0, 0, 0, text, "Jan 1 2000");
        EXPECT_EQ(expected, version.svnRevision) << "«" << text << "»";
        EXPECT_EQ(std::strchr(text, 'M') ? localChangesLine("lib") : "", LogCapture::text()) << "«" << text << "»";
    }
}

TEST(LegacyVersion, RecordFields) {
    LogCapture capture;
    CVersion demo("demo", 1, 2, 3, "$Revision: 4567 $", "Jul 30 2015");
    demo.print();
    EXPECT_EQ("[*] demo 1.2.3.4567 Built in 2015/ 7/30 [*]\n", LogCapture::text());

    // The name keeps its first 31 characters; a null name reads as empty.
    const char* forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    CVersion longName(forty, 0, 0, 0, "1", "Jan 1 2000");
    EXPECT_EQ(std::string(forty, 31), longName.name);
    EXPECT_EQ(std::string(forty), getVersionMatchers().back().name); // the matcher keeps all of it
    CVersion noName(nullptr, 0, 0, 0, "1", "Jan 1 2000");
    EXPECT_STREQ("", noName.name);
    EXPECT_EQ("", getVersionMatchers().back().name);

    struct DateCase {
        const char* text;
        int year, month, day;
    } const dates[] = {
        {"Jul 30 2015", 2015, 7, 30}, {"Dec  5 2016", 2016, 12, 5}, {"Jan 1 2000", 2000, 1, 1},
        {"Foo 30 2015", 2015, 13, 30}, {"jul 30 2015", 2015, 13, 30}, {"Feb", 0, 2, 0},
        {"Mar 7", 0, 3, 7},            {"Ja", 0, 13, 0},             {"", 0, 13, 0},
    };
    for (const DateCase& d : dates) {
        CVersion v("d", 0, 0, 0, "1", d.text);
        EXPECT_EQ(d.year, v.date.year) << d.text;
        EXPECT_EQ(d.month, v.date.month) << d.text;
        EXPECT_EQ(d.day, v.date.day) << d.text;
        EXPECT_EQ(0, v.date.wday) << d.text;
        EXPECT_EQ(0, v.date.hour) << d.text;
    }
}

// A record that is not a zero-initialised static object holds no left-over
// bytes where its texts carry no number.
TEST(LegacyVersion, RecordOverDirtyMemory) {
    alignas(CVersion) unsigned char storage[sizeof(CVersion)];
    std::memset(storage, 0xAB, sizeof storage);
    CVersion* v = new (storage) CVersion("dirty", 1, 2, 3, "Win32", "Jan");
    EXPECT_EQ(0, v->svnRevision);
    EXPECT_EQ(1, v->date.month);
    EXPECT_EQ(0, v->date.day);
    EXPECT_EQ(0, v->date.year);
    EXPECT_EQ(0, v->date.reserved);
    EXPECT_EQ('\0', v->name[31]);
    v->~CVersion();
}

TEST(LegacyVersion, ApplicationDate) {
    // A copy of ::CTime::minTime until setAppDate.
    EXPECT_EQ(0, std::memcmp(&CVersion::appDate, static_cast<const SystemTime*>(&CTime::minTime), sizeof(SystemTime)));
    EXPECT_EQ(2000, CVersion::appDate.year);
    EXPECT_EQ(1, CVersion::appDate.month);
    EXPECT_EQ(1, CVersion::appDate.day);
    EXPECT_EQ(6, CVersion::appDate.wday);
    EXPECT_EQ(0, CVersion::appDate.hour + CVersion::appDate.minute + CVersion::appDate.second);

    CVersion::setAppDate("Dec  5 2016");
    EXPECT_EQ(2016, CVersion::appDate.year);
    EXPECT_EQ(12, CVersion::appDate.month);
    EXPECT_EQ(5, CVersion::appDate.day);
    EXPECT_EQ(6, CVersion::appDate.wday); // only the date changes
    EXPECT_EQ(0, CVersion::appDate.hour + CVersion::appDate.minute + CVersion::appDate.second);
    CVersion::setAppDate("Jan  1 2000");
}

} // namespace

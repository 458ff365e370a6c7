// The include-version registry: the library's own record, clashes between
// records, revisions that are not numbers, and the summary report.
#include "Legacy/CheckIncludeVersion.h"

#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "common/Format.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void printToStderr(const char* text) { std::fputs(text, stderr); }

/// Every log line at every level, bare: no time, level word or colour.
using LogCapture = TestCommon::BareLogCapture;

using TestCommon::format;

const char kFile[] = "Src/CheckIncludeVersion";

/// A member-prefixed line of the checker `self`, logged on this thread.
std::string line(const void* self, int number, const std::string& rest) {
    return format("[%s:%d] this:%p tid:%d, ", kFile, number, self, Olvex::Sorvo::CThread::getCurrentThreadID()) +
           rest;
}

/// The same line logged in a death test's child, whose thread id is its own.
std::string childLine(const void* self, int number, const std::string& rest) {
    return format("[%s:%d] this:%p tid:@TID@, ", kFile, number, self) + rest;
}

/// `expected` as a regular expression that matches it literally, any thread
/// id standing for @TID@.
std::string literalPattern(const std::string& expected) {
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 5, "@TID@") == 0) {
            pattern += "[0-9]+";
            i += 4;
            continue;
        }
        if (std::strchr("\\^$.|?*+()[]{}", expected[i]))
            pattern += '\\';
        pattern += expected[i];
    }
    return pattern;
}

// Records like the library's own, with one tree changed.
const IncludeVersionEntry kMemoryNewer[4] = {
    {sorvoIncludeVersionEntries[0].url, "270264"},
    {sorvoIncludeVersionEntries[1].url, "279799"},
    {sorvoIncludeVersionEntries[2].url, "277528"},
    {sorvoIncludeVersionEntries[3].url, "269948"},
};
const IncludeVersionEntry kNotANumber[2] = {
    {"URL: https://svn.example/other/include/Sorvo", "279799"},
    {sorvoIncludeVersionEntries[2].url, "2775a"}, // would also clash
};
const IncludeVersionEntry kEmptyRevision[1] = {{"URL: https://svn.example/other/include/Utils", ""}};
const IncludeVersionEntry kSameAndOther[3] = {
    {sorvoIncludeVersionEntries[1].url, "279799"},               // equal location, equal revision
    {"URL: https://svn.example/other/include/Memory", "1"},      // other location
    {"URL: https://svn.example/other/include/Component", "999"}, // other location
};

TEST(CheckIncludeVersion, TheLibrarysOwnRecordIsRegisteredFirst) {
    CCheckIncludeVersionInter* checker = CCheckIncludeVersionInter::instance();
    ASSERT_EQ(checker, CCheckIncludeVersionInter::instance());
    ASSERT_FALSE(checker->nodes().empty());
    const CCheckIncludeVersionInter::IncludeVersionNode& own = checker->nodes().front();
    EXPECT_STREQ("Sorvo", own.libname);
    ASSERT_EQ(4, own.num);
    EXPECT_EQ(sorvoIncludeVersionEntries, own.versions); // borrowed, not copied
    const char* trees[4] = {"Component", "Sorvo", "Memory", "Utils"};
    const char* revisions[4] = {"270264", "279799", "277527", "269948"};
    for (int i = 0; i < 4; ++i) {
        std::string url = own.versions[i].url;
        EXPECT_EQ(0u, url.find("URL: ")) << url;
        EXPECT_EQ(trees[i], url.substr(url.rfind('/') + 1));
        EXPECT_STREQ(revisions[i], own.versions[i].version);
    }
    EXPECT_TRUE(checker->matchFlag());
    EXPECT_TRUE(checker->selfFlag());
    sorvoIncludeVersion.touch();
}

// The registration's own lines: info only, filtered at the default level.
TEST(CheckIncludeVersion, AGoodRecordLogsOnlyInfoLines) {
    CCheckIncludeVersionInter checker;
    {
        LogCapture quiet(3);
        EXPECT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
        EXPECT_EQ("", LogCapture::text());
    }
    LogCapture capture;
    EXPECT_TRUE(checker.checkIncludeVersion("Again", sorvoIncludeVersionEntries, 4));
    std::string expected = "check include version:Again\n";
    for (const IncludeVersionEntry& entry : sorvoIncludeVersionEntries)
        expected += format("%s %s\n", entry.url, entry.version);
    EXPECT_EQ(expected, LogCapture::text());
    EXPECT_TRUE(checker.matchFlag());
}

TEST(CheckIncludeVersion, ARecordWithAnotherRevisionOfALocationClashes) {
    CCheckIncludeVersionInter checker;
    ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
    LogCapture capture(3);
    EXPECT_FALSE(checker.checkIncludeVersion("Newer", kMemoryNewer, 4));
    const char* url = sorvoIncludeVersionEntries[2].url;
    EXPECT_EQ(line(&checker, 91, "check include version failed\n") +
                  line(&checker, 95, format("Sorvo %s 277527\n", url)) +
                  line(&checker, 96, format("Newer %s 277528\n", url)),
              LogCapture::text());
    EXPECT_EQ(2u, checker.nodes().size()); // kept all the same
    EXPECT_FALSE(checker.matchFlag());
    EXPECT_TRUE(checker.selfFlag());
}

TEST(CheckIncludeVersion, RevisionsThatAreNotNumbersFailWithoutComparing) {
    CCheckIncludeVersionInter checker;
    ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
    {
        LogCapture capture(3);
        EXPECT_FALSE(checker.checkIncludeVersion("Broken", kNotANumber, 2));
        EXPECT_EQ(line(&checker, 143, "Broken version error\n") +
                      line(&checker, 147, format("%s 2775a\n", kNotANumber[1].url)),
                  LogCapture::text()); // no clash lines
    }
    EXPECT_FALSE(checker.selfFlag());
    EXPECT_FALSE(checker.matchFlag());
    {
        LogCapture capture(3);
        EXPECT_FALSE(checker.checkIncludeVersion("Empty", kEmptyRevision, 1));
        EXPECT_EQ(line(&checker, 143, "Empty version error\n") +
                      line(&checker, 147, format("%s \n", kEmptyRevision[0].url)),
                  LogCapture::text());
    }
    EXPECT_EQ(3u, checker.nodes().size());
}

TEST(CheckIncludeVersion, EqualRevisionsAndOtherLocationsDoNotClash) {
    CCheckIncludeVersionInter checker;
    ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
    LogCapture capture(3);
    EXPECT_TRUE(checker.checkIncludeVersion("Other", kSameAndOther, 3));
    EXPECT_TRUE(checker.checkIncludeVersion("Nothing", nullptr, 0));
    EXPECT_EQ("", LogCapture::text());
    EXPECT_TRUE(checker.matchFlag());
}

TEST(CheckIncludeVersion, IsNumber) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {{"0", true},   {"270264", true}, {"", false},   {nullptr, false}, {"12a", false},
                 {" 12", false}, {"-1", false},    {"+1", false}, {"1.2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.number, CCheckIncludeVersionInter::isNumber(c.text)) << (c.text ? c.text : "(null)");
}

// A record object whose registration fails says so and the process goes on.
TEST(CheckIncludeVersion, ARecordObjectLogsAFailedRegistration) {
    CCheckIncludeVersionInter* checker = CCheckIncludeVersionInter::instance();
    size_t before = checker->nodes().size();
    LogCapture capture(3);
    CCheckIncludeVersion record("Clashing", kMemoryNewer, 4);
    std::string expected = line(&record, 20, "check include version failed, assert\n");
    const std::string log = LogCapture::text();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(expected, log.substr(log.size() - expected.size())) << log;
    EXPECT_EQ(0u, log.find(line(checker, 91, "check include version failed\n")));
    EXPECT_EQ(before + 1, checker->nodes().size());
    EXPECT_FALSE(checker->matchFlag());
}

TEST(CheckIncludeVersion, TheReportOfAllGoodRecords) {
    CCheckIncludeVersionInter checker;
    ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
    LogCapture capture;
    checker.checkResult();
    EXPECT_EQ("CCheckIncludeVersionInter::checkResult successful\n", LogCapture::text());
}

// Writes the checker's report, bare, to standard error (where a dying
// death-test child's output is matched).
void reportToStderr(CCheckIncludeVersionInter& checker) {
    Olvex::Sorvo::PrintOptions options = {};
    options.hideTime = 1;
    options.noColor = 1;
    options.hideLevel = 1;
    Olvex::Sorvo::setPrintOptions(options);
    Olvex::Sorvo::setPrintLogLevel(6);
    Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&printToStderr));
    checker.checkResult();
}

TEST(CheckIncludeVersionDeathTest, TheReportOfAClashEndsTheProcess) {
    CCheckIncludeVersionInter checker;
    ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
    const IncludeVersionEntry noAddress[1] = {{"Memory", "5"}};
    {
        LogCapture quiet(0);
        ASSERT_FALSE(checker.checkIncludeVersion("Newer", kMemoryNewer, 4));
        ASSERT_TRUE(checker.checkIncludeVersion("Plain", noAddress, 1));
    }
    // The report in the dying child goes to standard error.
    // Newest revisions by location, in the order of the location texts.
    const char* component = sorvoIncludeVersionEntries[0].url;
    const char* sorvo = sorvoIncludeVersionEntries[1].url;
    const char* memory = sorvoIncludeVersionEntries[2].url;
    const char* utils = sorvoIncludeVersionEntries[3].url;
    std::string all = "--------include version all start---------\n" + std::string("Memory 5\n") +
                      format("%s 270264\n", component) + format("%s 277528\n", memory) +
                      format("%s 279799\n", sorvo) + format("%s 269948\n", utils) +
                      "--------include version all end---------\n";
    ASSERT_LT(std::string("Memory"), std::string(component)); // the order assumed above
    auto skip = [](const char* url) { return url + 5; };      // past "URL: "
    std::string suggestion = format("Component -r270264 %s\n", skip(component)) +
                             format("Sorvo -r279799 %s\n", skip(sorvo)) + format("Memory -r277528 %s\n", skip(memory)) +
                             format("Utils -r269948 %s\n", skip(utils));
    std::string expected =
        childLine(&checker, 163, "CCheckIncludeVersionInter::checkResult error:match error\n") + all +
        childLine(&checker, 196, "----------------check include report start---------------\n") +
        childLine(&checker, 217, "[Sorvo], include version suggest:\n") + childLine(&checker, 243, "\n" + suggestion) +
        childLine(&checker, 245, "------------------------------------\n") +
        childLine(&checker, 213, "[Newer], include is ok\n") + childLine(&checker, 245, "------------------------------------\n") +
        childLine(&checker, 213, "[Plain], include is ok\n") + childLine(&checker, 245, "------------------------------------\n") +
        childLine(&checker, 263, "----------------check include report end---------------\n") +
        "***** Internal Program Error - assertion (m_matchFlag) failed in ";
    EXPECT_DEATH(reportToStderr(checker), literalPattern(expected));
}

TEST(CheckIncludeVersionDeathTest, TheReportOfARevisionThatIsNotANumber) {
    CCheckIncludeVersionInter checker;
    {
        LogCapture quiet(0);
        ASSERT_TRUE(checker.checkIncludeVersion("Sorvo", sorvoIncludeVersionEntries, 4));
        ASSERT_FALSE(checker.checkIncludeVersion("Broken", kNotANumber, 2));
    }
    std::string expected = childLine(&checker, 163, "CCheckIncludeVersionInter::checkResult error:self error\n") +
                           childLine(&checker, 250, "----------------check include report start---------------\n") +
                           format("libname:Broken, url:%s version:2775a\n", kNotANumber[1].url) +
                           childLine(&checker, 263, "----------------check include report end---------------\n") +
                           "***** Internal Program Error - assertion (m_matchFlag) failed in ";
    EXPECT_DEATH(reportToStderr(checker), literalPattern(expected));
}

} // namespace

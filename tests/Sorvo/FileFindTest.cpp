// CFileFind and CFileFindEx: names, paths and attributes of real entries,
// the search's life cycle on a counting back end, and searches on many
// threads at once.
// test-label: threaded
#include "Sorvo/FileTestSupport.h"

#include "Platform/FileFind.h"
#include "Zarorove/Sorvo/FileFind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace Olvex::Sorvo;
using FileTest::ForwardingFs;
using FileTest::TempDir;

namespace {

std::string text(const std::string& s) { return s; }
std::string text(const String& s) { return std::string(s.data(), s.size()); }

template <class Find>
class FileFindTest : public ::testing::Test {};

using FindTypes = ::testing::Types<CFileFind, CFileFindEx>;
TYPED_TEST_SUITE(FileFindTest, FindTypes);

struct Entry {
    std::string path;
    uint64_t length;
    bool readOnly, directory, hidden, normal;
};

template <class Find>
std::map<std::string, Entry> listAll(Find& find, const std::string& pattern) {
    std::map<std::string, Entry> found;
    for (bool more = find.findFile(pattern.c_str()); more; more = find.findNextFile())
        found[text(find.getFileName())] = Entry{text(find.getFilePath()), find.getLength(), find.isReadOnly(),
                                                find.isDirectory(), find.isHidden(), find.isNormal()};
    return found;
}

TYPED_TEST(FileFindTest, EntriesOfADirectory) {
    TempDir dir;
    FileTest::writeFile(dir / "a.txt", std::string(321, 'a'));
    FileTest::writeFile(dir / "b.txt", "");
    FileTest::writeFile(dir / "c.dat", "c");
    FileTest::writeFile(dir / ".dot", "d");
    FileTest::writeFile(dir / "locked", "l");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0400), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    const int openBefore = Olvex::Platform::openFindCount();
    {
        TypeParam find;
        const std::string prefix = dir.path() + "/";
        auto all = listAll(find, prefix + "*");
        std::set<std::string> names;
        for (const auto& e : all)
            names.insert(e.first);
        EXPECT_EQ(names, (std::set<std::string>{".", "..", ".dot", "a.txt", "b.txt", "c.dat", "locked", "sub"}));
        for (const auto& e : all)
            EXPECT_EQ(e.second.path, prefix + e.first);
        EXPECT_EQ(all["a.txt"].length, 321u);
        EXPECT_TRUE(all["a.txt"].normal);
        EXPECT_FALSE(all["a.txt"].directory || all["a.txt"].hidden || all["a.txt"].readOnly);
        EXPECT_TRUE(all["sub"].directory);
        EXPECT_FALSE(all["sub"].normal);
        EXPECT_TRUE(all["."].directory && all[".."].directory);
        EXPECT_TRUE(all[".dot"].hidden);
        EXPECT_FALSE(all[".dot"].normal);
        EXPECT_TRUE(all["locked"].readOnly);
        EXPECT_FALSE(all["locked"].normal);
        struct stat st;
        ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
        EXPECT_EQ(all["sub"].length, uint64_t(st.st_size)); // what the platform reports for it

        auto txt = listAll(find, prefix + "*.txt");
        EXPECT_EQ(txt.size(), 2u);
        EXPECT_TRUE(txt.count("a.txt") && txt.count("b.txt"));
        EXPECT_EQ(listAll(find, prefix + "*.*").size(), all.size());
        EXPECT_EQ(listAll(find, prefix + "?.dat").size(), 1u);

        // Nothing found: false, and the name reads as the directory part.
        EXPECT_FALSE(find.findFile((prefix + "*.none").c_str()));
        EXPECT_EQ(text(find.getFileName()), prefix);
        EXPECT_FALSE(find.findNextFile());
        EXPECT_FALSE(find.findFile(nullptr));

        // A search left open is ended by the destructor.
        EXPECT_TRUE(find.findFile((prefix + "*").c_str()));
        EXPECT_EQ(Olvex::Platform::openFindCount(), openBefore + 1);
    }
    EXPECT_EQ(Olvex::Platform::openFindCount(), openBefore);
    ::chmod((dir / "locked").c_str(), 0600);
}

TYPED_TEST(FileFindTest, OnlyStarAndQuestionMarkAreWildcards) {
    // Brackets and backslashes are ordinary characters of a name: a search
    // by a name finds that file and none of its lookalikes.
    TempDir dir;
    const char* names[] = {"report[1].txt", "report1.txt", "report[2].txt", "reportX.txt", "back\\slash.txt",
                           "backslash.txt", "back\\\\slash.txt", "[ab].txt", "a.txt", "b.txt", "[!a].txt",
                           "star*.txt", "stars.txt", "{a,b}.txt", "x^$.txt"};
    for (const char* n : names)
        FileTest::writeFile(dir / n, n);
    struct Case {
        const char* pattern;
        std::set<std::string> found;
    } cases[] = {
        {"report[1].txt", {"report[1].txt"}},
        {"report?.txt", {"report1.txt", "reportX.txt"}},
        {"report[?].txt", {"report[1].txt", "report[2].txt"}},
        {"report*.txt", {"report[1].txt", "report1.txt", "report[2].txt", "reportX.txt"}},
        {"report[12].txt", {}},
        {"back\\slash.txt", {"back\\slash.txt"}},
        {"back\\\\slash.txt", {"back\\\\slash.txt"}},
        {"back?slash.txt", {"back\\slash.txt"}},
        {"back*slash.txt", {"back\\slash.txt", "backslash.txt", "back\\\\slash.txt"}},
        {"*\\*", {"back\\slash.txt", "back\\\\slash.txt"}},
        {"back\\*", {"back\\slash.txt", "back\\\\slash.txt"}},
        {"[ab].txt", {"[ab].txt"}},
        {"[!a].txt", {"[!a].txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {"*]*", {"report[1].txt", "report[2].txt", "[ab].txt", "[!a].txt"}},
        {"star*.txt", {"star*.txt", "stars.txt"}}, // no escape: '*' in a pattern is a wildcard
        {"{a,b}.txt", {"{a,b}.txt"}},
        {"x^$.txt", {"x^$.txt"}},
        {"*.TXT", {}}, // case-sensitive
    };
    TypeParam find;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto all = listAll(find, dir.path() + "/" + c.pattern);
        std::set<std::string> got;
        for (const auto& e : all) {
            got.insert(e.first);
            EXPECT_EQ(e.second.path, dir / e.first);
            EXPECT_EQ(e.second.length, e.first.size()); // each file holds its own name
        }
        EXPECT_EQ(got, c.found);
    }
}

TEST(FileFindPattern, MatchesByStarAndQuestionMarkOnly) {
    using Olvex::Platform::matchesFindPattern;
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"?", "", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"a*", "a", true},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abcbc", true},
        {"a*b*c", "acb", false},
        {"***", "x", true},
        {"*?*?*", "x", false},
        {"*?*?*", "xy", true},
        {"*.*", "noext", false}, // the search itself reads "*.*" as "*"
        {"*.*", "a.b", true},
        {".*", ".hidden", true},
        {"*x", ".x", true}, // no rule for a leading '.'
        {"[a]", "a", false},
        {"[a]", "[a]", true},
        {"[a-z]", "q", false},
        {"[!a]", "b", false},
        {"a\\*", "a\\bc", true},
        {"a\\*", "a*", false},
        {"a\\?", "a?", false},
        {"a\\?", "a\\?", true},
        {"a\\?", "a\\x", true},
        {"Case", "case", false},
        {"?.txt", "\xC3\xA9.txt", true},   // one UTF-8 character
        {"??.txt", "\xC3\xA9.txt", false},
        {"*?.txt", "\xC3\xA9.txt", true},
        {"*??.txt", "\xC3\xA9.txt", false},
        {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
        {"*\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesFindPattern(c.pattern, c.name), c.match) << "'" << c.pattern << "' '" << c.name << "'";

    // Random patterns and names over an alphabet of wildcards and pattern
    // characters of other dialects, against std::regex as the oracle: '*'
    // is any run, '?' any one character, everything else itself.
    std::mt19937 random(20240611);
    const char patternAlphabet[] = "ab[]\\.*?!-";
    const char nameAlphabet[] = "ab[]\\.!-";
    for (int round = 0; round < 3000; ++round) {
        std::string pattern, name, expression;
        for (int i = int(random() % 7); i > 0; --i)
            pattern += patternAlphabet[random() % (sizeof patternAlphabet - 1)];
        for (int i = int(random() % 9); i > 0; --i)
            name += nameAlphabet[random() % (sizeof nameAlphabet - 1)];
        for (char c : pattern) {
            if (c == '*')
                expression += "[\\s\\S]*";
            else if (c == '?')
                expression += "[\\s\\S]";
            else
                expression += std::string("\\x") + "0123456789abcdef"[(unsigned char)c >> 4] +
                              "0123456789abcdef"[c & 15];
        }
        const bool expected = std::regex_match(name, std::regex(expression));
        ASSERT_EQ(matchesFindPattern(pattern.c_str(), name.c_str()), expected)
            << "'" << pattern << "' '" << name << "'";
    }

    // Many stars against a long name that does not match: the walk is not
    // exponential (this finishes at once).
    const std::string name(2000, 'a');
    EXPECT_FALSE(matchesFindPattern("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
    EXPECT_TRUE(matchesFindPattern("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", name.c_str()));
}

TYPED_TEST(FileFindTest, APatternWithoutSlashSearchesTheCurrentDirectory) {
    TempDir dir;
    FileTest::writeFile(dir / "here.txt", "h");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    TypeParam find;
    bool found = find.findFile("*.txt");
    std::string name = text(find.getFileName()), path = text(find.getFilePath());
    bool more = find.findNextFile();
    find.close();
    // Only '/' separates: a backslash pattern has no directory part.
    TypeParam other;
    bool backslash = other.findFile("C:\\nowhere\\*");
    std::string otherPath = text(other.getFilePath());
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(name, "here.txt");
    EXPECT_EQ(path, "here.txt");
    EXPECT_FALSE(more);
    EXPECT_FALSE(backslash);
    EXPECT_EQ(otherPath, "");
}

TYPED_TEST(FileFindTest, LifeCycleOnTheBackEndOfThePattern) {
    TempDir dir;
    FileTest::writeFile(dir / "one", "1");
    FileTest::writeFile(dir / "two", "2");
    auto fs = std::make_unique<ForwardingFs>("find:", false);
    hookFileSystem("find:", fs.get());
    const std::string pattern = "find:" + dir.path() + "/*";
    const std::string directory = "find:" + dir.path() + "/";
    TypeParam find;
    EXPECT_FALSE(find.findNextFile()); // no search yet
    EXPECT_EQ(fs->count("findnext"), 0);
    find.close();                      // harmless without one
    EXPECT_EQ(fs->count("findclose"), 0);

    ASSERT_TRUE(find.findFile(pattern.c_str()));
    ASSERT_EQ(fs->paths.size(), 1u);
    EXPECT_EQ(fs->paths[0], pattern); // the whole pattern goes to the back end
    ASSERT_EQ(fs->hints.size(), 1u);
    EXPECT_EQ(fs->hints[0], directory); // with the directory part as a hint
    EXPECT_TRUE(find.findNextFile());
    EXPECT_EQ(fs->hints.back(), directory);
    // The paths read "find:<dir>/<name>": the directory part as the caller gave it.
    EXPECT_EQ(text(find.getFilePath()), directory + text(find.getFileName()));

    // Unhooked meanwhile: the search goes on on its own back end.
    hookFileSystem("find:", nullptr);
    while (find.findNextFile()) {
    }
    EXPECT_FALSE(find.findNextFile()); // the handle stays open past the end
    EXPECT_EQ(fs->count("findclose"), 0);
    hookFileSystem("find:", fs.get());

    ASSERT_TRUE(find.findFile(pattern.c_str())); // ends the first search first
    EXPECT_EQ(fs->count("findclose"), 1);
    EXPECT_EQ(fs->count("findfirst"), 2);
    find.close();
    find.close();
    EXPECT_EQ(fs->count("findclose"), 2);
    hookFileSystem("find:", nullptr);
}

TEST(FileFind, SearchesOnManyThreadsAtOnce) {
    TempDir dir;
    constexpr int kThreads = 8, kFiles = 20, kRounds = 30;
    for (int t = 0; t < kThreads; ++t) {
        std::string sub = dir / ("t" + std::to_string(t));
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        for (int f = 0; f < kFiles; ++f)
            FileTest::writeFile(sub + "/f" + std::to_string(f) + ".x", std::string(size_t(t), 'q'));
    }
    FileDefaultOpt::instance(); // the same object whichever thread asks first
    const int openBefore = Olvex::Platform::openFindCount();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string pattern = dir / ("t" + std::to_string(t)) + "/*.x";
            for (int round = 0; round < kRounds; ++round) {
                CFileFind find;
                int n = 0;
                for (bool more = find.findFile(pattern.c_str()); more; more = find.findNextFile()) {
                    ++n;
                    if (find.getLength() != uint64_t(t))
                        ++wrong;
                }
                if (n != kFiles)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Olvex::Platform::openFindCount(), openBefore);
}

} // namespace

// CFileFind and CFileFindEx: names, paths and attributes of real entries
// (also while the searched directory is renamed or the working directory
// changes), the search's life cycle on a counting back end, and searches on
// many threads at once.
// test-label: threaded
#include "Sorvo/FileTestSupport.h"

#include "Platform/FileFind.h"
#include "Zarorove/Sorvo/FileFind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

/// What the platform says of the entry at `path` (following a link, or the
/// link itself when its target is gone), in the terms of a search result.
struct Truth {
    bool known = false, directory = false, normal = false, readOnly = false;
    uint64_t length = 0;
    int64_t writeTime = 0, accessTime = 0, changeTime = 0;
};

Truth truthOf(const std::string& path) {
    Truth t;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
        return t;
    t.known = true;
    t.directory = S_ISDIR(st.st_mode);
    t.readOnly = (st.st_mode & S_IWUSR) == 0;
    t.normal = S_ISREG(st.st_mode) && !t.readOnly;
    t.length = uint64_t(st.st_size);
    t.writeTime = st.st_mtime;
    t.accessTime = st.st_atime;
    t.changeTime = st.st_ctime;
    return t;
}

/// Fills `directory` with files of different sizes and times, subdirectories
/// (not empty) with times of their own, a read-only file, a link to a file
/// and a link whose target is gone; returns their names.
std::vector<std::string> fillSearchDirectory(const std::string& directory) {
    auto setTimes = [](const std::string& path, time_t writeTime) {
        struct timespec times[2] = {{writeTime + 3, 0}, {writeTime, 0}}; // access, write
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        const std::string file = "f" + std::to_string(i), sub = "s" + std::to_string(i);
        FileTest::writeFile(directory + "/" + file, std::string(size_t(10 + i), 'x'));
        EXPECT_EQ(::mkdir((directory + "/" + sub).c_str(), 0700), 0);
        FileTest::writeFile(directory + "/" + sub + "/inside", "i");
        setTimes(directory + "/" + file, 1000000000 + 1000 * i);
        setTimes(directory + "/" + sub, 1100000000 + 1000 * i);
        names.push_back(file);
        names.push_back(sub);
    }
    FileTest::writeFile(directory + "/locked", "locked!");
    EXPECT_EQ(::chmod((directory + "/locked").c_str(), 0400), 0);
    EXPECT_EQ(::symlink("f2", (directory + "/link").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", (directory + "/dangling").c_str()), 0);
    names.insert(names.end(), {"locked", "link", "dangling"});
    return names;
}

TYPED_TEST(FileFindTest, EntriesKeepTheirKindsAndSizesWhenTheDirectoryIsRenamedMidSearch) {
    // Renamed after the first entry: the remaining subdirectories still read
    // as directories and the files keep their sizes, while the paths keep
    // the directory part as the caller gave it.
    TempDir dir;
    const std::string before = dir / "before", after = dir / "after";
    ASSERT_EQ(::mkdir(before.c_str(), 0700), 0);
    const std::vector<std::string> names = fillSearchDirectory(before);
    std::map<std::string, Entry> seen;
    {
        TypeParam find;
        for (bool more = find.findFile((before + "/*").c_str()); more; more = find.findNextFile()) {
            if (seen.empty()) {
                ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);
            }
            seen[text(find.getFileName())] = Entry{text(find.getFilePath()), find.getLength(), find.isReadOnly(),
                                                   find.isDirectory(), find.isHidden(), find.isNormal()};
        }
    }
    ASSERT_EQ(seen.size(), names.size() + 2);
    EXPECT_TRUE(seen["."].directory && seen[".."].directory);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Entry& e = seen[name];
        const Truth t = truthOf(after + "/" + name);
        ASSERT_TRUE(t.known);
        EXPECT_EQ(e.path, before + "/" + name);
        EXPECT_EQ(e.directory, t.directory);
        EXPECT_EQ(e.normal, t.normal);
        EXPECT_EQ(e.readOnly, t.readOnly);
        EXPECT_FALSE(e.hidden);
        EXPECT_EQ(e.length, t.length);
    }
    // A link reads as its target; a link whose target is gone, as itself.
    EXPECT_TRUE(seen["link"].normal);
    EXPECT_EQ(seen["link"].length, 12u);
    EXPECT_FALSE(seen["dangling"].normal || seen["dangling"].directory);
    EXPECT_EQ(seen["dangling"].length, std::string("nowhere").size());
    ::chmod((after + "/locked").c_str(), 0600);
}

TEST(FileFind, TheBackEndReportsTrueTimesWhenTheDirectoryIsRenamedMidSearch) {
    // The default back end's records, times included, come from the entries
    // of the directory it opened, wherever that directory is by then.
    TempDir dir;
    const std::string before = dir / "before", after = dir / "after";
    ASSERT_EQ(::mkdir(before.c_str(), 0700), 0);
    const std::vector<std::string> names = fillSearchDirectory(before);
    IFileSystem* fs = FileDefaultOpt::instance();
    std::map<std::string, FileInfo> seen;
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    const int handle = fs->findfirst((before + "/*").c_str(), &info);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);
    do {
        seen[info.name] = info;
    } while (fs->findnext(handle, &info) == 0);
    fs->findclose(handle);
    ASSERT_EQ(seen.size(), names.size() + 2);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const FileInfo& e = seen[name];
        const Truth t = truthOf(after + "/" + name);
        ASSERT_TRUE(t.known);
        EXPECT_EQ((e.attrib & 0x10) != 0, t.directory);
        EXPECT_EQ(e.attrib == 0, t.normal);
        EXPECT_EQ(e.size, t.length);
        EXPECT_EQ(e.writeTime, t.writeTime);
        EXPECT_EQ(e.accessTime, t.accessTime);
        EXPECT_EQ(e.createTime, t.changeTime);
    }
    EXPECT_EQ(seen["s4"].writeTime, 1100004000);
    EXPECT_EQ(seen["f5"].accessTime, 1000005003);
    ::chmod((after + "/locked").c_str(), 0600);
}

TYPED_TEST(FileFindTest, ARelativeSearchKeepsItsDirectoryWhenTheWorkingDirectoryChanges) {
    // A pattern without '/' searches the working directory of findFile.
    // Changed after the first entry (here to a directory whose same-named
    // entries are subdirectories), the rest still come from the first: all
    // plain files of 10 bytes. The working directory is the process's, so
    // the search runs in a child (which gives it up with its life); the
    // parent's is left alone.
    TempDir dir;
    const std::string files = dir / "files", dirs = dir / "dirs";
    ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dirs.c_str(), 0700), 0);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "x" + std::to_string(i);
        FileTest::writeFile(files + "/" + name, "0123456789");
        ASSERT_EQ(::mkdir((dirs + "/" + name).c_str(), 0700), 0);
        FileTest::writeFile(dirs + "/" + name + "/inside", std::string(100, 'i'));
    }
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast"); // the child shares the parent's directory
    EXPECT_EXIT(
        {
            alarm(60);
            int bad = 0;
            int found = 0;
            if (::chdir(files.c_str()) != 0)
                std::_Exit(2);
            TypeParam find;
            for (bool more = find.findFile("x*"); more; more = find.findNextFile()) {
                if (found++ == 0 && ::chdir(dirs.c_str()) != 0)
                    std::_Exit(3);
                const std::string name = text(find.getFileName());
                if (find.isDirectory() || !find.isNormal() || find.getLength() != 10 ||
                    text(find.getFilePath()) != name) {
                    std::fprintf(stderr, "%s: directory %d normal %d length %llu\n", name.c_str(),
                                 int(find.isDirectory()), int(find.isNormal()),
                                 static_cast<unsigned long long>(find.getLength()));
                    ++bad;
                }
            }
            find.close();
            if (::chdir(cwd) != 0)
                std::_Exit(4);
            std::fprintf(stderr, "found %d\n", found);
            std::exit(bad == 0 && found == 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "found 8");
    GTEST_FLAG_SET(death_test_style, style);
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, cwd);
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

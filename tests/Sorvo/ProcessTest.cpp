// Child processes: command-line splitting, no shell, descriptors, messages.
#include "Sorvo/CommandLine.h"
#include "Zarorove/Sorvo/File.h"
#include "Zarorove/Sorvo/Process.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::format;
using ThreadsTest::LogCapture;

namespace {

class TempDir : public TestCommon::TempDir {
public:
    TempDir() : TestCommon::TempDir("zarorove-process") {}
};

// Follows symbolic links, and counts a failed stat for any reason as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CommandLine, Splitting) {
    // Backslashes count only in front of a quote: each pair there gives one backslash, and an odd
    // one left over makes the quote literal. So `\\"a b"` becomes `\a b` (one backslash, then a
    // quoted part), `\\\"x` becomes `\"x`, while `a\\b` keeps both. A doubled quote inside a
    // quoted part gives one quote, and a bare `""` is an empty argument.
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"prog", {"prog"}},
        {"  prog  a   b\tc ", {"prog", "a", "b", "c"}},
        {"\"/path with/space\" x", {"/path with/space", "x"}},
        {"C:\\dir\\prog.exe a", {"C:\\dir\\prog.exe", "a"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \\\"a", {"p", "\"a"}},
        {"p \\\\\"a b\"", {"p", "\\a b"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \\\\\\\"x", {"p", "\\\"x"}},
        {"p > f", {"p", ">", "f"}},
        {"p $(echo hi) `x` ; rm", {"p", "$(echo", "hi)", "`x`", ";", "rm"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args, splitCommandLine(c.line)) << c.line;
}

TEST(SystemCall, NoShellIsInvolved) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string f = dir.path() + "/f";
    // A shell would resolve the relative name `f` against this directory, so the file checks below
    // would notice a redirection.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(0, systemCall("/bin/echo a > f"));
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(exists(dir.path() + "/f;"));
    // A child that runs and fails still gives 0.
    EXPECT_EQ(0, systemCall("/bin/sh -c \"exit 3\""));
    // The working directory belongs to the whole process, so later tests would otherwise start in
    // this test's directory.
    ASSERT_EQ(0, chdir("/"));
}

TEST(SystemCall, RunsAndWaits) {
    TempDir dir;
    std::string marker = dir.path() + "/marker";
    std::string cmd = "/usr/bin/touch " + marker;
    EXPECT_EQ(0, systemCall(cmd.c_str()));
    EXPECT_TRUE(exists(marker)); // waited for the child
    EXPECT_EQ(0, systemCall("/bin/false")); // exit status not looked at
    EXPECT_EQ(0, systemCall("true")); // found on PATH
}

TEST(SystemCall, LengthLimit) {
    LogCapture capture;
    TempDir dir;
    // 259 characters: run; 260: refused with the error.
    std::string marker = dir.path() + "/m";
    std::string base = "/usr/bin/touch " + marker;
    // The padding lengthens the name of the touched file: a base of 45 characters gets 214 x's.
    // The base must not exceed 259 characters, because the unsigned subtraction would wrap.
    std::string cmd259 = base + std::string(259 - base.size(), 'x');
    ASSERT_EQ(259u, cmd259.size());
    EXPECT_EQ(0, systemCall(cmd259.c_str()));
    EXPECT_TRUE(exists(marker + std::string(259 - base.size(), 'x')));
    std::string cmd260 = cmd259 + "y";
    EXPECT_EQ(-1, systemCall(cmd260.c_str()));
    EXPECT_TRUE(LogCapture::contains(
        format("error systemCall's input parameter is too long, command : %s, line: %d \n", cmd260.c_str(), 122)));
    // The file's absence shows that the long command was refused before it ran, not merely
    // reported.
    EXPECT_FALSE(exists(marker + std::string(259 - base.size(), 'x') + "y"));
}

TEST(SystemCall, MissingProgram) {
    LogCapture capture;
    EXPECT_EQ(-1, systemCall("/nonexistent/program arg"));
    EXPECT_TRUE(LogCapture::contains(
        format("warn  systemCall CreateProcessA cmd : %s failed, line :  %d\n", "/nonexistent/program arg", 162)));
    EXPECT_EQ(-1, systemCall("no-such-program-zarorove"));
    // An empty line splits into no arguments, so there is no program to start.
    EXPECT_EQ(-1, systemCall(""));
}

TEST(SystemCall, DescriptorsAreNotInherited) {
    TempDir dir;
    std::string held = dir.path() + "/held";
    int first = ::open(held.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(first, 3);
    // F_DUPFD returns the lowest free number from 60 up and leaves close-on-exec clear on the
    // copy, so a plain fork and exec would pass it on.
    int fd = ::fcntl(first, F_DUPFD, 60); // deliberately inheritable, above what ls opens
    ::close(first);
    ASSERT_GE(fd, 60);
    std::string listing = dir.path() + "/fds";
    // The shell here is the program the caller names, not one systemCall adds.
    std::string cmd = "/bin/sh -c \"ls /proc/self/fd > " + listing + "\"";
    EXPECT_EQ(0, systemCall(cmd.c_str()));
    ::close(fd);
    std::string text = readFile(listing);
    std::istringstream in(text);
    std::vector<int> fds;
    for (int n; in >> n;)
        fds.push_back(n);
    // 0, 1, 2, the redirection's descriptor (1 again) and the one ls opens.
    EXPECT_EQ(fds.end(), std::find(fds.begin(), fds.end(), fd)) << text;
}

// The descriptor numbers that the child's `ls /proc/self/fd` listed.
std::vector<int> childDescriptors(const TempDir& dir) {
    std::string listing = dir.path() + "/fds";
    std::string cmd = "/bin/sh -c \"ls /proc/self/fd > " + listing + "\"";
    // A failure here does not stop the caller, which has to check that the list is not empty.
    EXPECT_EQ(0, systemCall(cmd.c_str()));
    std::istringstream in(readFile(listing));
    std::vector<int> fds;
    for (int n; in >> n;)
        fds.push_back(n);
    return fds;
}

// The descriptor of this process that is open on `path`, or -1.
int descriptorOf(const std::string& path) {
    int found = -1;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = ::readdir(d)) {
        // readlink writes no terminating zero; the returned length bounds the string built below.
        char target[PATH_MAX + 1];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
        // The entries `.` and `..` are not links, so readlink fails on them and they are skipped.
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            found = std::atoi(e->d_name);
    }
    ::closedir(d);
    return found;
}

// A file the library opened: its descriptor is close-on-exec and the child
// does not have it.
TEST(SystemCall, LibraryDescriptorIsNotInherited) {
    TempDir dir;
    char real[PATH_MAX];
    // The links in /proc/self/fd show resolved paths, so descriptorOf would miss the file if the
    // directory's path contained a symbolic link.
    ASSERT_NE(nullptr, ::realpath(dir.path().c_str(), real));
    std::string path = std::string(real) + "/library-file";
    // Low numbers held meanwhile, so the file's number is not one that ls
    // itself opens in the child.
    std::vector<int> placeholders;
    // With 0, 1 and 2 open, ten more descriptors fill at least 3 to 12, which puts the file at 13
    // or above.
    for (int i = 0; i < 10; ++i)
        placeholders.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    CFile file;
    bool opened = file.open(path.c_str(), CFile::modeWrite | CFile::modeCreate);
    for (int p : placeholders)
        ::close(p);
    // Checked only after the placeholders are closed, since a failed assertion returns at once and
    // would leave them open.
    ASSERT_TRUE(opened);
    int fd = descriptorOf(path);
    ASSERT_GE(fd, 13);
    int flags = ::fcntl(fd, F_GETFD);
    EXPECT_NE(0, flags & FD_CLOEXEC);
    std::vector<int> fds = childDescriptors(dir);
    // An empty list would let the next check pass without proving anything.
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(fds.end(), std::find(fds.begin(), fds.end(), fd));
    // The file has to stay open until the child has listed its descriptors, or its absence there
    // would mean nothing.
    file.close();
}

TEST(SystemCall, ProcessId) { EXPECT_EQ(static_cast<uint64_t>(getpid()), getCurrectProcessID()); }

} // namespace

// The last error per thread, the message table, and the assertion report
// (in death tests).
// test-label: threaded
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Sorvo = Olvex::Sorvo;

namespace {

TEST(LastError, PerThread) {
    int fresh = -5;
    std::thread([&] { fresh = Sorvo::getLastError(); }).join();
    EXPECT_EQ(0, fresh) << "a thread that never set a code";

    Sorvo::setLastError(-1);
    EXPECT_EQ(-1, Sorvo::getLastError()) << "widened with its sign and read back whole";
    Sorvo::setLastError(0x1000000E);
    EXPECT_EQ(268435470, Sorvo::getLastError());
    Sorvo::setLastError(INT32_MIN);
    EXPECT_EQ(INT32_MIN, Sorvo::getLastError());

    std::vector<int> seen(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            int before = Sorvo::getLastError();
            Sorvo::setLastError(0x10030000 + i);
            for (int k = 0; k < 200; ++k)
                std::this_thread::yield();
            seen[i] = Sorvo::getLastError() == 0x10030000 + i && before == 0 ? 1 : 0;
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(1, seen[i]) << "thread " << i;
    EXPECT_EQ(INT32_MIN, Sorvo::getLastError()) << "no other thread changed this thread's code";
    EXPECT_EQ(INT32_MIN, Sorvo::getLastError()) << "reading does not clear";
}

TEST(MessageTable, RegisterReplaceAndLookUp) {
    const char* none = Sorvo::getErrMsg(0x7777);
    ASSERT_NE(nullptr, none);
    EXPECT_STREQ("", none);
    EXPECT_EQ(0u, Sorvo::getErrorMessage(0x7777).size());

    Sorvo::setErrMsg(5, nullptr);
    EXPECT_STREQ("", Sorvo::getErrMsg(5));

    Sorvo::setErrMsg(0x10030000, "Component error: first");
    EXPECT_STREQ("Component error: first", Sorvo::getErrMsg(0x10030000));
    Sorvo::setErrMsg(0x10030000, "Component error: second");
    EXPECT_STREQ("Component error: second", Sorvo::getErrMsg(0x10030000));

    std::string longText(300, 'x');
    Sorvo::setErrorMessage(-7, Sorvo::String(longText.c_str()));
    Sorvo::String copy = Sorvo::getErrorMessage(-7);
    EXPECT_EQ(longText, std::string(copy.c_str(), copy.size()));
    EXPECT_STREQ(longText.c_str(), Sorvo::getErrMsg(-7));

    // The message is copied: the caller's buffer may change afterwards.
    char buffer[16];
    std::strcpy(buffer, "mine");
    Sorvo::setErrMsg(42, buffer);
    std::strcpy(buffer, "changed");
    EXPECT_STREQ("mine", Sorvo::getErrMsg(42));
}

TEST(MessageTable, ManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int code = 0x20000000 + t * 1000 + i;
                std::string text = "message " + std::to_string(code);
                Sorvo::setErrMsg(code, text.c_str());
                if (text != Sorvo::getErrMsg(code))
                    ++bad;
                Sorvo::String s = Sorvo::getErrorMessage(code);
                if (text != std::string(s.c_str(), s.size()))
                    ++bad;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_STREQ("message 536874111", Sorvo::getErrMsg(0x20000000 + 3 * 1000 + 199));
}

// Escapes `text` for a POSIX extended regular expression.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?|^$", c))
            out += '\\';
        out += c;
    }
    return out;
}

// The report lines as the C library's own formatter and error texts give them.
std::string reportLine(const char* expression, const char* function, const char* file, long line,
                       const char* message = nullptr) {
    char buf[1024];
    if (message)
        std::snprintf(buf, sizeof buf, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n",
                      expression, function, file, line, message);
    else
        std::snprintf(buf, sizeof buf, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n",
                      expression, function, file, line);
    return buf;
}

std::string perrorLine(const char* expression, int error) {
    return std::string(expression) + ": " + std::strerror(error) + "\n";
}

// Standard output joins standard error in the dying child, so that the
// custom_abort log line is seen in order after the report. It is made fully
// buffered, as on a pipe: the line shows only if the abort flushes it.
void joinStdoutToStderr() {
    std::fflush(stdout);
    dup2(2, 1);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    Sorvo::PrintOptions options = {};
    options.noColor = 1; // plain text whatever the terminal
    Sorvo::setPrintOptions(options);
}

// Makes standard error a stream whose every write succeeds and then leaves
// errno changed, as a write to a real device may. The report line goes
// through it first, so the perror line shows the error that was current at
// the failed check only if the routine kept that error before writing.
ssize_t writeThenChangeErrno(void*, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(2, data + done, size - done);
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    errno = ENOSPC;
    return static_cast<ssize_t>(size);
}

void stderrThatChangesErrno() {
    cookie_io_functions_t io = {nullptr, &writeThenChangeErrno, nullptr, nullptr};
    FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream)
        _exit(3);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stderr = stream;
}

class AssertionDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AssertionDeathTest, ReportsTwoLinesAndTheAbortLine) {
    const char* expr = "index < size";
    const char* function = "int Olvex::Sorvo::CThing::get(int)";
    std::string expected = "^" + literal(reportLine(expr, function, "Src/Sorvo3/Thing", 12)) +
                           literal(perrorLine(expr, EACCES)) + "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\|info  " +
                           literal("custom_abort, line : ") + "[0-9]+\n$";
    EXPECT_DEATH(
        {
            joinStdoutToStderr();
            Sorvo::setPrintLogLevel(4);
            errno = EACCES; // the error that is current at the failed check
            Sorvo::Detail::assertionFailed(expr, function, "Src/Sorvo3/Thing", 12);
        },
        expected);
}

TEST_F(AssertionDeathTest, PerrorLineShowsTheErrorCurrentAtTheCheck) {
    const char* expr = "m_internal->m_handle";
    std::string expected = "^" + literal(reportLine(expr, "bool f()", "Src/Sorvo3/Mutex", 38)) +
                           literal(perrorLine(expr, EACCES)) + "$";
    EXPECT_DEATH(
        {
            Sorvo::setPrintLogLevel(3);
            stderrThatChangesErrno();
            errno = EACCES;
            Sorvo::Detail::assertionFailed(expr, "bool f()", "Src/Sorvo3/Mutex", 38);
        },
        expected);
}

TEST_F(AssertionDeathTest, AbortLineOnlyAtInfoLevel) {
    const char* expr = "m_internal";
    std::string expected = "^" + literal(reportLine(expr, "void f()", "Src/X", 99)) +
                           literal(perrorLine(expr, ENOENT)) + "$";
    EXPECT_DEATH(
        {
            joinStdoutToStderr();
            Sorvo::setPrintLogLevel(3);
            errno = ENOENT;
            Sorvo::Detail::assertionFailed(expr, "void f()", "Src/X", 99);
        },
        expected);
}

TEST_F(AssertionDeathTest, MessageFormAndTrailingNewline) {
    const char* expr = "false";
    const char* msg = "PacketInternal::destroy(): unreachable!\n";
    std::string expected = "^" + literal(reportLine(expr, "void g()", "Src/Memory/PacketInternal", 214, msg)) +
                           literal(perrorLine(expr, 0)) + "$";
    EXPECT_DEATH(
        {
            joinStdoutToStderr();
            Sorvo::setPrintLogLevel(3);
            errno = 0;
            Sorvo::Detail::assertionFailedMsg(expr, msg, "void g()", "Src/Memory/PacketInternal", 214);
        },
        expected);
}

int checked(int index) {
    ZAROROVE_ASSERT(index < 3, "Src/Test/Checked", 7);
    return index;
}

TEST_F(AssertionDeathTest, MacroPassesExpressionSignatureAndSite) {
    EXPECT_EQ(2, checked(2));
    std::string expected =
        "^" + literal(reportLine("index < 3", "int {anonymous}::checked(int)", "Src/Test/Checked", 7));
    EXPECT_DEATH(
        {
            Sorvo::setPrintLogLevel(3);
            checked(3);
        },
        expected);
}

} // namespace

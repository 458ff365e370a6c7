// Colours on standard output: ANSI sequences on a terminal, nothing else.
// Each case runs in a child process whose standard output is a fresh
// pseudo-terminal or a pipe, so the terminal check sees that output.
#include "Platform/Console.h"
#include "Zarorove/Sorvo/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Platform = Olvex::Platform;

namespace {

// Runs `body` in a child whose standard output is a terminal (or a pipe)
// and returns what the child wrote there.
template <class Body>
std::string outputOfChild(bool terminal, Body body) {
    int readEnd = -1, writeEnd = -1;
    if (terminal) {
        if (openpty(&readEnd, &writeEnd, nullptr, nullptr, nullptr) != 0)
            return "openpty failed";
    } else {
        int fds[2];
        if (pipe(fds) != 0)
            return "pipe failed";
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(readEnd);
        dup2(writeEnd, STDOUT_FILENO);
        close(writeEnd);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    close(writeEnd);
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p = {readEnd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        ssize_t n = read(readEnd, buffer, sizeof buffer);
        if (n <= 0)  // a terminal reports EIO once the child has gone
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(readEnd);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<child failed>";
    return out;
}

void eachColour() {
    const unsigned short attributes[] = {5, 4, 6, 2, 7, 3, 1, 4 | 8, Platform::consoleDefaultAttribute};
    for (unsigned short a : attributes) {
        Platform::setConsoleAttribute(a);
        Platform::writeStdout("x");
    }
}

std::string g_printed;
void printer(const char* text) { g_printed += text; }

void logLinesThroughAPrinter() {
    Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&printer));
    Olvex::Sorvo::PrintOptions o{};
    o.hideTime = 1;
    Olvex::Sorvo::setPrintOptions(o);
    int n = Olvex::Sorvo::logWarn("w\n");
    Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
    // The printer saw no colour code, and the count holds none.
    if (g_printed != "warn  w\n" || n != 8)
        _exit(3);
    Olvex::Sorvo::logFatal("f");
    Olvex::Sorvo::logFatal("g");
}

} // namespace

TEST(Console, AnsiColoursOnATerminal) {
    EXPECT_EQ(outputOfChild(true, [] {
                  if (!Platform::stdoutIsTerminal())
                      _exit(2);
                  eachColour();
              }),
              "\033[35mx\033[31mx\033[33mx\033[32mx\033[37mx\033[36mx\033[34mx\033[91mx\033[0mx");
}

TEST(Console, NothingButTextOnAPipe) {
    EXPECT_EQ(outputOfChild(false, [] {
                  if (Platform::stdoutIsTerminal())
                      _exit(2);
                  eachColour();
              }),
              "xxxxxxxxx");
}

TEST(Console, AttributeInEffect) {
    EXPECT_EQ(outputOfChild(false, [] {
                  if (Platform::consoleAttribute() != Platform::consoleDefaultAttribute)
                      _exit(2);
                  Platform::setConsoleAttribute(6);
                  if (Platform::consoleAttribute() != 6)
                      _exit(3);
              }),
              "");
}

TEST(Console, LogLinesOnATerminal) {
    // No colour for the warn line, which the printer took (nothing reaches
    // the terminal for it); magenta for the fatal line on the terminal,
    // which is still open when the child ends.
    EXPECT_EQ(outputOfChild(true, logLinesThroughAPrinter), "\033[35mfatal fg");
    EXPECT_EQ(outputOfChild(false, logLinesThroughAPrinter), "fatal fg");
}

#include "Platform/Console.h"

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace Olvex {
namespace Platform {
namespace {

// -1 not asked yet, 0 no, 1 yes. Racing first callers ask twice and agree.
std::atomic<int> s_terminal{-1};
std::atomic<unsigned short> s_attribute{consoleDefaultAttribute};

} // namespace

bool stdoutIsTerminal() {
    int state = s_terminal.load(std::memory_order_relaxed);
    if (state < 0) {
        state = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;
        s_terminal.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

unsigned short consoleAttribute() { return s_attribute.load(std::memory_order_relaxed); }

void setConsoleAttribute(unsigned short attribute) {
    s_attribute.store(attribute, std::memory_order_relaxed);
    if (!stdoutIsTerminal())
        return;
    if (attribute == consoleDefaultAttribute) {
        std::fputs("\033[0m", stdout);
        return;
    }
    // Console bits are B=1, G=2, R=4; ANSI colour numbers are R=1, G=2, B=4.
    int ansi = ((attribute & consoleRed) ? 1 : 0) | ((attribute & consoleGreen) ? 2 : 0) |
               ((attribute & consoleBlue) ? 4 : 0);
    char sequence[8] = {'\033', '[', (attribute & consoleIntense) ? '9' : '3', static_cast<char>('0' + ansi),
                        'm', '\0'};
    std::fputs(sequence, stdout);
}

void writeStdout(const char* text) { std::fputs(text, stdout); }

void flushStdout() { std::fflush(stdout); }

} // namespace Platform
} // namespace Olvex

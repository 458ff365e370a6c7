#include "Zarorove/Sorvo/Log.h"

#include "Platform/Console.h"
#include "Platform/Thread.h"
#include "Sorvo/LogInternal.h"
#include "Zarorove/Sorvo/Time.h"

#include <cxxabi.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Olvex {
namespace Sorvo {
namespace Detail {

const unsigned short logLevelColours[7] = {
    0,
    Platform::consoleRed | Platform::consoleBlue,                         // fatal: magenta
    Platform::consoleRed,                                                 // error: red
    Platform::consoleRed | Platform::consoleGreen,                        // warn: yellow
    Platform::consoleGreen,                                               // info: green
    Platform::consoleRed | Platform::consoleGreen | Platform::consoleBlue,  // trace: grey
    Platform::consoleGreen | Platform::consoleBlue,                       // debug: cyan
};

namespace {

typedef TFunction1<void, char const*> Printer;
typedef TFunction1<bool, char const*> Hook;

// Every piece of state below is constant-initialised, so a static
// constructor anywhere may log before this file's statics are reached.

enum : uint32_t { optHideTime = 1, optNoColor = 2, optHideLibName = 4, optHideLevel = 8 };

constexpr int lineCapacity = 8192;  // the last position always holds the terminator

const char* const levelWords[7] = {"", "fatal ", "error ", "warn  ", "info  ", "trace ", "debug "};
const char* const libLevelWords[7] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug "};

// The settings and line state are shared by all threads without a lock;
// relaxed atomics keep each read whole.
std::atomic<int> s_printLevel{3};
std::atomic<uint32_t> s_options{0};
std::atomic<bool> s_lineStart{true};
std::atomic<bool> s_colourRestored{true};
std::atomic<unsigned short> s_savedAttribute{0};

Printer s_printer;  // empty: standard output

const LogConsole s_platformConsole = {&Platform::consoleAttribute, &Platform::setConsoleAttribute,
                                      &Platform::flushStdout, &Platform::writeStdout};
std::atomic<const LogConsole*> s_console{&s_platformConsole};

const LogConsole& console() { return *s_console.load(std::memory_order_relaxed); }

// Depth of log calls on this thread: a printer or hook that logs is not
// handed its own text again.
thread_local int t_logDepth = 0;

struct DepthGuard {
    DepthGuard() { ++t_logDepth; }
    ~DepthGuard() { --t_logDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// The print hooks. Created once, by whichever thread needs them first (the
// guarded local static), and never freed: threads that still log while the
// process exits, and exit handlers that log, never reach a freed list.
std::vector<Hook>& hooks() {
    alignas(std::vector<Hook>) static unsigned char storage[sizeof(std::vector<Hook>)];
    static std::vector<Hook>* const list = new (storage) std::vector<Hook>();
    return *list;
}

// A line being built: at most lineCapacity - 1 characters, always
// terminated; `count` adds up what each step formatted in full.
struct Line {
    char text[lineCapacity];
    int64_t count = 0;

    Line() { text[0] = '\0'; }

    size_t position() const { return count < lineCapacity - 1 ? static_cast<size_t>(count) : lineCapacity - 1; }

    void append(const char* s) {
        size_t at = position();
        size_t n = std::strlen(s);
        size_t room = lineCapacity - 1 - at;
        std::memcpy(text + at, s, n < room ? n : room);
        text[at + (n < room ? n : room)] = '\0';
        count += static_cast<int64_t>(n);
    }

    void appendTime(const CTime& now) {
        // The fields are normalised, so each has two digits ("%02d").
        char stamp[10] = {static_cast<char>('0' + now.hour / 10),   static_cast<char>('0' + now.hour % 10),   ':',
                          static_cast<char>('0' + now.minute / 10), static_cast<char>('0' + now.minute % 10), ':',
                          static_cast<char>('0' + now.second / 10), static_cast<char>('0' + now.second % 10), '|',
                          '\0'};
        append(stamp);
    }

    void appendFormatted(const char* format, va_list args) {
        size_t at = position();
        int n = std::vsnprintf(text + at, lineCapacity - at, format, args);
        if (n < 0) {
            // An encoding error: the piece counts as nothing.
            text[at] = '\0';
            return;
        }
        count += n;
    }

    bool endsLine() const {
        return count >= lineCapacity || (count >= 1 && text[count - 1] == '\n');
    }

    int result() const { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }
};

void writePrefix(Line& line, uint32_t options, const char* libPart, const char* word) {
    CTime now = CTime::getCurrentTime();
    if (!(options & optHideTime))
        line.appendTime(now);
    if (!(options & optHideLibName))
        line.append(libPart);
    if (!(options & optHideLevel))
        line.append(word);
}

void setColour(unsigned short colour) {
    const LogConsole& con = console();
    // Save the attribute only when no line colour is in effect, so the one
    // saved is the console's own even when lines of two threads overlap.
    if (s_colourRestored.exchange(false, std::memory_order_relaxed))
        s_savedAttribute.store(con.getAttribute(), std::memory_order_relaxed);
    con.flush();
    con.setAttribute(colour);
}

void restoreColour() {
    // Only a colour that a line set is restored, and only once.
    if (s_colourRestored.load(std::memory_order_relaxed) ||
        s_colourRestored.exchange(true, std::memory_order_relaxed))
        return;
    const LogConsole& con = console();
    con.flush();
    con.setAttribute(s_savedAttribute.load(std::memory_order_relaxed));
}

// The hand-out of one text to the hooks under way on this thread. A hook
// may attach or detach hooks while it runs: each hook is called from a copy,
// the list is indexed afresh after every call, and a detach moves the walk
// back with the list, so the remaining hooks each get the text once and
// hooks attached meanwhile get the texts that follow.
struct HookWalk {
    size_t next; // index of the next hook to call
    size_t end;  // the list's length when the walk began, less removals
};
thread_local HookWalk* t_hookWalk = nullptr;

// Makes a walk this thread's current one for as long as it lives, and puts
// the one it interrupted back however the walk ends.
struct WalkScope {
    explicit WalkScope(HookWalk& walk) : outer(t_hookWalk) { t_hookWalk = &walk; }
    ~WalkScope() { t_hookWalk = outer; }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    HookWalk* const outer;
};

// Hands the text to one receiver. A receiver that fails (throws, bad_alloc
// for one) does not stop the log call: the others still get the text and
// the line state follows it. The unwinding that ends a cancelled or exiting
// thread is not a failure and goes on. (That unwinding carries no C++
// object: the reference its handler binds is null, which the undefined-
// behaviour checker would report, so that check is off here; never inlined,
// since the handler would then be the caller's, where the check is on.)
template <class Receiver>
__attribute__((no_sanitize("null"), noinline)) void handTo(Receiver&& receiver) {
    try {
        receiver();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void deliver(const char* text) {
    handTo([text] {
        if (s_printer.empty())
            console().write(text);
        else
            s_printer(text);
    });
    std::vector<Hook>& list = hooks();
    HookWalk walk = {0, list.size()};
    WalkScope current(walk);
    while (walk.next < walk.end && walk.next < list.size()) {
        const Hook hook = list[walk.next++];
        handTo([&hook, text] { hook(text); });
    }
}

// Sets the line state from the text handed out, when the hand-out ends,
// also when the thread's end unwinds through it.
struct LineEnd {
    explicit LineEnd(const Line& handedOut) : line(handedOut) {}
    ~LineEnd() {
        // Putting the colour back flushes standard output, a cancellation
        // point: a cancellation that waits (buffered output met none before)
        // must not act in a destructor, which would end the process. It acts
        // at the thread's next cancellation point after the log call.
        Platform::DeferCancellation deferred;
        bool ended = line.endsLine();
        s_lineStart.store(ended, std::memory_order_relaxed);
        if (ended)
            restoreColour();
    }
    LineEnd(const LineEnd&) = delete;
    LineEnd& operator=(const LineEnd&) = delete;
    const Line& line;
};

// Text logged from inside a printer or hook: a line of its own, straight to
// standard output, without colour, receivers or a change of the line state.
int logNested(uint32_t options, const char* libPart, const char* word, const char* format, va_list args) {
    Line line;
    writePrefix(line, options, libPart, word);
    line.appendFormatted(format, args);
    console().write(line.text);
    return line.result();
}

} // namespace

// One log call of a level that the print level lets through.
int logLine(int level, const char* libPart, const char* word, const char* format, va_list args) {
    uint32_t options = s_options.load(std::memory_order_relaxed);
    if (t_logDepth > 0)
        return logNested(options, libPart, word, format, args);
    DepthGuard depth;

    Line line;
    if (s_lineStart.load(std::memory_order_relaxed)) {
        // Colour is a property of console output: a line that a log printer
        // takes sets none (the console would show the codes with no text).
        if (!(options & optNoColor) && s_printer.empty())
            setColour(logLevelColours[level]);
        writePrefix(line, options, libPart, word);
    }
    line.appendFormatted(format, args);
    {
        LineEnd end(line);
        deliver(line.text);
    }
    return line.result();
}

const LogConsole* setLogConsole(const LogConsole* replacement) {
    return s_console.exchange(replacement ? replacement : &s_platformConsole, std::memory_order_relaxed);
}

void resetLogLine() {
    s_lineStart.store(true, std::memory_order_relaxed);
    s_colourRestored.store(true, std::memory_order_relaxed);
}

bool printsLevel(int level) { return s_printLevel.load(std::memory_order_relaxed) >= level; }

int logLibNameV(int level, const char* libName, const char* format, va_list args) {
    // "[" + at most 16 characters of the name + "] "
    char part[20] = "[";
    size_t n = 0;
    if (libName)
        while (n < 16 && libName[n] != '\0')
            ++n;
    std::memcpy(part + 1, libName ? libName : "", n);
    std::memcpy(part + 1 + n, "] ", 3);
    if (level < 1 || level > 6 || !printsLevel(level))
        return 0;
    return logLine(level, part, libLevelWords[level], format, args);
}

void dumpHexRows(unsigned char* data, size_t length) {
    if (!printsLevel(5))
        return;
    for (size_t offset = 0; offset < length; offset += 16) {
        size_t row = length - offset < 16 ? length - offset : 16;
        logTrace("%p: ", static_cast<void*>(data + offset));
        for (size_t i = 0; i < 16; ++i) {
            if (i < row)
                logTrace("%02x ", data[offset + i]);
            else
                logTrace("   ");
        }
        logTrace("  ");
        for (size_t i = 0; i < row; ++i) {
            unsigned char c = data[offset + i];
            logTrace("%c", (c >= 0x20 && c <= 0x7A) ? c : '.');
        }
        logTrace("\n");
        if (offset % 512 == 0)
            logTrace("\n");
    }
}

} // namespace Detail

// ---- exported interface -----------------------------------------------------

#define ZAROROVE_DEFINE_LOG_LEVEL(name, level)                                                  \
    int name(const char* format, ...) {                                                         \
        if (!Detail::printsLevel(level))                                                        \
            return 0;                                                                           \
        va_list args;                                                                           \
        va_start(args, format);                                                                 \
        int n = Detail::logLine(level, "", Detail::levelWords[level], format, args);            \
        va_end(args);                                                                           \
        return n;                                                                               \
    }

ZAROROVE_DEFINE_LOG_LEVEL(logFatal, 1)
ZAROROVE_DEFINE_LOG_LEVEL(logError, 2)
ZAROROVE_DEFINE_LOG_LEVEL(logWarn, 3)
ZAROROVE_DEFINE_LOG_LEVEL(logInfo, 4)
ZAROROVE_DEFINE_LOG_LEVEL(logTrace, 5)
ZAROROVE_DEFINE_LOG_LEVEL(logDebug, 6)

int logLibName(int level, const char* libName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Detail::logLibNameV(level, libName, format, args);
    va_end(args);
    return n;
}

void dumpHex(unsigned char* data, size_t length) { Detail::dumpHexRows(data, length); }

void setPrintLogLevel(int level) { Detail::s_printLevel.store(level, std::memory_order_relaxed); }

void setPrintOptions(PrintOptions options) {
    // The reserved bytes are never read; only the four flags are kept.
    uint32_t flags = (options.hideTime ? Detail::optHideTime : 0u) | (options.noColor ? Detail::optNoColor : 0u) |
                     (options.hideLibName ? Detail::optHideLibName : 0u) |
                     (options.hideLevel ? Detail::optHideLevel : 0u);
    Detail::s_options.store(flags, std::memory_order_relaxed);
}

int setLogPrinter(TFunction1<void, char const*> printer) {
    Detail::s_printer = printer;
    return 0;
}

bool attachPrint(TFunction1<bool, char const*> hook) {
    std::vector<Detail::Hook>& list = Detail::hooks();
    for (const Detail::Hook& h : list)
        if (h == hook)
            return false;
    list.push_back(hook);
    return true;
}

bool detachPrint(TFunction1<bool, char const*> hook) {
    std::vector<Detail::Hook>& list = Detail::hooks();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == hook) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            // A hook that runs on this thread detached it: keep the walk on
            // the hooks that remain.
            if (Detail::HookWalk* walk = Detail::t_hookWalk) {
                if (i < walk->next)
                    --walk->next;
                if (i < walk->end)
                    --walk->end;
            }
            return true;
        }
    }
    return false;
}

} // namespace Sorvo
} // namespace Olvex

// ---- the previous generation's names ------------------------------------------

namespace {
using Olvex::Sorvo::Detail::levelWords;
using Olvex::Sorvo::Detail::logLine;
using Olvex::Sorvo::Detail::printsLevel;
} // namespace

#define ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(name, level)                                           \
    int name(const char* format, ...) {                                                         \
        if (!printsLevel(level))                                                                \
            return 0;                                                                           \
        va_list args;                                                                           \
        va_start(args, format);                                                                 \
        int n = logLine(level, "", levelWords[level], format, args);                            \
        va_end(args);                                                                           \
        return n;                                                                               \
    }

ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logFatal, 1)
ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logError, 2)
ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logWarn, 3)
ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logInfo, 4)
ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logTrace, 5)
ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL(logDebug, 6)

#undef ZAROROVE_DEFINE_LOG_LEVEL
#undef ZAROROVE_DEFINE_GLOBAL_LOG_LEVEL

int logLibName(int level, const char* libName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Olvex::Sorvo::Detail::logLibNameV(level, libName, format, args);
    va_end(args);
    return n;
}

void dumpHex(unsigned char* data, int length) {
    // A negative length dumps nothing.
    if (length > 0)
        Olvex::Sorvo::Detail::dumpHexRows(data, static_cast<size_t>(length));
}

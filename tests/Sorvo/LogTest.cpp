// Log lines: prefix, filtering, cutting, continuation, receivers, colours.
// test-label: threaded
#include "Zarorove/Sorvo/Log.h"

#include "Platform/LocalTime.h"
#include "Sorvo/LogInternal.h"
#include "Sorvo/TimeInternal.h"
#include "common/PendingCancel.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Sorvo = Olvex::Sorvo;
namespace Detail = Olvex::Sorvo::Detail;
using Sorvo::PrintOptions;
using Sorvo::TFunction1;

namespace {

// ---- a fixed clock: 10:05:07 ----------------------------------------------
void fixedClock(Olvex::Platform::CalendarFields& f) { f = {2015, 6, 1, 1, 10, 5, 7, 0}; }

// ---- a console that records what is asked of it ---------------------------
std::vector<std::string> g_console;  // "get", "flush", "set<n>", "write:<text>"
const unsigned short consoleInitial = 0x0107;

unsigned short fakeGet() {
    g_console.push_back("get");
    return consoleInitial;
}
void fakeSet(unsigned short a) { g_console.push_back("set" + std::to_string(a)); }
void fakeFlush() { g_console.push_back("flush"); }
void fakeWrite(const char* text) { g_console.push_back(std::string("write:") + text); }
const Detail::LogConsole g_fakeConsole = {&fakeGet, &fakeSet, &fakeFlush, &fakeWrite};

// ---- receivers ----------------------------------------------------------------
std::vector<std::string> g_received;  // "<receiver>:<text>"

void printer(const char* text) { g_received.push_back(std::string("P:") + text); }
bool hookA(const char* text) {
    g_received.push_back(std::string("A:") + text);
    return true;
}
bool hookB(const char* text) {
    g_received.push_back(std::string("B:") + text);
    return false;  // ignored
}

struct MemberHook {
    std::string name;
    bool onText(const char* text) {
        g_received.push_back(name + ":" + text);
        return true;
    }
};

PrintOptions options(bool hideTime, bool noColor, bool hideLibName, bool hideLevel) {
    PrintOptions o{};
    o.hideTime = hideTime;
    o.noColor = noColor;
    o.hideLibName = hideLibName;
    o.hideLevel = hideLevel;
    return o;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v)
        s += (s.empty() ? "" : " ") + e;
    return s;
}

class Log : public testing::Test {
protected:
    void SetUp() override {
        m_clock = Detail::setLocalTimeSource(&fixedClock);
        m_console = Detail::setLogConsole(&g_fakeConsole);
        Detail::resetLogLine();
        Sorvo::setPrintOptions(PrintOptions{});
        Sorvo::setPrintLogLevel(6);
        Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
        g_console.clear();
        g_received.clear();
    }
    void TearDown() override {
        Sorvo::detachPrint(TFunction1<bool, char const*>(&hookA));
        Sorvo::detachPrint(TFunction1<bool, char const*>(&hookB));
        Sorvo::setLogPrinter(TFunction1<void, char const*>());
        Sorvo::setPrintOptions(PrintOptions{});
        Sorvo::setPrintLogLevel(3);
        Detail::resetLogLine();
        Detail::setLogConsole(m_console);
        Detail::setLocalTimeSource(m_clock);
    }

    Detail::CalendarSource m_clock = nullptr;
    const Detail::LogConsole* m_console = nullptr;
};

// One log call of the table: level 1..6 through its function, or through
// logLibName when `lib` is set.
int logAt(int level, const char* lib, const char* text) {
    if (lib)
        return Sorvo::logLibName(level, lib, "%s", text);
    switch (level) {
    case 1: return Sorvo::logFatal("%s", text);
    case 2: return Sorvo::logError("%s", text);
    case 3: return Sorvo::logWarn("%s", text);
    case 4: return Sorvo::logInfo("%s", text);
    case 5: return Sorvo::logTrace("%s", text);
    case 6: return Sorvo::logDebug("%s", text);
    }
    return -1;
}

} // namespace

TEST_F(Log, OptionsLevelAndTextTable) {
    enum { T = 1, C = 2, L = 4, W = 8 };  // hideTime, noColor, hideLibName, hideLevel
    struct Row {
        int opts;
        int level;
        const char* lib;
        const char* text;
        const char* output;
        int count;
        const char* console;
    };
    const Row rows[] = {
        {0, 1, nullptr, "ab\n", "10:05:07|fatal ab\n", 18, "get flush set5 flush set263"},
        {0, 2, nullptr, "ab\n", "10:05:07|error ab\n", 18, "get flush set4 flush set263"},
        {0, 3, nullptr, "ab\n", "10:05:07|warn  ab\n", 18, "get flush set6 flush set263"},
        {0, 4, nullptr, "ab\n", "10:05:07|info  ab\n", 18, "get flush set2 flush set263"},
        {0, 5, nullptr, "ab\n", "10:05:07|trace ab\n", 18, "get flush set7 flush set263"},
        {0, 6, nullptr, "ab\n", "10:05:07|debug ab\n", 18, "get flush set3 flush set263"},
        {0, 1, "net", "ab\n", "10:05:07|[net] fatal ab\n", 24, "get flush set5 flush set263"},
        {0, 3, "net", "ab\n", "10:05:07|[net] warn ab\n", 23, "get flush set6 flush set263"},
        {0, 4, "net", "ab\n", "10:05:07|[net] info ab\n", 23, "get flush set2 flush set263"},
        {0, 6, "", "ab\n", "10:05:07|[] debug ab\n", 21, "get flush set3 flush set263"},
        {0, 2, "abcdefghijklmnopqrst", "ab\n", "10:05:07|[abcdefghijklmnop] error ab\n", 37,
         "get flush set4 flush set263"},
        {T, 3, nullptr, "ab\n", "warn  ab\n", 9, "get flush set6 flush set263"},
        {W, 3, nullptr, "ab\n", "10:05:07|ab\n", 12, "get flush set6 flush set263"},
        {L, 3, nullptr, "ab\n", "10:05:07|warn  ab\n", 18, "get flush set6 flush set263"},
        {L, 3, "net", "ab\n", "10:05:07|warn ab\n", 17, "get flush set6 flush set263"},
        {T | L | W, 2, "net", "ab\n", "ab\n", 3, "get flush set4 flush set263"},
        {T | L | W, 5, nullptr, "x y\n", "x y\n", 4, "get flush set7 flush set263"},
        {C, 3, nullptr, "ab\n", "10:05:07|warn  ab\n", 18, ""},
        {C | T, 6, "net", "ab\n", "[net] debug ab\n", 15, ""},
        {T | C | L | W, 4, "net", "ab\n", "ab\n", 3, ""},
        {0, 3, nullptr, "ab", "10:05:07|warn  ab", 17, "get flush set6"},
        {0, 3, nullptr, "", "10:05:07|warn  ", 15, "get flush set6"},
        {0, 3, nullptr, "\n", "10:05:07|warn  \n", 16, "get flush set6 flush set263"},
        {C, 1, nullptr, "a\nb", "10:05:07|fatal a\nb", 18, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "opts " << r.opts << " level " << r.level << " lib "
                                        << (r.lib ? r.lib : "-") << " text '" << r.text << "'");
        Sorvo::setPrintOptions(options(r.opts & T, r.opts & C, r.opts & L, r.opts & W));
        // To the printer: the text alone, and no colour on the console.
        Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
        Detail::resetLogLine();
        g_console.clear();
        g_received.clear();
        EXPECT_EQ(logAt(r.level, r.lib, r.text), r.count);
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_EQ(g_received[0], std::string("P:") + r.output);
        EXPECT_EQ(joined(g_console), "");
        // To standard output: the colour is set before the text and restored
        // after it.
        Sorvo::setLogPrinter(TFunction1<void, char const*>());
        Detail::resetLogLine();
        g_console.clear();
        EXPECT_EQ(logAt(r.level, r.lib, r.text), r.count);
        const std::string console = r.console, restore = " flush set263";
        std::string want = "write:" + std::string(r.output);
        if (!console.empty()) {
            const size_t cut = console.find(restore);
            want = console.substr(0, cut) + " " + want + (cut == std::string::npos ? "" : restore);
        }
        EXPECT_EQ(joined(g_console), want);
    }
}

TEST_F(Log, Filtering) {
    Sorvo::setPrintLogLevel(3);
    EXPECT_EQ(Sorvo::logInfo("%s", "x\n"), 0);
    EXPECT_EQ(Sorvo::logDebug("%s", "x\n"), 0);
    EXPECT_EQ(Sorvo::logLibName(4, "net", "%s", "x\n"), 0);
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(g_console.empty());  // no colour, no clock, nothing
    EXPECT_EQ(Sorvo::logWarn("x\n"), 17);
    EXPECT_EQ(g_received.size(), 1u);

    Sorvo::setPrintLogLevel(0);
    EXPECT_EQ(Sorvo::logFatal("x\n"), 0);
    Sorvo::setPrintLogLevel(100);
    EXPECT_EQ(Sorvo::logDebug("x\n"), 17);
    EXPECT_EQ(Sorvo::logLibName(0, "net", "x\n"), 0);
    EXPECT_EQ(Sorvo::logLibName(7, "net", "x\n"), 0);
    EXPECT_EQ(Sorvo::logLibName(-1, "net", "x\n"), 0);
    EXPECT_EQ(g_received.size(), 2u);
}

TEST_F(Log, FormatsArguments) {
    Sorvo::setPrintOptions(options(true, true, true, true));
    void* p = &g_received;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%d %s %p %5.2f\n", -42, "z", p, 3.14159);
    EXPECT_EQ(Sorvo::logInfo("%d %s %p %5.2f\n", -42, "z", p, 3.14159), static_cast<int>(std::strlen(expected)));
    EXPECT_EQ(g_received.at(0), std::string("P:") + expected);
}

TEST_F(Log, PartialLinesContinue) {
    EXPECT_EQ(Sorvo::logError("a"), 16);
    EXPECT_EQ(Sorvo::logError("b\n"), 2);
    // A continuation by any level, from any generation of the interface.
    EXPECT_EQ(::logWarn("c"), 16);
    EXPECT_EQ(Sorvo::logDebug("%d", 1), 1);
    EXPECT_EQ(Sorvo::logLibName(4, "net", "d\n"), 2);
    EXPECT_EQ(Sorvo::logInfo("e\n"), 17);
    const std::vector<std::string> want = {"P:10:05:07|error a", "P:b\n",        "P:10:05:07|warn  c",
                                           "P:1",                "P:d\n",        "P:10:05:07|info  e\n"};
    EXPECT_EQ(g_received, want);
    EXPECT_EQ(joined(g_console), ""); // a printer took the text: no colour

    // On standard output the colour is set at each line start and restored
    // at each line end only.
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    g_console.clear();
    Sorvo::logError("a");
    Sorvo::logError("b\n");
    ::logWarn("c");
    Sorvo::logDebug("%d", 1);
    Sorvo::logLibName(4, "net", "d\n");
    Sorvo::logInfo("e\n");
    EXPECT_EQ(joined(g_console), "get flush set4 write:10:05:07|error a write:b\n flush set263 "
                                 "get flush set6 write:10:05:07|warn  c write:1 write:d\n flush set263 "
                                 "get flush set2 write:10:05:07|info  e\n flush set263");
}

TEST_F(Log, LongMessageIsCut) {
    std::string big(9000, 'x');
    big += '\n';
    EXPECT_EQ(Sorvo::logWarn("%s", big.c_str()), 15 + 9001);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].size(), 2 + 8191u);
    EXPECT_EQ(g_received[0].substr(0, 17), "P:10:05:07|warn  ");
    EXPECT_EQ(g_received[0].back(), 'x');
    // The cut ended the line: the next call has a prefix, the colour was restored.
    EXPECT_EQ(Sorvo::logWarn("y\n"), 17);
    EXPECT_EQ(g_received.at(1), "P:10:05:07|warn  y\n");
    EXPECT_EQ(joined(g_console), "");

    // On standard output the cut line's colour is restored at the cut.
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    g_console.clear();
    EXPECT_EQ(Sorvo::logWarn("%s", big.c_str()), 15 + 9001);
    EXPECT_EQ(Sorvo::logWarn("y\n"), 17);
    EXPECT_EQ(joined(g_console), "get flush set6 write:10:05:07|warn  " + big.substr(0, 8191 - 15) +
                                     " flush set263 get flush set6 write:10:05:07|warn  y\n flush set263");
}

TEST_F(Log, CutAtTheExactBoundary) {
    // 15 characters of prefix + 8176 = 8191: fits whole, the line goes on.
    std::string fits(8176, 'x');
    EXPECT_EQ(Sorvo::logWarn("%s", fits.c_str()), 8191);
    EXPECT_EQ(g_received.at(0).size(), 2 + 8191u);
    EXPECT_EQ(Sorvo::logWarn("\n"), 1);
    EXPECT_EQ(g_received.at(1), "P:\n");
    // One more character is cut, and the next call starts a new line.
    std::string over(8177, 'x');
    EXPECT_EQ(Sorvo::logWarn("%s", over.c_str()), 8192);
    EXPECT_EQ(g_received.at(2).size(), 2 + 8191u);
    EXPECT_EQ(Sorvo::logWarn("z\n"), 17);
    EXPECT_EQ(g_received.at(3), "P:10:05:07|warn  z\n");
    // A continuation piece that overflows is cut as well.
    EXPECT_EQ(Sorvo::logWarn("a"), 16);
    std::string rest(9000, 'r');
    EXPECT_EQ(Sorvo::logWarn("%s", rest.c_str()), 9000);
    EXPECT_EQ(g_received.at(5).size(), 2 + 8191u);
    EXPECT_EQ(Sorvo::logWarn("q\n"), 17);
}

TEST_F(Log, EncodingErrorCountsNothing) {
    Sorvo::setPrintOptions(options(false, true, false, false));
    const wchar_t bad[] = {0xD800, 0};  // not a character
    EXPECT_EQ(Sorvo::logWarn("%ls", bad), 15);
    EXPECT_EQ(g_received.at(0), "P:10:05:07|warn  ");
    EXPECT_EQ(Sorvo::logWarn("\n"), 1);
}

TEST_F(Log, HooksInOrderWithoutDuplicates) {
    TFunction1<bool, char const*> a(&hookA), b(&hookB);
    MemberHook m{"M"};
    TFunction1<bool, char const*> member(&MemberHook::onText, &m);
    EXPECT_TRUE(Sorvo::attachPrint(b));
    EXPECT_TRUE(Sorvo::attachPrint(member));
    EXPECT_TRUE(Sorvo::attachPrint(a));
    EXPECT_FALSE(Sorvo::attachPrint(a));
    EXPECT_FALSE(Sorvo::attachPrint(TFunction1<bool, char const*>(&MemberHook::onText, &m)));
    Sorvo::logWarn("one");
    Sorvo::logWarn("\n");
    const std::vector<std::string> want = {"P:10:05:07|warn  one", "B:10:05:07|warn  one",
                                           "M:10:05:07|warn  one", "A:10:05:07|warn  one",
                                           "P:\n", "B:\n", "M:\n", "A:\n"};
    EXPECT_EQ(g_received, want);

    EXPECT_TRUE(Sorvo::detachPrint(member));
    EXPECT_FALSE(Sorvo::detachPrint(member));
    MemberHook other{"O"};
    EXPECT_FALSE(Sorvo::detachPrint(TFunction1<bool, char const*>(&MemberHook::onText, &other)));
    g_received.clear();
    g_console.clear();
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    Sorvo::setPrintOptions(options(true, true, true, true));
    Sorvo::logWarn("two\n");
    // Without a printer the text goes to standard output, then to the hooks.
    EXPECT_EQ(joined(g_console), "write:two\n");
    EXPECT_EQ(g_received, (std::vector<std::string>{"B:two\n", "A:two\n"}));
}

TEST_F(Log, PrinterRestoredToStandardOutput) {
    Sorvo::setPrintOptions(options(true, true, true, true));
    Sorvo::logWarn("to printer\n");
    EXPECT_EQ(Sorvo::setLogPrinter(TFunction1<void, char const*>()), 0);
    Sorvo::logWarn("to stdout\n");
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:to printer\n"}));
    EXPECT_EQ(joined(g_console), "write:to stdout\n");
}

TEST_F(Log, Colours) {
    Sorvo::setLogPrinter(TFunction1<void, char const*>()); // standard output
    // noColor from the start: the console attribute is never read or written.
    Sorvo::setPrintOptions(options(false, true, false, false));
    Sorvo::logFatal("a\n");
    Sorvo::logError("b");
    Sorvo::logError("c\n");
    EXPECT_EQ(joined(g_console), "write:10:05:07|fatal a\n write:10:05:07|error b write:c\n");

    // noColor switched on in the middle of a coloured line: restored once, at its end.
    g_console.clear();
    Sorvo::setPrintOptions(PrintOptions{});
    Sorvo::logInfo("d");
    Sorvo::setPrintOptions(options(false, true, false, false));
    Sorvo::logInfo("e\n");
    Sorvo::logInfo("f\n");
    EXPECT_EQ(joined(g_console), "get flush set2 write:10:05:07|info  d write:e\n flush set263 "
                                 "write:10:05:07|info  f\n");

    // A line that set no colour restores nothing when colour comes back on.
    g_console.clear();
    Sorvo::logInfo("g");
    Sorvo::setPrintOptions(PrintOptions{});
    Sorvo::logInfo("h\n");
    EXPECT_EQ(joined(g_console), "write:10:05:07|info  g write:h\n");
    g_console.clear();
    Sorvo::logInfo("i\n");
    EXPECT_EQ(joined(g_console), "get flush set2 write:10:05:07|info  i\n flush set263");
}

TEST_F(Log, ColourOnlyWhereStandardOutputTakesTheText) {
    TFunction1<bool, char const*> a(&hookA);
    ASSERT_TRUE(Sorvo::attachPrint(a));
    // A printer takes the line: the console's colour is never touched.
    Sorvo::logWarn("w\n");
    Sorvo::logFatal("f");
    Sorvo::logFatal("\n");
    EXPECT_EQ(joined(g_console), "");
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:10:05:07|warn  w\n", "A:10:05:07|warn  w\n",
                                                    "P:10:05:07|fatal f", "A:10:05:07|fatal f", "P:\n",
                                                    "A:\n"}));

    // A line begun on standard output and ended after a printer was set
    // gets its colour back at its end.
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    g_received.clear();
    Sorvo::logError("a");
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
    Sorvo::logError("b\n");
    EXPECT_EQ(joined(g_console), "get flush set4 write:10:05:07|error a flush set263");
    EXPECT_EQ(g_received, (std::vector<std::string>{"A:10:05:07|error a", "P:b\n", "A:b\n"}));

    // A line begun at a printer and ended on standard output stays plain.
    g_console.clear();
    Sorvo::logInfo("c");
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    Sorvo::logInfo("d\n");
    EXPECT_EQ(joined(g_console), "write:d\n");
    // The hooks never see a colour, whoever takes the line.
    g_received.clear();
    Sorvo::logDebug("e\n");
    EXPECT_EQ(joined(g_console), "write:d\n get flush set3 write:10:05:07|debug e\n flush set263");
    EXPECT_EQ(g_received, (std::vector<std::string>{"A:10:05:07|debug e\n"}));
    Sorvo::detachPrint(a);
}

TEST_F(Log, LevelColoursAreTheConsoleAttributes) {
    // blue 1, green 2, red 4
    EXPECT_EQ(Detail::logLevelColours[1], 5);  // magenta
    EXPECT_EQ(Detail::logLevelColours[2], 4);  // red
    EXPECT_EQ(Detail::logLevelColours[3], 6);  // yellow
    EXPECT_EQ(Detail::logLevelColours[4], 2);  // green
    EXPECT_EQ(Detail::logLevelColours[5], 7);  // grey
    EXPECT_EQ(Detail::logLevelColours[6], 3);  // cyan
}

namespace {
int g_nestedResult = -1;
void loggingPrinter(const char* text) {
    g_received.push_back(std::string("P:") + text);
    g_nestedResult = Sorvo::logError("nested %d\n", 7);
}
bool loggingHook(const char* text) {
    g_received.push_back(std::string("H:") + text);
    Sorvo::logWarn("from hook\n");
    return true;
}
} // namespace

TEST_F(Log, ReceiversThatLogDoNotRecurse) {
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&loggingPrinter));
    TFunction1<bool, char const*> hook(&loggingHook);
    ASSERT_TRUE(Sorvo::attachPrint(hook));
    EXPECT_EQ(Sorvo::logWarn("outer"), 20);
    EXPECT_EQ(g_nestedResult, 24);
    EXPECT_EQ(Sorvo::logWarn(" end\n"), 5);
    Sorvo::detachPrint(hook);
    // Each receiver got the outer pieces once; nested text went straight to
    // standard output as lines of their own, without colour.
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:10:05:07|warn  outer", "H:10:05:07|warn  outer",
                                                    "P: end\n", "H: end\n"}));
    EXPECT_EQ(joined(g_console), "write:10:05:07|error nested 7\n write:10:05:07|warn  from hook\n "
                                 "write:10:05:07|error nested 7\n write:10:05:07|warn  from hook\n");
}

namespace {
// A one-shot hook: on its first text it detaches itself and attaches others
// (enough to make the list grow), while the log call is still handing that
// text to the hooks.
std::vector<MemberHook> g_lateHooks;
bool oneShotHook(const char* text) {
    g_received.push_back(std::string("S:") + text);
    Sorvo::detachPrint(TFunction1<bool, char const*>(&oneShotHook));
    for (MemberHook& late : g_lateHooks)
        Sorvo::attachPrint(TFunction1<bool, char const*>(&MemberHook::onText, &late));
    return true;
}
} // namespace

TEST_F(Log, HooksMayChangeTheListWhileTheyRun) {
    Sorvo::setPrintOptions(options(true, true, true, true));
    g_lateHooks.clear();
    for (int i = 0; i < 20; ++i)
        g_lateHooks.push_back(MemberHook{"L" + std::to_string(i)});
    TFunction1<bool, char const*> a(&hookA), b(&hookB);
    ASSERT_TRUE(Sorvo::attachPrint(a));
    ASSERT_TRUE(Sorvo::attachPrint(TFunction1<bool, char const*>(&oneShotHook)));
    ASSERT_TRUE(Sorvo::attachPrint(b));
    Sorvo::logWarn("one\n");
    // The hook after the one that removed itself still gets the text; the
    // hooks attached meanwhile get the texts that follow.
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:one\n", "A:one\n", "S:one\n", "B:one\n"}));
    g_received.clear();
    Sorvo::logWarn("two\n");
    std::vector<std::string> want = {"P:two\n", "A:two\n", "B:two\n"};
    for (const MemberHook& late : g_lateHooks)
        want.push_back(late.name + ":two\n");
    EXPECT_EQ(g_received, want);
    for (MemberHook& late : g_lateHooks)
        EXPECT_TRUE(Sorvo::detachPrint(TFunction1<bool, char const*>(&MemberHook::onText, &late)));
    EXPECT_FALSE(Sorvo::detachPrint(TFunction1<bool, char const*>(&oneShotHook)));
}

namespace {
// Receivers that fail: a hook whose allocation fails, a printer that throws.
bool allocationFailingHook(const char* text) {
    g_received.push_back(std::string("T:") + text);
    throw std::bad_alloc();
}
void throwingPrinter(const char* text) {
    g_received.push_back(std::string("X:") + text);
    throw std::runtime_error("printer failed");
}

// Fills a frame with markers over the stack where a log call's frames lay,
// and detaches `hook` from inside it: a hook walk left pointing into those
// dead frames would be written through here. The number of markers changed.
__attribute__((noinline)) size_t markersChangedByDetach(TFunction1<bool, char const*> hook) {
    volatile size_t markers[8192];
    for (volatile size_t& m : markers)
        m = 0x1111;
    Sorvo::detachPrint(hook);
    size_t changed = 0;
    for (volatile size_t& m : markers)
        changed += m != 0x1111;
    return changed;
}

// One log call from the test's own frame; whether something escaped it.
__attribute__((noinline)) bool escapesLogCall(const char* text, int* count) {
    try {
        *count = Sorvo::logWarn("%s", text);
        return false;
    } catch (...) {
        return true;
    }
}
} // namespace

TEST_F(Log, AHookThatThrowsStopsNothing) {
    TFunction1<bool, char const*> a(&hookA), failing(&allocationFailingHook), b(&hookB);
    ASSERT_TRUE(Sorvo::attachPrint(a));
    ASSERT_TRUE(Sorvo::attachPrint(failing));
    ASSERT_TRUE(Sorvo::attachPrint(b));
    int count = -1;
    EXPECT_FALSE(escapesLogCall("one", &count)) << "the failure escaped the log call";
    EXPECT_EQ(18, count);
    // Nothing is written later through the walk of that call.
    EXPECT_EQ(0u, markersChangedByDetach(a));
    // Every receiver got the text, and the line goes on without a prefix.
    EXPECT_EQ(Sorvo::logWarn(" two\n"), 5);
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:10:05:07|warn  one", "A:10:05:07|warn  one",
                                                    "T:10:05:07|warn  one", "B:10:05:07|warn  one", "P: two\n",
                                                    "T: two\n", "B: two\n"}));
    Sorvo::detachPrint(failing);
}

TEST_F(Log, APrinterThatThrowsStopsNothing) {
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&throwingPrinter));
    TFunction1<bool, char const*> a(&hookA);
    ASSERT_TRUE(Sorvo::attachPrint(a));
    int count = -1;
    EXPECT_FALSE(escapesLogCall("one", &count)) << "the failure escaped the log call";
    EXPECT_EQ(18, count);
    EXPECT_EQ(Sorvo::logWarn(" two\n"), 5);
    EXPECT_EQ(Sorvo::logError("three\n"), 21) << "a new line after the end of the last";
    EXPECT_EQ(g_received,
              (std::vector<std::string>{"X:10:05:07|warn  one", "A:10:05:07|warn  one", "X: two\n", "A: two\n",
                                        "X:10:05:07|error three\n", "A:10:05:07|error three\n"}));
}

namespace {
// A printer that ends its thread: the log call lets the thread's unwinding
// go on (swallowed, it would abort the process).
int g_endedInPrinter = 0;
void exitingPrinter(const char*) { pthread_exit(&g_endedInPrinter); }
void* logAndEnd(void*) {
    Sorvo::logWarn(" end\n");
    return nullptr; // not reached
}
} // namespace

TEST_F(Log, APrinterThatEndsItsThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Sorvo::logWarn("begun");
            Sorvo::setLogPrinter(TFunction1<void, char const*>(&exitingPrinter));
            pthread_t thread;
            void* result = nullptr;
            const bool ran = pthread_create(&thread, nullptr, &logAndEnd, nullptr) == 0 &&
                             pthread_join(thread, &result) == 0;
            Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
            // The text the thread handed out ended the line: the next call
            // writes a prefix.
            Sorvo::logWarn("after\n");
            const bool ok = ran && result == &g_endedInPrinter &&
                            g_received == (std::vector<std::string>{"P:10:05:07|warn  begun", "P:10:05:07|warn  after\n"});
            if (!ok)
                std::fprintf(stderr, "ran %d, ended in the printer %d, received: %s\n", ran,
                             result == &g_endedInPrinter, joined(g_received).c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A thread whose cancellation waits (asked for while it was held off) logs a
// line to standard output: buffered, the text meets no cancellation point,
// and the first is the flush that puts the colour back at the line's end, in
// a destructor, where the request must not act (the process would end). The
// log call returns whole and the request acts at the next cancellation point.
TEST_F(Log, AWaitingCancellationActsAfterTheLogCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Sorvo::setLogPrinter(TFunction1<void, char const*>());
            Detail::setLogConsole(nullptr); // standard output itself
            std::fflush(stdout);
            int written = -1;
            const TestCommon::CancelledRun run = TestCommon::runThenCancelPoint([&written] {
                TestCommon::leaveCancellationWaiting();
                written = Sorvo::logWarn("with a cancellation waiting\n");
            });
            const int whole = static_cast<int>(std::strlen("10:05:07|warn  with a cancellation waiting\n"));
            const bool ok = run.started && run.returned && run.cancelled && written == whole;
            if (!ok)
                std::fprintf(stderr, "started %d, returned %d, cancelled %d, written %d\n", run.started, run.returned,
                             run.cancelled, written);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Log, DumpHex) {
    unsigned char data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : 0x70 + i);  // 0x80.. 0x8F: not shown
    data[20] = '{';
    Sorvo::setPrintOptions(options(false, true, false, false));
    Sorvo::setPrintLogLevel(4);
    Sorvo::dumpHex(data, sizeof data);
    EXPECT_TRUE(g_received.empty());

    Sorvo::setPrintLogLevel(5);
    Sorvo::dumpHex(data, sizeof data);
    std::string all;
    for (const std::string& piece : g_received)
        all += piece.substr(2);
    auto row = [&](int offset, int n) {
        char head[64];
        std::snprintf(head, sizeof head, "10:05:07|trace %p: ", static_cast<void*>(data + offset));
        std::string s = head;
        for (int i = 0; i < 16; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x ", data[offset + i]);
            s += i < n ? hex : "   ";
        }
        s += "  ";
        for (int i = 0; i < n; ++i) {
            unsigned char c = data[offset + i];
            s += (c >= 0x20 && c <= 0x7A) ? static_cast<char>(c) : '.';
        }
        return s + "\n";
    };
    EXPECT_EQ(all, row(0, 16) + "10:05:07|trace \n" + row(16, 16));

    // A short last row reads no byte beyond the length.
    g_received.clear();
    Sorvo::dumpHex(data, 20);
    all.clear();
    for (const std::string& piece : g_received)
        all += piece.substr(2);
    EXPECT_EQ(all, row(0, 16) + "10:05:07|trace \n" + row(16, 4));

    g_received.clear();
    ::dumpHex(data, -5);
    Sorvo::dumpHex(data, 0);
    EXPECT_TRUE(g_received.empty());
    ::dumpHex(data, 1);
    EXPECT_EQ(g_received.size(), 1u + 16u + 1u + 1u + 1u + 1u);  // address, bytes, gap, text, two line ends
}

TEST_F(Log, PreviousGenerationShareTheState) {
    Sorvo::setPrintLogLevel(2);
    EXPECT_EQ(::logWarn("x\n"), 0);
    EXPECT_EQ(::logError("x\n"), 17);
    EXPECT_EQ(::logLibName(2, "old", "%s", "y\n"), 23);
    EXPECT_EQ(::logLibName(8, "old", "%s", "y\n"), 0);
    Sorvo::setPrintLogLevel(6);
    EXPECT_EQ(::logFatal("%s", "f\n"), 17);
    EXPECT_EQ(::logInfo("%s", "i\n"), 17);
    EXPECT_EQ(::logTrace("%s", "t\n"), 17);
    EXPECT_EQ(::logDebug("%s", "d\n"), 17);
    EXPECT_EQ(g_received, (std::vector<std::string>{"P:10:05:07|error x\n", "P:10:05:07|[old] error y\n",
                                                    "P:10:05:07|fatal f\n", "P:10:05:07|info  i\n",
                                                    "P:10:05:07|trace t\n", "P:10:05:07|debug d\n"}));
}

namespace {
std::mutex g_threadedMutex;
size_t g_threadedChars = 0;
int g_threadedPieces = 0;
void countingPrinter(const char* text) {
    std::lock_guard<std::mutex> lock(g_threadedMutex);
    g_threadedChars += std::strlen(text);
    ++g_threadedPieces;
}
bool countingHook(const char*) { return true; }

unsigned short silentGet() { return 7; }
void silentSet(unsigned short) {}
void silentFlush() {}
void silentWrite(const char*) {}
const Detail::LogConsole g_silentConsole = {&silentGet, &silentSet, &silentFlush, &silentWrite};
} // namespace

TEST(LogThreads, WholeLinesFromManyThreads) {
    Detail::CalendarSource clock = Detail::setLocalTimeSource(&fixedClock);
    const Detail::LogConsole* console = Detail::setLogConsole(&g_silentConsole);
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&countingPrinter));
    TFunction1<bool, char const*> hook(&countingHook);
    ASSERT_TRUE(Sorvo::attachPrint(hook));
    Sorvo::setPrintLogLevel(6);

    constexpr int threads = 8, lines = 500;
    std::vector<std::thread> pool;
    std::vector<long> totals(threads, 0);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &totals] {
            for (int i = 0; i < lines; ++i) {
                totals[t] += Sorvo::logInfo("thread %d line %d\n", t, i);
                totals[t] += Sorvo::logDebug("%s", "");  // a prefix alone: the line goes on
                totals[t] += Sorvo::logTrace("\n");
            }
        });
    for (std::thread& th : pool)
        th.join();

    long sum = 0;
    for (long n : totals)
        sum += n;
    EXPECT_EQ(g_threadedPieces, threads * lines * 3);
    EXPECT_EQ(static_cast<long>(g_threadedChars), sum);

    Sorvo::detachPrint(hook);
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    Sorvo::setPrintLogLevel(3);
    Detail::resetLogLine();
    Detail::setLogConsole(console);
    Detail::setLocalTimeSource(clock);
}

// Logging and calendar time through the shared library's exported interface,
// starting with log calls that race to be the process's first.
// test-link: shared
// test-label: threaded
#include "Zarorove/Sorvo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Sorvo = Olvex::Sorvo;
using Sorvo::TFunction1;

namespace {

// Guards g_texts while several threads log at once. The tests read the vector without it, which is
// sound only when no other thread is logging, as after the joins.
std::mutex g_mutex;
std::vector<std::string> g_texts;

void printer(const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_texts.push_back(text);
}

std::atomic<int> g_hookCalls{0};
bool hook(const char*) {
    g_hookCalls.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// With every prefix hidden, the printer gets the bare message and a log call's result is the
// message length alone.
Sorvo::PrintOptions bare() {
    Sorvo::PrintOptions o{};
    o.hideTime = o.noColor = o.hideLibName = o.hideLevel = 1;
    return o;
}

} // namespace

// Only the process's first log calls can race to create the list, so this test has to stay ahead
// of any other that logs.
TEST(LogShared, FirstLogCallsRaceSafely) {
    // The first log calls of the process create the hook list; several
    // threads make them at once.
    Sorvo::setPrintOptions(bare());
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&ready] {
            // Each thread reports in and spins until all 8 have, so the log calls start close
            // together. Without this, the first thread could finish before the last was created.
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            Sorvo::logError("first\n");
        });
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(g_texts.size(), static_cast<size_t>(threads));
    for (const std::string& s : g_texts)
        EXPECT_EQ(s, "first\n");

    // The list that was made is the one that hooks join.
    EXPECT_TRUE(Sorvo::attachPrint(TFunction1<bool, char const*>(&hook)));
    // A separately built TFunction1 on the same function counts as a duplicate and is refused.
    EXPECT_FALSE(Sorvo::attachPrint(TFunction1<bool, char const*>(&hook)));
    // The global function reaches the same hook list. "second\n" has 7 characters, and one hook
    // call shows that the refused attach added nothing.
    EXPECT_EQ(::logWarn("%s", "second\n"), 7);
    EXPECT_EQ(g_hookCalls.load(), 1);
    EXPECT_TRUE(Sorvo::detachPrint(TFunction1<bool, char const*>(&hook)));
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    Sorvo::setPrintOptions(Sorvo::PrintOptions{});
}

TEST(LogShared, ExportedSurface) {
    Sorvo::setPrintOptions(bare());
    Sorvo::setLogPrinter(TFunction1<void, char const*>(&printer));
    // Texts from the previous test would otherwise occupy g_texts[0].
    g_texts.clear();
    EXPECT_EQ(Sorvo::logInfo("hidden\n"), 0);  // default level 3
    Sorvo::setPrintLogLevel(6);
    // The result is 2 for "5\n", since the hidden library name is not counted.
    EXPECT_EQ(Sorvo::logLibName(4, "lib", "%d\n", 5), 2);
    unsigned char bytes[4] = {'a', 'b', 'c', 'd'};
    Sorvo::dumpHex(bytes, sizeof bytes);
    Sorvo::setPrintLogLevel(3);
    Sorvo::setLogPrinter(TFunction1<void, char const*>());
    Sorvo::setPrintOptions(Sorvo::PrintOptions{});
    // The settings are restored before this check, because a failed ASSERT leaves the test at
    // once.
    ASSERT_GE(g_texts.size(), 2u);
    EXPECT_EQ(g_texts[0], "5\n");
    // The dump may arrive in several pieces, so they are joined before searching.
    std::string dump;
    for (size_t i = 1; i < g_texts.size(); ++i)
        dump += g_texts[i];
    EXPECT_NE(dump.find("61 62 63 64 "), std::string::npos);
    EXPECT_NE(dump.find("  abcd\n\n"), std::string::npos);
}

TEST(LogShared, TimeConstantsAndClocks) {
    EXPECT_EQ(Sorvo::CTime::minTime.year, 2000);
    EXPECT_EQ(Sorvo::CTime::maxTime.year, 2038);
    EXPECT_TRUE(Sorvo::CTime::minTime < Sorvo::CTime::maxTime);
    // The difference is in seconds: 1199232000, or 13880 days, which is 38 years with 10 leap
    // days.
    EXPECT_EQ(Sorvo::CTime::maxTime - Sorvo::CTime::minTime, 2145916800 - 946684800);
    uint64_t a = Sorvo::CTime::getCurrentMilliSecond();
    // Both readings may fall in the same millisecond, so equality has to pass.
    EXPECT_GE(Sorvo::CTime::getCurrentMilliSecond(), a);
    Sorvo::CTime now = Sorvo::CTime::getCurrentTime();
    EXPECT_GE(now.year, 1970);
    EXPECT_LE(now.year, 2038);
}

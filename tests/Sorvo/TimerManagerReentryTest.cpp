// A log printer that uses timers while the timer manager is being made: the
// first use logs (the public face's trace line, the start of the manager's
// thread, the first line of that thread), and from each of those lines that
// reach it (lines logged from inside a printer go to standard output) the
// printer starts a timer that must then be called, starts and stops another
// and asks for the public face. Nothing may wait for itself, make a second
// manager or be refused. The manager is made once per process, so each
// scenario runs in a child with an alarm.
// test-label: threaded
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace Sorvo = Olvex::Sorvo;
using ThreadsTest::expectInChild;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done, 3000, 10); }

const int kSlots = 64;
std::atomic<bool> s_armed{false};
std::atomic<int> s_used{0};
Sorvo::CTimer* s_timers[kSlots];
std::atomic<int> s_calls[kSlots];
std::atomic<int> s_refused{0};     // a start or stop that failed
std::atomic<int> s_noManager{0};   // instance() gave null
std::atomic<int> s_mainCalls{0};
const char* s_firstLine = "";      // a text the printer must see
std::atomic<bool> s_sawFirstLine{false};
thread_local int t_depth = 0;

void slotCalled(unsigned long slot) { ++s_calls[slot]; }
void mainCalled(unsigned long) { ++s_mainCalls; }

void timerUsingPrinter(const char* text) {
    if (!s_armed.load() || t_depth > 2)
        return;
    if (std::strstr(text, s_firstLine))
        s_sawFirstLine = true;
    int slot = s_used.fetch_add(1);
    if (slot >= kSlots)
        return;
    ++t_depth;
    // A timer for the tick to fire (due in 20 ms), one started and stopped
    // at once, and the public face.
    s_timers[slot] = new Sorvo::CTimer("printer's");
    if (!s_timers[slot]->start(Sorvo::TFunction1<void, unsigned long>(&slotCalled), 20, 0,
                               static_cast<unsigned long>(slot), 0))
        ++s_refused;
    Sorvo::CTimer local("printer's local");
    if (!local.start(Sorvo::TFunction1<void, unsigned long>(&slotCalled), 600000, 0, 0, 0) || !local.stop(false))
        ++s_refused;
    if (!Sorvo::CTimerManager::instance())
        ++s_noManager;
    --t_depth;
}

// The printer's timers were all started, each was called once, and a timer
// started afterwards works.
bool printerTimersWork(Sorvo::CTimerManager* manager) {
    const int used = std::min(s_used.load(), kSlots);
    std::fprintf(stderr, "%d texts used timers, %d refused, %d without a manager\n", used, s_refused.load(),
                 s_noManager.load());
    CHILD_CHECK(manager != nullptr && manager == Sorvo::CTimerManager::instance());
    CHILD_CHECK(used >= 1 && s_sawFirstLine.load());
    CHILD_CHECK(s_refused.load() == 0);
    CHILD_CHECK(s_noManager.load() == 0);
    for (int i = 0; i < used; ++i)
        CHILD_CHECK(eventually([i] { return s_calls[i].load() == 1; }));
    Sorvo::CTimer timer("after");
    CHILD_CHECK(timer.start(Sorvo::TFunction1<void, unsigned long>(&mainCalled), 5, 0, 0, 0));
    CHILD_CHECK(eventually([] { return s_mainCalls.load() == 1; }));
    timer.stopAndWait();
    for (int i = 0; i < used; ++i) {
        s_timers[i]->stopAndWait();
        delete s_timers[i];
    }
    return true;
}

void armPrinter(const char* firstLine) {
    s_firstLine = firstLine;
    Sorvo::setPrintLogLevel(6);
    Sorvo::setLogPrinter(Sorvo::TFunction1<void, char const*>(&timerUsingPrinter));
    s_armed = true;
}

void disarmPrinter() {
    s_armed = false;
    // The printer stays: the library's threads may still log.
    Sorvo::setPrintLogLevel(3);
}

TEST(TimerManagerReentryDeathTest, APrinterThatUsesTimersWhileThePublicFaceIsMade) {
    expectInChild([] {
        armPrinter("CTimerManager::CTimerManager()>>>>>>>>>\n");
        Sorvo::CTimerManager* manager = Sorvo::CTimerManager::instance();
        disarmPrinter();
        return printerTimersWork(manager);
    }, 120);
}

TEST(TimerManagerReentryDeathTest, APrinterThatUsesTimersWhileTheManagerIsMadeByATimer) {
    expectInChild([] {
        armPrinter("thread 'TimerManager' priority step 15 refused");
        Sorvo::CTimer first("first");
        const bool started = first.start(Sorvo::TFunction1<void, unsigned long>(&mainCalled), 600000, 0, 0, 0);
        disarmPrinter();
        CHILD_CHECK(started);
        first.stop();
        return printerTimersWork(Sorvo::CTimerManager::instance());
    }, 120);
}

// Another thread starts a timer once the manager is published and before its
// thread starts: the first ticks fire it.
std::mutex s_lock;
std::condition_variable s_changed;
bool s_ask = false, s_done = false;
Sorvo::CTimer* s_early = nullptr;
std::atomic<bool> s_earlyStarted{false};
std::atomic<int> s_earlyCalls{0};

void earlyCalled(unsigned long) { ++s_earlyCalls; }

void beforeThreadStart() {
    std::unique_lock<std::mutex> g(s_lock);
    s_ask = true;
    s_changed.notify_all();
    s_changed.wait_for(g, std::chrono::seconds(30), [] { return s_done; });
}

TEST(TimerManagerReentryDeathTest, ATimerStartedBeforeTheManagersThreadFiresOnceItRuns) {
    expectInChild([] {
        Sorvo::TimerManagerInternal::setBeforeThreadStart(&beforeThreadStart);
        s_early = new Sorvo::CTimer("early");
        std::thread other([] {
            {
                std::unique_lock<std::mutex> g(s_lock);
                s_changed.wait(g, [] { return s_ask; });
            }
            s_earlyStarted = s_early->start(Sorvo::TFunction1<void, unsigned long>(&earlyCalled), 30, 0, 0, 0);
            std::lock_guard<std::mutex> g(s_lock);
            s_done = true;
            s_changed.notify_all();
        });
        Sorvo::CTimerManager* manager = Sorvo::CTimerManager::instance();
        other.join();
        CHILD_CHECK(manager != nullptr);
        CHILD_CHECK(s_done && s_earlyStarted.load());
        CHILD_CHECK(eventually([] { return s_earlyCalls.load() == 1; }));
        CHILD_CHECK(s_early->stopAndWait());
        delete s_early;
        return true;
    }, 60);
}

} // namespace

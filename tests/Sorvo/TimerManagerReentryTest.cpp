// A log printer that uses timers while the timer manager is being made: the
// first use logs (the public face's trace line, the start of the manager's
// thread), and the printer starts and stops a timer and asks for the public
// face. Nothing may wait for itself or make a second manager. The manager is
// made once per process, so the scenario runs in a child with an alarm.
// test-label: threaded
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Sorvo = Olvex::Sorvo;

namespace {

std::atomic<bool> s_armed{false};
std::atomic<int> s_printed{0};
std::atomic<int> s_calls{0};

void count(unsigned long) { ++s_calls; }

void timerUsingPrinter(const char*) {
    if (!s_armed.load())
        return;
    ++s_printed;
    // What such a printer gets while the manager is not published yet is
    // left open here; it must return.
    Sorvo::CTimer timer("printer's");
    timer.start(Sorvo::TFunction1<void, unsigned long>(&count), 600000, 0, 0, 0);
    timer.stop(false);
    Sorvo::CTimerManager::instance();
}

TEST(TimerManagerReentryDeathTest, APrinterThatUsesTimersWhileTheManagerIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            Sorvo::setPrintLogLevel(6);
            Sorvo::setLogPrinter(Sorvo::TFunction1<void, char const*>(&timerUsingPrinter));
            s_armed = true;
            Sorvo::CTimerManager* manager = Sorvo::CTimerManager::instance();
            s_armed = false;
            // The manager works: a timer started now is called.
            Sorvo::CTimer timer("after");
            const bool started = timer.start(Sorvo::TFunction1<void, unsigned long>(&count), 0, 0, 0, 0);
            const bool called = TestCommon::eventually([] { return s_calls.load() >= 1; });
            timer.stopAndWait();
            const bool ok = manager != nullptr && manager == Sorvo::CTimerManager::instance() &&
                            s_printed.load() >= 1 && started && called;
            if (!ok)
                std::fprintf(stderr, "manager %p, %d texts printed, started %d, called %d\n",
                             static_cast<void*>(manager), s_printed.load(), started, called);
            // The printer stays: the library's threads may still log.
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

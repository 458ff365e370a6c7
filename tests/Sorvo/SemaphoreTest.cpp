// CSemaphore: counts, the maximum, timed waits, waiters cancelled inside
// their wait; the platform semaphore's own cap for small maxima and its
// interrupted waits.
// test-label: threaded
#include "Zarorove/Sorvo/Semaphore.h"

#include "Platform/Semaphore.h"

#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Olvex::Sorvo::CSemaphore;
namespace Platform = Olvex::Platform;

namespace {

typedef std::chrono::steady_clock Clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(Semaphore, Counts) {
    CSemaphore empty;
    EXPECT_EQ(-1, empty.tryPend());
    EXPECT_EQ(0, empty.post());
    EXPECT_EQ(0, empty.tryPend());
    EXPECT_EQ(-1, empty.tryPend());

    CSemaphore five(5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, five.tryPend()) << i;
    EXPECT_EQ(-1, five.tryPend());
    EXPECT_EQ(-1, five.pend(0u)) << "a time-out of 0 does not wait";

    // Timed waits that find units take one each, whatever their time-out.
    CSemaphore two(2);
    EXPECT_EQ(0, two.pend(60000u));
    EXPECT_EQ(0, two.pend(1u));
    EXPECT_EQ(-1, two.tryPend());
    EXPECT_EQ(0, two.post());
    EXPECT_EQ(0, two.pend(0u));
    EXPECT_EQ(-1, two.pend(0u));
}

TEST(Semaphore, PostAtTheMaximumFails) {
    CSemaphore full(0x7FFFFFFF);
    EXPECT_EQ(-1, full.post());
    EXPECT_EQ(0, full.tryPend()) << "the count was left unchanged";
    EXPECT_EQ(0, full.post()) << "one below the maximum";
    EXPECT_EQ(-1, full.post());
}

TEST(Semaphore, TimedWait) {
    CSemaphore s;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(-1, s.pend(10u));
    EXPECT_GE(msSince(start), 9) << "waited about 10 ms";

    start = Clock::now();
    EXPECT_EQ(-1, s.pend(1200u));
    EXPECT_GE(msSince(start), 1190);

    // A unit posted before the time-out ends the wait with success.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.post();
    });
    EXPECT_EQ(0, s.pend(60000u));
    poster.join();

    // 0xFFFFFFFF waits without limit, like pend().
    std::thread poster2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.post();
        s.post();
    });
    EXPECT_EQ(0, s.pend(0xFFFFFFFFu));
    EXPECT_EQ(0, s.pend());
    poster2.join();
    EXPECT_EQ(-1, s.tryPend());
}

TEST(Semaphore, ManyThreadsPendAndPost) {
    CSemaphore s;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i)
        waiters.emplace_back([&] {
            for (int k = 0; k < 500; ++k)
                if (s.pend() == 0)
                    ++taken;
        });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                EXPECT_EQ(0, s.post());
        });
    for (std::thread& t : posters)
        t.join();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(4000, taken.load());
    EXPECT_EQ(-1, s.tryPend());
}

TEST(Semaphore, TimedWaitsLoseNoUnit) {
    // Short timed waits that often time out while units arrive: every unit
    // posted is taken exactly once, by a wait or by the final drain.
    CSemaphore s;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.emplace_back([&] {
            while (!stop.load())
                if (s.pend(1u) == 0)
                    ++taken;
        });
    const int posts = 3000;
    for (int k = 0; k < posts; ++k) {
        ASSERT_EQ(0, s.post());
        if (k % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    for (std::thread& t : waiters)
        t.join();
    while (s.tryPend() == 0)
        ++taken;
    EXPECT_EQ(posts, taken.load());
}

// Waiters cancelled inside pend(), untimed or timed: a cancelled waiter
// takes no unit, and the semaphore goes on counting for the others. In a
// child process under an alarm, so that a lost unit or wake-up fails rather
// than hangs.
class ACancelledPend : public ::testing::TestWithParam<unsigned int> {};

INSTANTIATE_TEST_SUITE_P(Waits, ACancelledPend, ::testing::Values(0xFFFFFFFFu, 600000u),
                         [](const ::testing::TestParamInfo<unsigned int>& info) {
                             return std::string(info.param == 0xFFFFFFFFu ? "Untimed" : "Timed");
                         });

/// A thread blocked in pend(timeout) that notes whether it took a unit.
class Pender {
public:
    Pender(CSemaphore& s, unsigned int timeout)
        : m_thread([this, &s, timeout] {
              if (s.pend(timeout) == 0)
                  m_took.store(true);
          }) {}
    ~Pender() { join(); }
    void cancel() { pthread_cancel(m_thread.native_handle()); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool took() const { return m_took.load(); }

private:
    std::atomic<bool> m_took{false};
    std::thread m_thread;
};

/// Gives threads that were just started time to fall asleep in their waits
/// (nothing outside shows it; a cancellation asked for before the wait
/// strikes in it anyway).
void letThemSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Checks in the child; 0 when all hold, else the number of the first that
// failed.
int cancelledPendChild(unsigned int timeout) {
    alarm(120);
    CSemaphore s;
    {
        // Cancelled while asleep, nothing posted: no unit is taken, and the
        // one posted afterwards goes to the waiter beside it.
        Pender cancelled(s, timeout);
        Pender other(s, timeout);
        letThemSleep();
        cancelled.cancel();
        cancelled.join();
        if (cancelled.took())
            return 2;
        if (s.post() != 0)
            return 3;
        other.join();
        if (!other.took() || s.tryPend() != -1)
            return 4;
    }
    for (int round = 0; round < 5; ++round) {
        // A post wakes the first waiter and a cancellation strikes it right
        // then, before it takes the unit: the unit is not left to a waiter
        // that sleeps on, the second waiter is woken for it.
        Pender first(s, timeout);
        letThemSleep(); // first in line
        Pender second(s, timeout);
        letThemSleep();
        if (s.post() != 0)
            return 5;
        first.cancel();
        first.join();
        if (first.took() && s.post() != 0) // it took the unit before the cancellation struck
            return 6;
        bool woken = TestCommon::eventually([&] { return second.took(); });
        if (!woken)
            s.post(); // let it end
        second.join();
        if (!woken)
            return 10 + round;
        if (s.tryPend() != -1)
            return 7;
    }
    // Units are counted one by one afterwards.
    for (int i = 0; i < 3; ++i)
        if (s.post() != 0)
            return 8;
    for (int i = 0; i < 3; ++i)
        if (s.pend(timeout) != 0)
            return 9;
    return s.tryPend() == -1 ? 0 : 20;
}

TEST_P(ACancelledPend, LeavesTheSemaphoreCounting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(cancelledPendChild(GetParam())), ::testing::ExitedWithCode(0), "");
}

TEST(PlatformSemaphore, RejectsBadCounts) {
    Platform::SemaphoreObject s;
    EXPECT_FALSE(Platform::initSemaphore(&s, -1, Platform::kSemaphoreMaxCount));
    EXPECT_FALSE(Platform::initSemaphore(&s, 2, 1));
    EXPECT_FALSE(Platform::initSemaphore(&s, 0, 0));
}

TEST(PlatformSemaphore, MaximumOfOneIsKept) {
    Platform::SemaphoreObject object;
    ASSERT_TRUE(Platform::initSemaphore(&object, 0, 1));
    Platform::SemaphoreObject* s = &object;
    EXPECT_TRUE(Platform::postSemaphore(s));
    EXPECT_FALSE(Platform::postSemaphore(s));
    EXPECT_EQ(1, Platform::semaphoreCount(s));
    EXPECT_TRUE(Platform::waitSemaphore(s, 0));
    EXPECT_FALSE(Platform::waitSemaphore(s, 0));

    // Racing posts: exactly one gets in.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { ok += Platform::postSemaphore(s) ? 1 : 0; });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(1, ok.load());
        EXPECT_EQ(1, Platform::semaphoreCount(s));
        EXPECT_TRUE(Platform::waitSemaphore(s, 0));
    }
    Platform::finishSemaphore(s);
}

std::atomic<int> g_signals{0};
void onSignal(int) { g_signals.fetch_add(1); }

TEST(PlatformSemaphore, InterruptedWaitKeepsItsDeadline) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(0, sigaction(SIGUSR2, &action, &previous));

    Platform::SemaphoreObject object;
    ASSERT_TRUE(Platform::initSemaphore(&object, 0, Platform::kSemaphoreMaxCount));
    Platform::SemaphoreObject* s = &object;
    std::atomic<bool> waiting{false}, done{false};
    long waited = 0;
    bool result = true;
    std::thread waiter([&] {
        waiting = true;
        Clock::time_point start = Clock::now();
        // Long enough that the signals below arrive during the wait even
        // when this machine is slow to run the signalling thread.
        result = Platform::waitSemaphore(s, 2000);
        waited = msSince(start);
        done = true;
    });
    pthread_t handle = waiter.native_handle();
    while (!waiting.load())
        std::this_thread::yield();
    for (int i = 0; i < 5 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (!done.load())
            pthread_kill(handle, SIGUSR2);
    }
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(waited, 1990) << "signals do not end the wait early";
    EXPECT_GT(g_signals.load(), 0);
    Platform::finishSemaphore(s);
    sigaction(SIGUSR2, &previous, nullptr);
}

} // namespace

// CSemaphore: counts, the maximum, timed waits, waiters cancelled inside
// their wait; the platform semaphore's cap for small maxima and under
// contention, its interrupted waits, its wake-ups (none lost to a waiter that
// is cancelled or whose time runs out as it is woken, none missing when
// waiters sleep on every unit) and its count of waiters.
// test-label: threaded
#include "Zarorove/Sorvo/Semaphore.h"

#include "Platform/Semaphore.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Olvex::Sorvo::CSemaphore;
namespace Platform = Olvex::Platform;

// Waiters are cancelled inside their waits and inside the wake-up hook.
THREADS_TEST_PROGRAM_CANCELS_THREADS()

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

/// Runs `checks` in a child process under an alarm, so that a lost unit or
/// wake-up fails rather than hangs; they return 0 when all hold, else the
/// number of the first that failed.
void expectChildPasses(const std::function<int()>& checks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            std::_Exit(checks());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_P(ACancelledPend, LeavesTheSemaphoreCounting) {
    expectChildPasses([this] { return cancelledPendChild(GetParam()); });
}

// A cancellation asked for before a wait acts at the wait's start, also when
// a unit is there, and the unit stays; a wait of 0 ms and tryPend are no
// cancellation points. In a child process, whose threads are cancelled.
struct PendingCancellationCase {
    const char* name;
    int (*wait)(CSemaphore&);
    bool endsThere; // a cancellation point
};

const PendingCancellationCase kPendingCancellationCases[] = {
    {"pend()", [](CSemaphore& s) { return s.pend(); }, true},
    {"pend(600000)", [](CSemaphore& s) { return s.pend(600000u); }, true},
    {"pend(0xFFFFFFFF)", [](CSemaphore& s) { return s.pend(0xFFFFFFFFu); }, true},
    {"pend(0)", [](CSemaphore& s) { return s.pend(0u); }, false},
    {"tryPend()", [](CSemaphore& s) { return s.tryPend(); }, false},
};

int pendingCancellationChild() {
    int index = 0;
    for (const PendingCancellationCase& c : kPendingCancellationCases) {
        ++index;
        CSemaphore s(1);
        std::atomic<int> stage{0}; // 1: about to wait, 2: took the unit, 3: took none
        std::thread thread([&] {
            int state = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
            pthread_cancel(pthread_self()); // asked for now, acted on at the next cancellation point
            pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
            stage.store(1);
            int result = c.wait(s);
            stage.store(result == 0 ? 2 : 3);
        });
        thread.join();
        if (c.endsThere ? stage.load() != 1 || s.tryPend() != 0 : stage.load() != 2 || s.tryPend() != -1) {
            std::fprintf(stderr, "%s: stage %d\n", c.name, stage.load());
            return index;
        }
    }
    return 0;
}

TEST(Semaphore, APendingCancellationActsAtAWaitThatFindsAUnit) {
    expectChildPasses(pendingCancellationChild);
}

// ---- the platform semaphore's waiters and wake-ups ------------------------------------------

/// A thread blocked in Platform::waitSemaphore(timeout) that notes whether it
/// took a unit.
class PlatformWaiter {
public:
    PlatformWaiter(Platform::SemaphoreObject* s, unsigned int timeout)
        : m_thread([this, s, timeout] {
              if (Platform::waitSemaphore(s, timeout))
                  m_took.store(true);
              m_done.store(true);
          }) {}
    ~PlatformWaiter() { join(); }
    /// Only while the thread has not been joined.
    pthread_t handle() { return m_thread.native_handle(); }
    void cancel() { pthread_cancel(handle()); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool took() const { return m_took.load(); }
    bool done() const { return m_done.load(); }

private:
    std::atomic<bool> m_took{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

bool waitersCounted(Platform::SemaphoreObject* s, int count) {
    return TestCommon::eventually([&] { return Platform::semaphoreWaiterCount(s) == count; });
}

/// Whether `waiter` takes a unit (within the wide wait of eventually); one
/// that does not is given a unit to end with. Joins it either way.
bool takesAUnit(PlatformWaiter& waiter, Platform::SemaphoreObject* s) {
    const bool took = TestCommon::eventually([&] { return waiter.took(); });
    if (!took)
        Platform::postSemaphore(s);
    waiter.join();
    return took;
}

/// One post that a timed and an untimed waiter waited for, the timed one
/// ended: whether it took that unit or not, the untimed one gets a unit (the
/// posted one, or another when the timed one took it). 0, else 1 when the
/// untimed one got none, 2 when both took the one unit.
int unitReachedOneOf(PlatformWaiter& timed, PlatformWaiter& untimed, Platform::SemaphoreObject* s) {
    timed.join();
    if (timed.took()) {
        if (untimed.took())
            return 2;
        Platform::postSemaphore(s); // the untimed waiter's unit
    }
    return takesAUnit(untimed, s) ? 0 : 1;
}

// After every waiter has ended: no unit and no waiter left.
bool settled(Platform::SemaphoreObject* s) {
    return Platform::semaphoreCount(s) == 0 && Platform::semaphoreWaiterCount(s) == 0;
}

/// The wake-up hook of the tests below: once armed, it holds the first
/// waiter that comes out of its sleep, before that waiter tries to take a
/// unit: at a cancellation point until released (holdMs 0), or for holdMs;
/// or (holdMs kCancelItself) it lets that waiter ask for its own
/// cancellation, which then acts at the waiter's next cancellation point.
struct WakeTrap {
    std::atomic<bool> armed{false};
    std::atomic<bool> caught{false};
    std::atomic<pthread_t> thread{};
    std::atomic<bool> released{false};
    std::atomic<int> holdMs{0};

    void arm(int hold) {
        caught.store(false);
        released.store(false);
        holdMs.store(hold);
        armed.store(true);
    }
};
WakeTrap g_trap;
const int kCancelItself = -1;

void trapWaiter(Platform::SemaphoreObject*) {
    bool armed = true;
    if (!g_trap.armed.compare_exchange_strong(armed, false))
        return;
    g_trap.thread.store(pthread_self());
    g_trap.caught.store(true);
    const int hold = g_trap.holdMs.load();
    if (hold == kCancelItself) {
        pthread_cancel(pthread_self());
        return;
    }
    if (hold > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        return;
    }
    while (!g_trap.released.load())
        usleep(1000); // a cancellation point
}

/// As expectChildPasses, on a semaphore made for the child without a unit,
/// with the wake-up hook above set (it does nothing until armed).
void expectChildPassesOnASemaphore(const std::function<int(Platform::SemaphoreObject*)>& checks) {
    expectChildPasses([&checks] {
        Platform::SemaphoreObject s;
        if (!Platform::initSemaphore(&s, 0, Platform::kSemaphoreMaxCount))
            return 100;
        Platform::setSemaphoreWakeHook(&trapWaiter);
        return checks(&s);
    });
}

// The woken waiter is cancelled before it takes its unit: the other waiter,
// asleep beside it, gets the unit.
int cancelledAfterWakeUpChild(Platform::SemaphoreObject* s, unsigned int timeout) {
    for (int round = 0; round < 3; ++round) {
        PlatformWaiter a(s, timeout);
        PlatformWaiter b(s, timeout);
        if (!waitersCounted(s, 2))
            return 2;
        letThemSleep();
        g_trap.arm(0);
        if (!Platform::postSemaphore(s))
            return 3;
        if (!TestCommon::eventually([] { return g_trap.caught.load(); }))
            return 4;
        const bool caughtA = pthread_equal(g_trap.thread.load(), a.handle()) != 0;
        PlatformWaiter& caught = caughtA ? a : b;
        PlatformWaiter& other = caughtA ? b : a;
        caught.cancel();
        caught.join();
        if (caught.took() || caught.done())
            return 5; // it ended inside the hook, before any take
        if (!takesAUnit(other, s))
            return 10 + round;
        if (!settled(s))
            return 6;
    }
    return 0;
}

class AWokenWaiter : public ::testing::TestWithParam<unsigned int> {};

INSTANTIATE_TEST_SUITE_P(Waits, AWokenWaiter, ::testing::Values(0xFFFFFFFFu, 600000u),
                         [](const ::testing::TestParamInfo<unsigned int>& info) {
                             return std::string(info.param == 0xFFFFFFFFu ? "Untimed" : "Timed");
                         });

TEST_P(AWokenWaiter, CancelledBeforeItsTakePassesTheUnitOn) {
    expectChildPassesOnASemaphore(std::bind(cancelledAfterWakeUpChild, std::placeholders::_1, GetParam()));
}

// A waiter that comes out of its sleep without a unit (woken for nothing)
// and is asked to end before it sleeps again: the cancellation acts as it
// goes back to sleep, not only at a wait after this one.
int cancelledBetweenSleepsChild(Platform::SemaphoreObject* s, unsigned int timeout) {
    PlatformWaiter waiter(s, timeout);
    if (!waitersCounted(s, 1))
        return 2;
    letThemSleep();
    g_trap.arm(kCancelItself);
    Olvex::Platform::Detail::wakeSemaphoreWaiter(s);
    waiter.join(); // a cancellation that does not act hangs here, until the alarm
    if (!g_trap.caught.load() || waiter.done() || waiter.took())
        return 3;
    if (!settled(s))
        return 4;
    return 0;
}

TEST_P(AWokenWaiter, CancelledBetweenItsSleepsEndsAsItSleepsAgain) {
    expectChildPassesOnASemaphore(std::bind(cancelledBetweenSleepsChild, std::placeholders::_1, GetParam()));
}

// A timed waiter woken by a post but held until its time has run out: the
// unit is not lost, it is taken by that waiter or by the one beside it.
int heldPastItsDeadlineChild(Platform::SemaphoreObject* s) {
    for (int round = 0; round < 2; ++round) {
        PlatformWaiter timed(s, 1000); // first in line
        if (!waitersCounted(s, 1))
            return 2;
        letThemSleep();
        PlatformWaiter untimed(s, Platform::kWaitForever);
        if (!waitersCounted(s, 2))
            return 3;
        letThemSleep();
        g_trap.arm(1500);
        if (!Platform::postSemaphore(s))
            return 4;
        if (int failed = unitReachedOneOf(timed, untimed, s))
            return 10 * failed + round;
        if (!g_trap.caught.load() || !settled(s))
            return 5;
    }
    return 0;
}

TEST(PlatformSemaphore, AWaiterWokenAsItsTimeRunsOutLosesNoUnit) {
    expectChildPassesOnASemaphore(heldPastItsDeadlineChild);
}

// A post racing the time-out of a waiter, with an untimed waiter beside it:
// whenever the timed waiter takes no unit, the untimed one gets it.
int postRacingATimeOutChild(Platform::SemaphoreObject* s) {
    int timedOut = 0;
    for (int round = 0; round < 200; ++round) {
        PlatformWaiter untimed(s, Platform::kWaitForever);
        if (!waitersCounted(s, 1))
            return 2;
        PlatformWaiter timed(s, 2 + round % 4);
        // Around the timed waiter's time-out: from before it to after it.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 12)));
        if (!Platform::postSemaphore(s))
            return 3;
        if (int failed = unitReachedOneOf(timed, untimed, s))
            return 10 * failed;
        if (!timed.took())
            ++timedOut;
        if (!settled(s))
            return 4;
    }
    std::fprintf(stderr, "timed waits that took no unit: %d of 200\n", timedOut);
    return 0;
}

TEST(PlatformSemaphore, APostRacingATimeOutReachesTheOtherWaiter) {
    expectChildPassesOnASemaphore(postRacingATimeOutChild);
}

// Waiters that sleep for nearly every unit (the posters are slower than
// they), untimed, timed and with waits so short that they keep running out:
// every unit reaches a waiter, none is left, no waiter stays counted.
int sleepersChild(Platform::SemaphoreObject* s) {
    const unsigned int kTimeouts[] = {Platform::kWaitForever, 600000u, 1u};
    const int kEach = 300; // units each waiter takes
    const int kWaitersPerKind = 4;
    const int kPosters = 3;
    const int kUnits = kEach * kWaitersPerKind * 3;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (unsigned int timeout : kTimeouts)
        for (int i = 0; i < kWaitersPerKind; ++i)
            threads.emplace_back([s, &taken, timeout] {
                for (int k = 0; k < kEach;)
                    if (Platform::waitSemaphore(s, timeout)) {
                        ++k;
                        ++taken;
                    }
            });
    std::atomic<int> failedPosts{0};
    for (int p = 0; p < kPosters; ++p)
        threads.emplace_back([&] {
            for (int k = 0; k < kUnits / kPosters; ++k) {
                if (!Platform::postSemaphore(s))
                    ++failedPosts;
                sched_yield();
            }
        });
    for (std::thread& t : threads)
        t.join();
    if (failedPosts.load() != 0)
        return 2;
    if (taken.load() != kUnits)
        return 3;
    return settled(s) ? 0 : 4;
}

TEST(PlatformSemaphore, SleepingWaitersGetEveryUnit) {
    expectChildPassesOnASemaphore(sleepersChild);
}

// Posts that race each other and takes at the maximum: the count never
// exceeds it, and every post that succeeded is one unit. The takers are
// slower than the posters, so that most posts find the count at or just
// below the maximum.
TEST(PlatformSemaphore, TheMaximumHoldsWhilePostsAndTakesRace) {
    const int kMaxima[] = {1, 3, Platform::kSemaphoreMaxCount};
    for (int maximum : kMaxima) {
        Platform::SemaphoreObject object;
        Platform::SemaphoreObject* s = &object;
        const int initial = maximum - 1;
        ASSERT_TRUE(Platform::initSemaphore(s, initial, maximum));
        std::atomic<bool> go{false}, stop{false};
        std::atomic<long> posted{0}, taken{0};
        std::atomic<int> outOfRange{0}; // counts seen above the maximum (or wrapped)
        std::vector<std::thread> posters, others;
        for (int i = 0; i < 4; ++i)
            posters.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                for (int k = 0; k < 20000; ++k)
                    if (Platform::postSemaphore(s))
                        ++posted;
            });
        for (int i = 0; i < 2; ++i)
            others.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                while (!stop.load()) {
                    if (i == 0 ? Platform::tryTakeSemaphore(s) : Platform::waitSemaphore(s, 1))
                        ++taken;
                    std::this_thread::yield();
                }
            });
        others.emplace_back([&] {
            while (!stop.load()) {
                int count = Platform::semaphoreCount(s);
                if (count < 0 || count > maximum)
                    ++outOfRange;
            }
        });
        go = true;
        for (std::thread& t : posters)
            t.join();
        stop = true;
        for (std::thread& t : others)
            t.join();
        const int count = Platform::semaphoreCount(s);
        EXPECT_EQ(0, outOfRange.load()) << maximum;
        EXPECT_TRUE(count >= 0 && count <= maximum) << maximum << ": " << count;
        EXPECT_EQ(initial + posted.load() - taken.load(), static_cast<long>(count)) << maximum;
        EXPECT_GT(posted.load(), 0) << maximum;
        EXPECT_EQ(0, Platform::semaphoreWaiterCount(s)) << maximum;
        Platform::finishSemaphore(s);
    }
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

/// While it lives, SIGUSR2 is counted in g_signals and interrupts waits
/// (no SA_RESTART: a wait sees EINTR).
class CountedSignal {
public:
    CountedSignal() {
        struct sigaction action = {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        m_installed = sigaction(SIGUSR2, &action, &m_previous) == 0;
    }
    ~CountedSignal() {
        if (m_installed)
            sigaction(SIGUSR2, &m_previous, nullptr);
    }
    bool installed() const { return m_installed; }

private:
    struct sigaction m_previous = {};
    bool m_installed = false;
};

TEST(PlatformSemaphore, InterruptedWaitKeepsItsDeadline) {
    CountedSignal signal;
    ASSERT_TRUE(signal.installed());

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
}

// A wait that signals interrupt goes on until a unit comes, timed or not.
TEST(PlatformSemaphore, InterruptedWaitGoesOnUntilAUnitComes) {
    CountedSignal signal;
    ASSERT_TRUE(signal.installed());
    const unsigned int kTimeouts[] = {Platform::kWaitForever, 600000u};
    for (unsigned int timeout : kTimeouts) {
        Platform::SemaphoreObject object;
        ASSERT_TRUE(Platform::initSemaphore(&object, 0, Platform::kSemaphoreMaxCount));
        Platform::SemaphoreObject* s = &object;
        const int signalsBefore = g_signals.load();
        PlatformWaiter waiter(s, timeout);
        EXPECT_TRUE(waitersCounted(s, 1));
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(waiter.handle(), SIGUSR2);
        }
        EXPECT_TRUE(TestCommon::eventually([&] { return g_signals.load() > signalsBefore; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(waiter.done()) << timeout << ": no unit yet";
        EXPECT_TRUE(Platform::postSemaphore(s));
        waiter.join();
        EXPECT_TRUE(waiter.took()) << timeout;
        EXPECT_TRUE(settled(s)) << timeout;
        Platform::finishSemaphore(s);
    }
}

} // namespace

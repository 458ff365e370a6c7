// CSemaphore: counts, the maximum, timed waits; the platform semaphore's own
// cap for small maxima and its interrupted waits.
// test-label: threaded
#include "Zarorove/Sorvo/Semaphore.h"

#include "Platform/Semaphore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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

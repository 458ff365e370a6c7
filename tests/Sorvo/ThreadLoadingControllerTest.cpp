// The thread loading controller: the stepping of the counters (threadless),
// passes run while the controller's thread is held off by its lock, and the
// start and stop of its thread as controls come and go.
// test-label: threaded
#include "Sorvo/ThreadLoadingController.h"
#include "Zarorove/Sorvo/ThreadManager.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::format;
using ThreadsTest::LogCapture;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

bool waitUntil(const std::function<bool()>& done, int seconds = 30) {
    return TestCommon::eventually(done, seconds * 1000, 1);
}

ThreadLoadingControl control(int busy, int idle) { return ThreadLoadingControl{busy, idle, 0, 0}; }

ThreadLoadingControl snapshot(const void* key) {
    ThreadLoadingControl c = {-1, -1, -1, -1};
    EXPECT_TRUE(CThreadLoadingController::instance()->getControl(key, &c));
    return c;
}

// Keys are compared as addresses only.
int g_keys[16];

// ---- creation ------------------------------------------------------------------

// First in this program: racing first calls make one controller, and making it
// starts no thread.
TEST(ThreadLoadingController, OneControllerAndNoThreadUntilUsed) {
    std::vector<std::thread> threads;
    std::vector<CThreadLoadingController*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = CThreadLoadingController::instance();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    ASSERT_NE(nullptr, controller);
    for (CThreadLoadingController* p : seen)
        EXPECT_EQ(controller, p);
    EXPECT_TRUE(controller->isThreadOver());
    static bool firstRun = true; // (--gtest_repeat runs it again on a used controller)
    if (firstRun) {
        EXPECT_EQ(-1, controller->getThreadID()) << "a thread was started before any control";
    }
    firstRun = false;
    EXPECT_EQ(0u, controller->controlCount());
}

// ---- one step, without a thread ------------------------------------------------

TEST(ThreadLoadingController, StepsOfOneToThree) {
    // idle, busy, idle, idle, then both counts start again; twice round.
    const std::pair<int, int> expected[] = {{0, 1}, {1, 1}, {1, 2}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {0, 0}};
    ThreadLoadingControl c = control(1, 3);
    for (const auto& e : expected) {
        CThreadLoadingController::advance(c);
        EXPECT_EQ(e.first, c.busyCount);
        EXPECT_EQ(e.second, c.idleCount);
        EXPECT_EQ(1, c.busyQuota);
        EXPECT_EQ(3, c.idleQuota);
    }
}

// Over each cycle of busy + idle steps the counts rise in step with the
// quotas, as evenly as the ratio allows, and reset exactly at its end. The
// large quotas have products beyond 32 bits.
TEST(ThreadLoadingController, CyclesKeepTheRatio) {
    const std::pair<int, int> quotas[] = {{1, 1}, {3, 1}, {2, 3}, {5, 7}, {7, 5}, {1, 10},
                                          {10, 1}, {70000, 90000}, {100000, 100000}, {123457, 3}};
    for (const auto& q : quotas) {
        const int busy = q.first, idle = q.second;
        ThreadLoadingControl c = control(busy, idle);
        for (int cycle = 0; cycle < 2; ++cycle) {
            bool ok = true;
            for (long step = 1; step <= static_cast<long>(busy) + idle && ok; ++step) {
                CThreadLoadingController::advance(c);
                if (step == static_cast<long>(busy) + idle) {
                    ok = c.busyCount == 0 && c.idleCount == 0;
                    EXPECT_TRUE(ok) << busy << "/" << idle << ": no reset at the end of the cycle";
                    break;
                }
                // Within the cycle: both counts within their quotas, summing
                // to the steps taken, and neither side ahead of the other by
                // more than one step of the slower side (in shares of the cycle).
                ok = c.busyCount >= 0 && c.idleCount >= 0 && c.busyCount <= busy && c.idleCount <= idle &&
                     c.busyCount + c.idleCount == step;
                double busyShare = static_cast<double>(c.busyCount) / busy;
                double idleShare = static_cast<double>(c.idleCount) / idle;
                double slack = 1.0 / busy > 1.0 / idle ? 1.0 / busy : 1.0 / idle;
                ok = ok && busyShare - idleShare <= slack + 1e-12 && idleShare - busyShare <= slack + 1e-12;
                EXPECT_TRUE(ok) << busy << "/" << idle << " step " << step << ": " << c.busyCount << ","
                                << c.idleCount;
            }
            if (!ok)
                break;
        }
    }
}

TEST(ThreadLoadingController, ZeroQuotasOnlyCountIdle) {
    ThreadLoadingControl c = control(0, 0);
    for (int i = 1; i <= 1000; ++i)
        CThreadLoadingController::advance(c);
    EXPECT_EQ(0, c.busyCount);
    EXPECT_EQ(1000, c.idleCount);

    // A count that never resets wraps around at 32 bits (no overflow fault).
    c.idleCount = INT_MAX;
    CThreadLoadingController::advance(c);
    EXPECT_EQ(INT_MIN, c.idleCount);
    EXPECT_EQ(0, c.busyCount);
}

// ---- passes while the thread is held off ----------------------------------------

// Holding the controller's lock keeps its thread's passes off; passes run on
// this thread then advance every entry by exactly one step.
TEST(ThreadLoadingController, PassesAdvanceEveryEntry) {
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    {
        CGuard hold(controller->controlLock());
        controller->addControl(&g_keys[1], 1, 3);
        controller->addControl(&g_keys[0], 2, 2);
        controller->addControl(&g_keys[2], 0, 0);
        EXPECT_FALSE(controller->isThreadOver());
        EXPECT_EQ(3u, controller->controlCount());
        for (int i = 0; i < 3; ++i)
            controller->runPass();
        ThreadLoadingControl a = snapshot(&g_keys[1]);
        ThreadLoadingControl b = snapshot(&g_keys[0]);
        ThreadLoadingControl z = snapshot(&g_keys[2]);
        EXPECT_EQ(1, a.busyQuota);
        EXPECT_EQ(3, a.idleQuota);
        EXPECT_EQ(1, a.busyCount);
        EXPECT_EQ(2, a.idleCount);
        EXPECT_EQ(1, b.busyCount); // idle, busy, idle
        EXPECT_EQ(2, b.idleCount);
        EXPECT_EQ(0, z.busyCount);
        EXPECT_EQ(3, z.idleCount);
        EXPECT_FALSE(controller->getControl(&g_keys[3], nullptr));
    }
    controller->removeControl(&g_keys[0]);
    controller->removeControl(&g_keys[1]);
    EXPECT_FALSE(controller->isThreadOver());
    controller->removeControl(&g_keys[2]);
    EXPECT_TRUE(controller->isThreadOver());
    EXPECT_EQ(0u, controller->controlCount());
}

// ---- the thread ------------------------------------------------------------------

TEST(ThreadLoadingController, ThreadRunsWhileControlsExist) {
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    LogCapture capture(6);
    controller->addControl(&g_keys[4], 1000000, 1000000);
    EXPECT_FALSE(controller->isThreadOver());
    ASSERT_TRUE(waitUntil([&] { return controller->getThreadID() != -1; }));
    const int id = controller->getThreadID();

    // Named, listed, at priority 1 with policy 1 (the highest step only).
    String name;
    ASSERT_TRUE(waitUntil([&] { return CThreadManager::instance()->hasThread(id); }));
    EXPECT_TRUE(CThreadManager::instance()->getThreadNameByID(id, name));
    EXPECT_STREQ("ThreadLoadingControl", name.c_str());
    ASSERT_TRUE(waitUntil([&] {
        return LogCapture::contains(
            format("ThreadBody Enter name = ThreadLoadingControl, id = %d, prior = R1, stack = ", id));
    }));

    // The thread advances the counts: a cycle of two million steps, so they
    // only rise while the test looks.
    ASSERT_TRUE(waitUntil([&] {
        ThreadLoadingControl c = snapshot(&g_keys[4]);
        return c.busyCount + c.idleCount >= 5;
    }));

    // Adding a present key starts its counts again; the thread keeps running.
    {
        CGuard hold(controller->controlLock());
        controller->addControl(&g_keys[4], 1000000, 1000000);
        ThreadLoadingControl c = snapshot(&g_keys[4]);
        EXPECT_EQ(0, c.busyCount);
        EXPECT_EQ(0, c.idleCount);
        EXPECT_EQ(1u, controller->controlCount());
        EXPECT_FALSE(controller->isThreadOver());
        EXPECT_EQ(id, controller->getThreadID());
    }
    ASSERT_TRUE(waitUntil([&] {
        ThreadLoadingControl c = snapshot(&g_keys[4]);
        return c.busyCount + c.idleCount >= 3;
    }));
    EXPECT_EQ(id, controller->getThreadID());

    // Removing a key that is not there changes nothing.
    controller->removeControl(&g_keys[5]);
    EXPECT_EQ(1u, controller->controlCount());
    EXPECT_FALSE(controller->isThreadOver());

    // Removing the last key stops the thread and waits for its end.
    controller->removeControl(&g_keys[4]);
    EXPECT_TRUE(controller->isThreadOver());
    EXPECT_FALSE(CThreadManager::instance()->hasThread(id));
    EXPECT_FALSE(controller->getControl(&g_keys[4], nullptr));

    // A later control starts it again.
    controller->addControl(&g_keys[6], 1, 1);
    EXPECT_FALSE(controller->isThreadOver());
    ASSERT_TRUE(waitUntil([&] { return controller->getThreadID() != -1; }));
    controller->removeControl(&g_keys[6]);
    EXPECT_TRUE(controller->isThreadOver());

    EXPECT_FALSE(LogCapture::contains("warn "));
    EXPECT_FALSE(LogCapture::contains("error "));
}

TEST(ThreadLoadingController, RemovingAnAbsentKeyStopsAThreadWithoutControls) {
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    LogCapture capture(3);
    // Nothing to stop: nothing happens, and nothing is logged.
    controller->removeControl(&g_keys[7]);
    EXPECT_TRUE(controller->isThreadOver());

    // A thread running without controls is stopped all the same.
    ASSERT_TRUE(controller->createThread());
    EXPECT_FALSE(controller->isThreadOver());
    controller->removeControl(&g_keys[7]);
    EXPECT_TRUE(controller->isThreadOver());
    EXPECT_EQ("", LogCapture::text());
}

// A control added while another thread keeps removing the last one always
// finds the thread running when addControl returns; many threads adding and
// removing keys at once leave no control and no thread behind.
TEST(ThreadLoadingController, AddAndRemoveFromManyThreads) {
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    LogCapture capture(3);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            controller->addControl(&g_keys[8], 1, 2);
            controller->removeControl(&g_keys[8]);
        }
    });
    int stopped = 0;
    for (int round = 0; round < 200; ++round) {
        controller->addControl(&g_keys[9], 2, 1);
        if (controller->isThreadOver())
            ++stopped;
        controller->removeControl(&g_keys[9]);
    }
    stop = true;
    churn.join();
    EXPECT_EQ(0, stopped) << "controls were left with the thread stopped";

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                controller->addControl(&g_keys[10 + t], t, i);
                ThreadLoadingControl c;
                controller->getControl(&g_keys[10 + t], &c);
                if (i % 3 == 0)
                    controller->removeControl(&g_keys[10 + t]);
            }
            controller->removeControl(&g_keys[10 + t]);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0u, controller->controlCount());
    EXPECT_TRUE(controller->isThreadOver());
    // Starts and stops never crossed: no "still running" or "destroyed" warnings.
    EXPECT_EQ("", LogCapture::text());
}

// At unload the exit handler deletes the controller; controls a program left
// behind have their thread stopped before the entries go.
TEST(ThreadLoadingControllerDeathTest, ExitStopsTheThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CThreadLoadingController* controller = CThreadLoadingController::instance();
            controller->addControl(&g_keys[0], 3, 4);
            waitUntil([&] { return controller->getThreadID() != -1; });
            int id = controller->getThreadID();
            bool listed = waitUntil([&] { return CThreadManager::instance()->hasThread(id); });
            LazySingleton<CThreadLoadingController>::exitHandler();
            bool gone = !CThreadManager::instance()->hasThread(id);
            bool noController = CThreadLoadingController::instance() == nullptr;
            std::exit(listed && gone && noController ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

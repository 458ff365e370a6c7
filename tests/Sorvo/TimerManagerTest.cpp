// Timers on the real "TimerManager" thread and its pooled workers. Timing
// checks keep wide margins: the machine is loaded and sanitizers slow it.
// test-label: threaded
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadManager.h"
#include "Zarorove/Sorvo/Time.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::Counter;
using ThreadsTest::format;
using ThreadsTest::LogCapture;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

bool waitUntil(const std::function<bool()>& done, int seconds = 30) {
    return TestCommon::eventually(done, seconds * 100, 10);
}

int idleWorkers() {
    TimerCore* core = TimerManagerInternal::core();
    CGuard guard(core->poolLock);
    return core->idleCount;
}

// Workers listed by the thread registry under their idle name: the idle ones,
// those on their way back to the pool and those being ended.
int pooledThreads() {
    ThreadManagerInternal* registry = ThreadManagerInternal::instance();
    CGuard guard(registry->m_lock);
    int n = 0;
    for (ThreadInternal* r = registry->m_head; r; r = r->next) {
        char name[32];
        r->copyName(name);
        if (std::strcmp(name, "[Pooled]") == 0)
            ++n;
    }
    return n;
}

// Waits until every worker without a callback is back in the pool (workers of
// earlier tests may still be on their way) and returns the idle count.
int settledIdleWorkers() {
    int idle = -1;
    EXPECT_TRUE(waitUntil([&] {
        int pooled = pooledThreads();
        idle = idleWorkers();
        return idle == pooled;
    }));
    return idle;
}

// A callback that records its thread and blocks until released.
struct Gate {
    Counter entered;
    std::atomic<int> threadId{-1};
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void proc(unsigned long) {
        threadId = CThread::getCurrentThreadID();
        entered.add();
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> g(lock);
        open = true;
        changed.notify_all();
    }
};

struct Slow {
    Counter calls;
    std::atomic<int> sleepMs{0};
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    void proc(unsigned long) {
        if (running.fetch_add(1) != 0)
            overlap = 1;
        calls.add();
        CThread::sleep(sleepMs);
        running.fetch_sub(1);
    }
};

TEST(TimerManager, ManagerThreadAndWorkerNames) {
    static bool firstRun = true; // (--gtest_repeat runs this again)
    if (firstRun) {
        firstRun = false;
        LogCapture capture(5);
        CTimerManager* manager = CTimerManager::instance(); // the first use creates it
        EXPECT_TRUE(LogCapture::contains(format("trace [%s:%d] this:%p tid:%d, CTimerManager::CTimerManager()>>>>>>>>>\n",
                                                "Src/Sorvo3/Timer", 293, static_cast<void*>(manager),
                                                CThread::getCurrentThreadID())))
            << LogCapture::text();
    }
    String name;
    // The tick thread is listed by the registry under its name.
    ASSERT_TRUE(waitUntil([&] {
        String out;
        LogCapture capture(4);
        CThreadManager::instance()->dumpThreads();
        return LogCapture::contains(format("%24s", "TimerManager"));
    }));

    Gate gate;
    CTimer t("named-callback");
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Gate::proc, &gate), 0, 0, 0, 1));
    ASSERT_TRUE(gate.entered.waitFor(1));
    CThread::sleep(50);
    int worker = gate.threadId.load();
    {
        // While it runs (past its 1 ms time-out) the worker shows under the
        // timer's name, as timed out.
        LogCapture capture(4);
        CThreadManager::instance()->dumpThreads();
        EXPECT_TRUE(LogCapture::contains(format("%24s   %8d  %3d  %s\n", "named-callback", worker, 64, "Timeout")))
            << LogCapture::text();
        String late;
        EXPECT_TRUE(CThreadManager::instance()->getTimeOutThreads(late));
        EXPECT_NE(nullptr, std::strstr(late.c_str(), format("named-callback(%d)", worker).c_str())) << late.c_str();
    }
    gate.release();
    EXPECT_TRUE(t.stopAndWait());
    EXPECT_FALSE(t.isRunning());
    // Afterwards the worker is "[Pooled]" again, without a deadline.
    ASSERT_TRUE(CThreadManager::instance()->getThreadNameByID(worker, name));
    EXPECT_STREQ("[Pooled]", name.c_str());
    String late;
    CThreadManager::instance()->getTimeOutThreads(late);
    EXPECT_EQ(nullptr, std::strstr(late.c_str(), format("(%d)", worker).c_str())) << late.c_str();
}

TEST(TimerManager, PeriodicCallbackOutlastingItsPeriod) {
    Slow slow;
    slow.sleepMs = 250;
    CTimer t("outlast");
    uint64_t start = CTime::getCurrentMilliSecond();
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Slow::proc, &slow), 100, 100, 0, 0));
    ASSERT_TRUE(slow.calls.waitFor(3));
    EXPECT_TRUE(t.stopAndWait());
    uint64_t elapsed = CTime::getCurrentMilliSecond() - start;
    int calls = slow.calls.value();
    // Calls never overlap and firings while one runs are dropped, so no
    // backlog: about one call per 300 ms, certainly not one per 100 ms.
    EXPECT_EQ(0, slow.overlap.load());
    EXPECT_GE(elapsed, 3 * 250u); // three calls, one after the other
    EXPECT_LE(calls, static_cast<int>(elapsed / 250));
    CThread::sleep(150);
    EXPECT_EQ(calls, slow.calls.value()); // nothing after stopAndWait
}

TEST(TimerManager, LimitIdlePooled) {
    struct Five {
        Counter entered;
        Counter done;
        std::mutex lock;
        std::condition_variable open;
        bool released = false;
        void proc(unsigned long) {
            entered.add();
            std::unique_lock<std::mutex> g(lock);
            open.wait(g, [&] { return released; });
            g.unlock();
            done.add();
        }
    };
    for (int limit : {0, 1}) {
        CTimerManager::instance()->limitIdlePooled(limit);
        int before = settledIdleWorkers();
        Five five;
        std::vector<std::unique_ptr<CTimer>> timers;
        for (int i = 0; i < 5; ++i) {
            timers.emplace_back(new CTimer("five"));
            ASSERT_TRUE(timers.back()->start(TFunction1<void, unsigned long>(&Five::proc, &five), 0, 0, 0, 0));
        }
        ASSERT_TRUE(five.entered.waitFor(5));
        EXPECT_EQ(std::max(0, before - 5), idleWorkers()); // five callbacks hold five workers
        {
            std::lock_guard<std::mutex> g(five.lock);
            five.released = true;
            five.open.notify_all();
        }
        for (auto& t : timers)
            EXPECT_TRUE(t->stopAndWait());
        if (limit == 1) {
            EXPECT_TRUE(waitUntil([] { return idleWorkers() == 1; }));
            EXPECT_TRUE(waitUntil([] { return pooledThreads() == 1; })) << pooledThreads(); // the others ended
        } else
            EXPECT_TRUE(waitUntil([&] { return idleWorkers() == std::max(before, 5); })) << idleWorkers();
    }
    CTimerManager::instance()->limitIdlePooled(0);
}

struct Waiter {
    CTimer* timer = nullptr;
    Counter entered;
    std::atomic<int> ownResult{-1};
    std::atomic<bool> finished{false};
    std::string message;
    void proc(unsigned long) {
        entered.add();
        ownResult = timer->stopAndWait() ? 1 : 0; // from inside: no wait
        // Run on until the waiting caller has written its message, then about
        // 30 ms more.
        waitUntil([&] { return LogCapture::contains(message); });
        CThread::sleep(30);
        finished = true;
    }
};

TEST(TimerManager, StopAndWaitFromOutsideAndInside) {
    LogCapture capture(4);
    Waiter w;
    CTimer t("waited");
    w.message = format("[%s:%d] this:%p tid:%d, CTimer::Stop 'waited' wait callback exit!\n", "Src/Sorvo3/Timer", 165,
                       static_cast<void*>(&t), CThread::getCurrentThreadID());
    w.timer = &t;
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Waiter::proc, &w), 0, 1000, 0, 0));
    ASSERT_TRUE(w.entered.waitFor(1));
    EXPECT_TRUE(t.stopAndWait());
    EXPECT_TRUE(w.finished.load()); // returned only after the callback did
    EXPECT_EQ(1, w.ownResult.load());
    EXPECT_FALSE(t.isStarted());
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(1u, LogCapture::count(w.message)); // once, after the first 10 ms
}

// A callback that starts its own timer again while another thread destroys
// that timer: the destructor waits until it is neither started nor running.
struct Rearm {
    CTimer* timer = nullptr;
    Counter calls;
    std::atomic<bool> inside{false};
    void proc(unsigned long) {
        inside = true;
        calls.add();
        CThread::sleep(20);
        timer->start(TFunction1<void, unsigned long>(&Rearm::proc, this), 5, 0, 0, 0);
        CThread::sleep(20);
        timer->start(TFunction1<void, unsigned long>(&Rearm::proc, this), 5, 0, 0, 0);
        inside = false;
    }
};

TEST(TimerManager, DestroyWhileCallbackRearms) {
    for (int round = 0; round < 5; ++round) {
        Rearm r;
        CTimer* t = new CTimer("rearm");
        r.timer = t;
        ASSERT_TRUE(t->start(TFunction1<void, unsigned long>(&Rearm::proc, &r), 0, 0, 0, 0));
        ASSERT_TRUE(r.calls.waitFor(1));
        delete t; // must not return while the callback runs or the timer is listed
        EXPECT_FALSE(r.inside.load());
        // Nothing of it is left in the schedule.
        LogCapture capture(4);
        CTimerManager::instance()->dumpTimers();
        EXPECT_FALSE(LogCapture::contains(" rearm ")) << LogCapture::text();
    }
}

TEST(TimerManager, DestroyingARunningOneShotWaits) {
    Slow slow;
    slow.sleepMs = 100;
    CTimer* t = new CTimer("oneshot-running");
    ASSERT_TRUE(t->start(TFunction1<void, unsigned long>(&Slow::proc, &slow), 0, 0, 0, 0));
    ASSERT_TRUE(slow.calls.waitFor(1));
    delete t;
    EXPECT_EQ(0, slow.running.load());
}

TEST(TimerManager, DestroyFromInsideOwnCallbackDoesNotHang) {
    struct SelfDelete {
        CTimer* timer = nullptr;
        Counter done;
        void proc(unsigned long) {
            delete timer; // not allowed by the interface, but must not hang
            done.add();
        }
    } s;
    s.timer = new CTimer("self-delete");
    ASSERT_TRUE(s.timer->start(TFunction1<void, unsigned long>(&SelfDelete::proc, &s), 0, 100, 0, 0));
    EXPECT_TRUE(s.done.waitFor(1));
}

// Keeps `count` timers waiting (due in 10 to 20 minutes) and restarts them
// one after the other as fast as it can, until stopped: filing and removing
// under load.
struct Filer {
    explicit Filer(int count) {
        for (int i = 0; i < count; ++i)
            timers.emplace_back(new CTimer("filer"));
        thread = std::thread([this] {
            std::mt19937 random(5);
            TFunction1<void, unsigned long> proc(&Filer::nothing);
            for (auto& t : timers)
                t->start(proc, 600000 + random() % 600000, 0, 0, 0);
            filed = true;
            while (!stop.load()) {
                CTimer& t = *timers[random() % timers.size()];
                t.stop();
                t.start(proc, 600000 + random() % 600000, 0, 0, 0);
                ++restarts;
            }
        });
    }
    ~Filer() {
        stop = true;
        thread.join();
        for (auto& t : timers)
            t->stop();
    }
    static void nothing(unsigned long) {}
    std::vector<std::unique_ptr<CTimer>> timers;
    std::atomic<bool> filed{false};
    std::atomic<bool> stop{false};
    std::atomic<long> restarts{0};
    std::thread thread;
};

// A timer that notes the millisecond clock at each of its calls.
struct Noted {
    explicit Noted(const char* name) : timer(name) {}
    CTimer timer;
    uint64_t before = 0; // the clock just before start
    unsigned delay = 0, period = 0;
    std::mutex lock;
    std::vector<uint64_t> calls;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    void proc(unsigned long) {
        if (inside.fetch_add(1) != 0)
            overlap = true;
        uint64_t now = CTime::getCurrentMilliSecond();
        {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(now);
        }
        inside.fetch_sub(1);
    }
    void start(unsigned d, unsigned p) {
        delay = d;
        period = p;
        before = CTime::getCurrentMilliSecond();
        ASSERT_TRUE(timer.start(TFunction1<void, unsigned long>(&Noted::proc, this), d, p, 0, 0));
    }
    // The k-th call (from 0) serves the k-th period at the earliest; it
    // comes at a tick whose reading is past that due time.
    void expectNoneEarly() {
        std::lock_guard<std::mutex> g(lock);
        for (size_t k = 0; k < calls.size(); ++k)
            EXPECT_GT(calls[k], before + delay + k * period)
                << timer.getName() << " call " << k << " delay " << delay << " period " << period;
    }
};

// No call comes before start + delay (+ whole periods), also while another
// thread keeps filing among 20,000 waiting timers.
TEST(TimerManager, NoCallBeforeItsDelayWhileManyTimersStart) {
    Filer filer(20000);
    ASSERT_TRUE(waitUntil([&] { return filer.filed.load(); }, 120));
    std::vector<std::unique_ptr<Noted>> timers;
    std::mt19937 random(17);
    for (int i = 0; i < 60; ++i) {
        timers.emplace_back(new Noted("noted"));
        bool periodic = i % 3 == 0;
        timers.back()->start(1 + random() % 40, periodic ? 5 + random() % 30 : 0);
        if (i % 10 == 0)
            CThread::sleep(3);
    }
    CThread::sleep(400);
    for (auto& t : timers)
        t->timer.stopAndWait();
    EXPECT_GT(filer.restarts.load(), 0);
    for (auto& t : timers) {
        t->expectNoneEarly();
        EXPECT_FALSE(t->overlap.load());
        std::lock_guard<std::mutex> g(t->lock);
        EXPECT_FALSE(t->calls.empty()) << "a timer never fired";
    }
}

// Many quick callbacks due at one tick, with a time-out far shorter than the
// time the whole pass takes to run: each callback's deadline counts from the
// moment its callback is handed to a worker, so none begins already past its
// deadline, wherever it stands in the pass. (The time-out is wide against a
// worker's wake-up on a loaded machine; the pass takes longer than it.)
TEST(TimerManager, ACallbackLateInAPassGetsItsWholeTimeout) {
    const int kTimers = 100000;
    const unsigned kTimeoutMs = 100;
    struct Quick {
        std::atomic<int> calls{0};
        std::atomic<int> pastDeadline{0};
        std::atomic<int> unknownWorker{0};
        void proc(unsigned long) {
            TimerInternal* timer = currentCallbackTimer();
            CTimerThread* worker = timer ? timer->running.load() : nullptr;
            if (!worker)
                unknownWorker.fetch_add(1);
            else if (worker->isTimeout())
                pastDeadline.fetch_add(1);
            // About 10 us of work, so that the pass outlasts the time-out.
            auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
            while (std::chrono::steady_clock::now() < end) {
            }
            calls.fetch_add(1);
        }
    } quick;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < kTimers; ++i)
        timers.emplace_back(new CTimer("quick"));
    TFunction1<void, unsigned long> proc(&Quick::proc, &quick);
    ASSERT_NE(nullptr, TimerManagerInternal::get());
    {
        // Under the manager's lock no tick runs: started with a delay of 1 ms
        // and kept from the tick for 20 ms more, every timer is due at the
        // next tick's reading, all in one pass.
        CRecursiveGuard guard(TimerManagerInternal::core()->lock);
        for (auto& t : timers)
            ASSERT_TRUE(t->start(proc, 1, 0, 0, kTimeoutMs));
        CThread::sleep(20);
    }
    ASSERT_TRUE(waitUntil([&] { return quick.calls.load() == kTimers; }, 120));
    for (auto& t : timers)
        EXPECT_TRUE(t->stopAndWait());
    EXPECT_EQ(0, quick.unknownWorker.load());
    EXPECT_EQ(0, quick.pastDeadline.load()) << "of " << kTimers << " callbacks";
}

// Timers started, stopped, waited for and re-timed from three threads while
// they fire: a callback never runs twice at once, and once stopAndWait has
// returned (with no one starting it again) its timer calls no more.
TEST(TimerManager, StartStopChurnWhileTimersFire) {
    const int kTimers = 24;
    std::vector<std::unique_ptr<Noted>> timers;
    for (int i = 0; i < kTimers; ++i) {
        timers.emplace_back(new Noted("churn"));
        timers.back()->start(1 + i % 7, 3 + i % 11);
    }
    Filer filer(2000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n) {
        threads.emplace_back([&, n] {
            std::mt19937 random(100 + n);
            while (!stop.load()) {
                Noted& t = *timers[random() % kTimers];
                TFunction1<void, unsigned long> proc(&Noted::proc, &t);
                switch (random() % 6) {
                case 0: t.timer.start(proc, random() % 20, random() % 3 * 5, 0, 0); break;
                case 1: t.timer.stop(random() % 2 == 0); break;
                case 2: t.timer.stopAndWait(); break;
                case 3: t.timer.setPeriodTime(random() % 3 * 4); break;
                default: (void)t.timer.isRunning(); break;
                }
                if (random() % 8 == 0)
                    CThread::sleep(1);
            }
        });
    }
    CThread::sleep(800);
    stop = true;
    for (auto& th : threads)
        th.join();
    std::vector<size_t> counts;
    for (auto& t : timers) {
        EXPECT_TRUE(t->timer.stopAndWait());
        EXPECT_FALSE(t->timer.isRunning());
        EXPECT_EQ(0, t->inside.load());
        std::lock_guard<std::mutex> g(t->lock);
        counts.push_back(t->calls.size());
    }
    CThread::sleep(60);
    for (int i = 0; i < kTimers; ++i) {
        EXPECT_FALSE(timers[i]->overlap.load());
        std::lock_guard<std::mutex> g(timers[i]->lock);
        EXPECT_EQ(counts[i], timers[i]->calls.size()) << "a call after stopAndWait";
    }
    LogCapture capture(4);
    CTimerManager::instance()->dumpTimers();
    EXPECT_FALSE(LogCapture::contains(" churn ")) << LogCapture::text();
}

// Timers started, re-timed and stopped from 8 threads while callbacks run.
TEST(TimerManager, ManyThreads) {
    struct Shared {
        std::atomic<int> calls{0};
        void proc(unsigned long) { calls.fetch_add(1); }
    } shared;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&shared, i] {
            std::vector<std::unique_ptr<CTimer>> timers;
            for (int k = 0; k < 8; ++k)
                timers.emplace_back(new CTimer("stress"));
            TFunction1<void, unsigned long> proc(&decltype(shared)::proc, &shared);
            for (int round = 0; round < 60; ++round) {
                for (size_t k = 0; k < timers.size(); ++k) {
                    CTimer& t = *timers[k];
                    switch ((round + k + i) % 5) {
                    case 0: t.start(proc, 0, 0, k, 0); break;
                    case 1: t.start(proc, 5, 10, k, 100); break;
                    case 2: t.stop(true); break;
                    case 3: t.setPeriodTime(3); break;
                    default: t.stopAndWait(); break;
                    }
                    (void)t.isRunning();
                    (void)t.isStarted();
                }
                CThread::sleep(1);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_GT(shared.calls.load(), 0);
    LogCapture capture(4);
    CTimerManager::instance()->dumpTimers();
    EXPECT_FALSE(LogCapture::contains(" stress ")) << LogCapture::text();
}

// A fork() child of a process whose timers run: the tick and the workers
// stayed in the parent, so the child finds no manager. Nothing there waits
// for a callback that ran in the parent at the fork (it would wait for
// ever), a new timer does not start, and the child's exit handlers return.
// The parent's timers go on.
namespace {
std::atomic<bool> s_forkRelease{false};
std::atomic<int> s_forkEntered{0};
void heldAtTheFork(unsigned long) {
    ++s_forkEntered;
    while (!s_forkRelease.load())
        CThread::sleep(1);
}
void neverInTheChild(unsigned long) {}
} // namespace

TEST(TimerManager, AForkChildLeavesTheParentsTimersBehind) {
    s_forkRelease = false;
    s_forkEntered = 0;
    CTimer* running = new CTimer("running-at-fork");
    CTimer waiting("waiting-at-fork");
    ASSERT_TRUE(running->start(TFunction1<void, unsigned long>(&heldAtTheFork), 0, 0));
    ASSERT_TRUE(waiting.start(TFunction1<void, unsigned long>(&neverInTheChild), 60000, 0));
    ASSERT_TRUE(waitUntil([] { return s_forkEntered.load() == 1; }));
    const bool passed = ThreadsTest::childPasses(
        [&] {
            CHILD_CHECK(!running->stopAndWait()); // returns at once
            delete running;                       // frees it without waiting
            CHILD_CHECK(!waiting.stop());
            CHILD_CHECK(!waiting.start(TFunction1<void, unsigned long>(&neverInTheChild), 0, 0));
            CHILD_CHECK(!CTimerManager::instance()->limitIdlePooled(1));
            CTimerManager::instance()->dumpTimers();
            return true;
        },
        20, true);
    EXPECT_TRUE(passed);
    // In the parent the callback still runs, and ends when let go.
    EXPECT_TRUE(running->isRunning());
    s_forkRelease = true;
    EXPECT_TRUE(running->stopAndWait());
    EXPECT_FALSE(running->isRunning());
    delete running;
    EXPECT_TRUE(waiting.isStarted());
    EXPECT_TRUE(waiting.stopAndWait());
}

// A fork() while another thread builds the manager (here held inside its
// construction by a clock that waits): the child finds the creation lock held
// by a thread it does not have, so it must not wait for it; it leaves the
// manager behind as above.
namespace {
std::atomic<bool> s_clockHeld{false};
std::atomic<bool> s_clockRelease{false};
uint64_t heldClock() {
    s_clockHeld = true;
    while (!s_clockRelease.load())
        CThread::sleep(1);
    return CTime::getCurrentMilliSecond();
}
} // namespace

TEST(TimerManager, AForkChildOfAManagerBeingBuilt) {
    ThreadsTest::expectInChild([] {
        // A fresh process, where no timer was used yet.
        TimerManagerInternal::setClockSource(&heldClock);
        std::thread builder([] { TimerManagerInternal::get(); });
        bool held = waitUntil([] { return s_clockHeld.load(); });
        const bool passed = held && ThreadsTest::childPasses(
                                        [] {
                                            CTimer t("in-the-child");
                                            CHILD_CHECK(!t.start(TFunction1<void, unsigned long>(&neverInTheChild), 0, 0));
                                            CHILD_CHECK(!t.stopAndWait());
                                            return true;
                                        },
                                        20);
        s_clockRelease = true;
        builder.join();
        TimerManagerInternal::setClockSource(nullptr);
        CHILD_CHECK(held && passed);
        // The parent's manager works.
        CTimer t("in-the-parent");
        s_forkEntered = 0;
        s_forkRelease = true;
        CHILD_CHECK(t.start(TFunction1<void, unsigned long>(&heldAtTheFork), 0, 0));
        CHILD_CHECK(waitUntil([] { return s_forkEntered.load() == 1; }));
        CHILD_CHECK(t.stopAndWait());
        return true;
    }, 60);
}

} // namespace

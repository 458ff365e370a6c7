// A log printer that uses timers while the timer manager writes its lines:
// the waiting line of stopAndWait reaches the printer with the manager's
// lock left (a printer may wait for another thread that takes it), and the
// printer starts, stops, waits for and deletes timers from there and from
// the rows of dumpTimers. Its waits leave every level of the lock, so callbacks
// that take the lock go on, and the frames further out neither hang nor read
// records freed meanwhile. Each case runs in a child process with a time
// limit (the faults are hangs and uses of freed records).
// test-label: threaded
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Platform/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::expectInChild;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done, 3000, 10); }

// Takes the manager's lock for a moment (any timer operation does).
CTimer& lockTaker() {
    static CTimer timer("lock-taker");
    return timer;
}
void takeTheLock() { lockTaker().stop(); }

// A log printer that hands every text to the object in *target, when there
// is one.
template <class T, T** target>
void printTo(const char* text) {
    if (T* object = *target)
        object->print(text);
}
template <class T, T** target>
void setPrinterTo(T* object) {
    *target = object;
    setLogPrinter(object ? TFunction1<void, char const*>(&printTo<T, target>) : TFunction1<void, char const*>());
}

// ----------------------------------------------------------------------------
// The printer reached by stopAndWait's waiting line waits itself for another
// timer, whose callback takes the manager's lock before it returns.

struct NestedWait {
    CTimer outer{"outer-waited"};
    CTimer inner{"inner-waited"};
    std::atomic<bool> outerRelease{false};
    std::atomic<int> outerCalls{0};
    std::atomic<int> innerDone{0};
    std::atomic<bool> printed{false};
    std::atomic<bool> innerStarted{false};
    std::atomic<bool> innerWaited{false};
    std::thread::id waiter;

    void outerProc(unsigned long) {
        ++outerCalls;
        while (!outerRelease.load())
            CThread::sleep(1);
    }
    void innerProc(unsigned long) {
        CThread::sleep(50); // still running when the printer waits for it
        takeTheLock();
        ++innerDone;
    }
    void print(const char* text) {
        if (std::this_thread::get_id() != waiter || !std::strstr(text, "'outer-waited' wait callback exit!") ||
            printed.exchange(true))
            return;
        // Under the lock (the outer stopAndWait's line).
        innerStarted = inner.start(TFunction1<void, unsigned long>(&NestedWait::innerProc, this), 0, 0, 0, 0);
        innerWaited = inner.stopAndWait();
        outerRelease = true;
    }
};
NestedWait* s_nested = nullptr;

TEST(TimerPrinterDeathTest, APrinterUnderTheWaitLineWaitsForACallbackThatTakesTheLock) {
    expectInChild([] {
        NestedWait w;
        w.waiter = std::this_thread::get_id();
        setPrintLogLevel(4);
        setPrinterTo<NestedWait, &s_nested>(&w);
        CHILD_CHECK(w.outer.start(TFunction1<void, unsigned long>(&NestedWait::outerProc, &w), 0, 0, 0, 0));
        CHILD_CHECK(eventually([&] { return w.outerCalls.load() == 1; }));
        CHILD_CHECK(w.outer.stopAndWait()); // its line reaches the printer after 10 ms
        CHILD_CHECK(w.printed.load());
        CHILD_CHECK(w.innerStarted.load() && w.innerWaited.load());
        CHILD_CHECK(w.innerDone.load() == 1); // the inner wait returned after the callback did
        CHILD_CHECK(!w.outer.isRunning() && !w.inner.isRunning());
        setPrinterTo<NestedWait, &s_nested>(nullptr);
        return true;
    }, 60);
}

// ----------------------------------------------------------------------------
// The printer reached by stopAndWait's waiting line waits for another thread
// that takes the manager's lock: the line goes out with the lock left.

struct WaitLineHandsOff {
    CTimer timer{"hands-off"};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::atomic<bool> printed{false};
    std::atomic<bool> otherDone{false};
    std::thread::id waiter;

    void proc(unsigned long) {
        ++calls;
        while (!release.load())
            CThread::sleep(1);
    }
    void print(const char* text) {
        if (std::this_thread::get_id() != waiter || !std::strstr(text, "'hands-off' wait callback exit!") ||
            printed.exchange(true))
            return;
        std::thread other([this] {
            takeTheLock();
            otherDone = true;
        });
        other.join(); // hangs while this thread holds the lock
        release = true;
    }
};
WaitLineHandsOff* s_handsOff = nullptr;

TEST(TimerPrinterDeathTest, ThePrinterOfTheWaitLineMayWaitForAThreadThatTakesTheLock) {
    expectInChild([] {
        WaitLineHandsOff w;
        w.waiter = std::this_thread::get_id();
        setPrintLogLevel(4);
        setPrinterTo<WaitLineHandsOff, &s_handsOff>(&w);
        CHILD_CHECK(w.timer.start(TFunction1<void, unsigned long>(&WaitLineHandsOff::proc, &w), 0, 0, 0, 0));
        CHILD_CHECK(eventually([&] { return w.calls.load() == 1; }));
        CHILD_CHECK(w.timer.stopAndWait());
        CHILD_CHECK(w.printed.load() && w.otherDone.load());
        CHILD_CHECK(!w.timer.isRunning());
        setPrinterTo<WaitLineHandsOff, &s_handsOff>(nullptr);
        return true;
    }, 60);
}

// ----------------------------------------------------------------------------
// A new worker's start line reaches a printer that waits for the timer whose
// callback was just handed to that worker: the wait would wait for itself.

struct StartLineWait {
    CTimer timer{"first-of-its-worker"};
    std::atomic<int> calls{0};
    std::atomic<int> printed{0};
    std::atomic<bool> waited{false};

    void proc(unsigned long) { ++calls; }
    void print(const char* text) {
        if (!std::strstr(text, "ThreadBody Enter name = [Pooled]") || printed.fetch_add(1) != 0)
            return;
        waited = timer.stopAndWait(); // on the worker's own thread, before the callback
    }
};
StartLineWait* s_startLine = nullptr;

TEST(TimerPrinterDeathTest, ANewWorkersStartLineMayWaitForTheCallbackHandedToIt) {
    expectInChild([] {
        // Kept to the child's end (reachable): the threads' later lines may
        // still reach the printer while this returns.
        StartLineWait& w = *new StartLineWait;
        setPrintLogLevel(6);
        setPrinterTo<StartLineWait, &s_startLine>(&w);
        // No worker yet in this process: the call goes to a new one.
        CHILD_CHECK(w.timer.start(TFunction1<void, unsigned long>(&StartLineWait::proc, &w), 0, 0, 0, 0));
        CHILD_CHECK(eventually([&] { return w.calls.load() == 1; }));
        CHILD_CHECK(w.printed.load() >= 1 && w.waited.load());
        setPrintLogLevel(3);
        CHILD_CHECK(w.timer.stopAndWait() && !w.timer.isRunning());
        return true;
    }, 60);
}

// ----------------------------------------------------------------------------
// A printer that starts, stops, waits for and deletes timers from inside the
// rows of dumpTimers, while another thread churns timers and a few hundred
// more wait in the table.

struct Churn {
    static const int kOwn = 8;
    std::atomic<bool> dumping{false};
    std::thread::id dumper;
    std::mutex lock; // the printer's own timers
    std::unique_ptr<CTimer> own[kOwn];
    std::mt19937 random{7};
    std::atomic<long> printerOps{0};
    std::atomic<long> calls{0};

    static void quick(unsigned long param) {
        Churn* self = reinterpret_cast<Churn*>(param);
        ++self->calls;
    }
    // Runs a little and takes the lock, so that a wait for it that keeps the
    // lock would never end.
    static void slow(unsigned long param) {
        Churn* self = reinterpret_cast<Churn*>(param);
        CThread::sleep(2);
        takeTheLock();
        ++self->calls;
    }
    void start(CTimer& t, unsigned delay, unsigned period, bool slowOne) {
        t.start(TFunction1<void, unsigned long>(slowOne ? &Churn::slow : &Churn::quick), delay, period,
                reinterpret_cast<unsigned long>(this), 0);
    }
    void print(const char* text) {
        if (!dumping.load() || std::this_thread::get_id() != dumper || !std::strstr(text, "printer-own"))
            return;
        // A row of one of the printer's own timers, written under the lock
        // (or after it): change that timer, or another of them.
        std::lock_guard<std::mutex> g(lock);
        std::unique_ptr<CTimer>& t = own[random() % kOwn];
        switch (random() % 5) {
        case 0: start(*t, 0, 0, true); break;             // a callback at once
        case 1: start(*t, 1 + random() % 5, 3, true); break;
        case 2: t->stop(); break;
        case 3: t->stopAndWait(); break;
        default: t.reset(new CTimer("printer-own")); start(*t, 1 + random() % 20, 2, true); break; // the old one deleted
        }
        ++printerOps;
    }
};
Churn* s_churn = nullptr;

TEST(TimerPrinterDeathTest, APrinterChangesTimersFromTheRowsOfTheTable) {
    expectInChild([] {
        Churn c;
        c.dumper = std::this_thread::get_id();
        for (auto& t : c.own) {
            t.reset(new CTimer("printer-own"));
            c.start(*t, 1, 2, true);
        }
        std::vector<std::unique_ptr<CTimer>> waiting;
        for (int i = 0; i < 200; ++i) {
            waiting.emplace_back(new CTimer("waiting"));
            c.start(*waiting.back(), 600000 + i, 0, false);
        }
        std::atomic<bool> stop{false};
        std::thread churner([&] {
            std::mt19937 random(11);
            std::vector<std::unique_ptr<CTimer>> mine;
            for (int i = 0; i < 12; ++i)
                mine.emplace_back(new CTimer("churned"));
            while (!stop.load()) {
                std::unique_ptr<CTimer>& t = mine[random() % mine.size()];
                switch (random() % 5) {
                case 0: c.start(*t, random() % 4, random() % 2 * 3, random() % 2 == 0); break;
                case 1: t->stop(random() % 2 == 0); break;
                case 2: t->stopAndWait(); break;
                case 3: t->setPeriodTime(random() % 4); break;
                default: t.reset(new CTimer("churned")); break;
                }
            }
        });
        setPrintLogLevel(4);
        setPrinterTo<Churn, &s_churn>(&c);
        for (int round = 0; round < 40; ++round) {
            c.dumping = true;
            CTimerManager::instance()->dumpTimers();
            c.dumping = false;
            CThread::sleep(3);
        }
        stop = true;
        churner.join();
        setPrinterTo<Churn, &s_churn>(nullptr);
        CHILD_CHECK(c.printerOps.load() > 40);
        for (auto& t : c.own) {
            CHILD_CHECK(t->stopAndWait());
            CHILD_CHECK(!t->isRunning() && !t->isStarted());
        }
        CHILD_CHECK(c.calls.load() > 0);
        // The timers still work: a new one is called.
        long before = c.calls.load();
        CTimer after("after");
        c.start(after, 5, 0, false);
        CHILD_CHECK(eventually([&] { return c.calls.load() > before; }));
        after.stopAndWait();
        for (auto& t : waiting)
            t->stop();
        return true;
    }, 120);
}

// ----------------------------------------------------------------------------
// A printer reached while a thread hands a callback out (the thread of a new
// worker cannot start, and that is logged) stops and waits for timers being
// handed out by that same thread, and deletes one: those waits would wait
// for the thread itself, so they return at once.

struct HandOut {
    CTimer* waited = nullptr;  // stopAndWait from the printer
    std::atomic<CTimer*> deleted{nullptr}; // deleted by the printer
    std::atomic<int> thread{-1};
    std::atomic<bool> printed{false};
    std::atomic<int> calls{0};
    static void proc(unsigned long param) { ++reinterpret_cast<HandOut*>(param)->calls; }
    bool start(CTimer& t, unsigned delay) {
        return t.start(TFunction1<void, unsigned long>(&HandOut::proc), delay, 0, reinterpret_cast<unsigned long>(this),
                       0);
    }
    void print(const char* text) {
        if (CThread::getCurrentThreadID() != thread.load() || !std::strstr(text, "create thread failed") ||
            printed.exchange(true))
            return;
        waited->stopAndWait();
        delete deleted.exchange(nullptr);
    }
};
HandOut* s_handOut = nullptr;

// Both of a pass, on the tick's thread.
TEST(TimerPrinterDeathTest, APrinterOfTheTickWaitsForAndDeletesTimersOfItsPass) {
    expectInChild([] {
        CTimerManager::instance(); // the tick's thread first
        HandOut h;
        TimerManagerInternal* manager = TimerManagerInternal::get();
        CHILD_CHECK(eventually([&] { return manager->getThreadID() != -1; })); // its body runs
        h.thread = manager->getThreadID();
        CTimer waited("pass-waited");
        h.waited = &waited;
        h.deleted = new CTimer("pass-deleted");
        setPrinterTo<HandOut, &s_handOut>(&h);
        Olvex::Platform::failNextThreadStarts(1); // the pass's first worker
        {
            // No tick while the lock is held: both are due at the next one.
            CRecursiveGuard held(TimerManagerInternal::core()->lock);
            CHILD_CHECK(h.start(waited, 1));
            CHILD_CHECK(h.start(*h.deleted.load(), 1));
            CThread::sleep(20);
        }
        CHILD_CHECK(eventually([&] { return h.printed.load(); }));
        CHILD_CHECK(eventually([&] { return h.deleted == nullptr; }));
        // The tick goes on: the waited timer's call still came (it was being
        // handed out already), and later timers are called.
        CHILD_CHECK(eventually([&] { return h.calls.load() == 1; }));
        CHILD_CHECK(!waited.isStarted());
        CHILD_CHECK(waited.stopAndWait());
        CTimer later("later");
        CHILD_CHECK(h.start(later, 5));
        CHILD_CHECK(eventually([&] { return h.calls.load() == 2; }));
        CHILD_CHECK(later.stopAndWait());
        setPrinterTo<HandOut, &s_handOut>(nullptr);
        return true;
    }, 60);
}

// A start with delay 0 that hands the callback out itself, under the lock.
TEST(TimerPrinterDeathTest, APrinterOfAStartWaitsForTheTimerStarted) {
    expectInChild([] {
        CTimerManager::instance();
        HandOut h;
        h.thread = CThread::getCurrentThreadID();
        CTimer waited("start-waited");
        h.waited = &waited;
        setPrinterTo<HandOut, &s_handOut>(&h);
        Olvex::Platform::failNextThreadStarts(1);
        CHILD_CHECK(!h.start(waited, 0)); // no worker: the call is dropped
        CHILD_CHECK(h.printed.load());
        CHILD_CHECK(!waited.isRunning());
        CHILD_CHECK(h.start(waited, 0)); // and the timer works
        CHILD_CHECK(eventually([&] { return h.calls.load() == 1; }));
        CHILD_CHECK(waited.stopAndWait());
        setPrinterTo<HandOut, &s_handOut>(nullptr);
        return true;
    }, 60);
}

} // namespace

// Threads cancelled while they wait in the timer code: stopAndWait gives up
// its wait and leaves the manager's lock free (in its sleep, and in a log
// printer of its waiting line, which runs under the lock); the destructors
// of a timer and of the manager finish first and take the cancellation
// after; a pooled worker is never ended by one (idle in the pool, or while
// it ends a worker cut from the pool). Afterwards other timers keep firing
// and the timer waited for can be started again. Each case runs in a child
// process with a time limit: the faults are std::terminate and hangs.
// test-label: threaded
#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Platform/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>

using namespace Olvex::Sorvo;
using ThreadsTest::CancelledWaiter;
using ThreadsTest::expectInChild;

THREADS_TEST_PROGRAM_CANCELS_THREADS()

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done, 3000, 10); }

// A callback that runs until released, noting the worker that runs it.
struct Gate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
    std::atomic<CTimerThread*> worker{nullptr};
    std::atomic<bool> haveThread{false};
    pthread_t thread;
    static void proc(unsigned long param) {
        Gate* g = reinterpret_cast<Gate*>(param);
        TimerInternal* timer = currentCallbackTimer();
        g->worker = timer ? timer->running.load() : nullptr;
        g->thread = pthread_self();
        g->haveThread = true;
        ++g->entered;
        while (!g->open.load())
            CThread::sleep(1);
    }
    TFunction1<void, unsigned long> function() { return TFunction1<void, unsigned long>(&Gate::proc); }
    unsigned long param() { return reinterpret_cast<unsigned long>(this); }
    bool start(CTimer& t) { return t.start(function(), 0, 0, param(), 0); }
};

// A periodic timer whose calls show that the tick goes on.
struct Probe {
    CTimer timer{"probe"};
    std::atomic<int> calls{0};
    static void proc(unsigned long param) { ++reinterpret_cast<Probe*>(param)->calls; }
    bool start() {
        return timer.start(TFunction1<void, unsigned long>(&Probe::proc), 10, 10, reinterpret_cast<unsigned long>(this),
                           0);
    }
    bool fires() {
        const int now = calls.load();
        return eventually([&] { return calls.load() >= now + 3; });
    }
};

// A reference to a thread object's current thread handle.
Olvex::Platform::ThreadHandle* retainHandle(CThread* object) {
    ThreadInternal* r = ThreadInternal::of(object);
    CGuard guard(r->lock);
    return Olvex::Platform::retainThread(r->handle);
}

int idleWorkers() {
    TimerCore* core = TimerManagerInternal::core();
    CGuard guard(core->poolLock);
    return core->idleCount;
}

// A log printer that holds the thread whose id is s_holdThread (-1: any
// thread) at its first text that contains s_holdText, until s_holdRelease
// (each sleep is a cancellation point).
std::atomic<int> s_holdThread{-1};
const char* s_holdText = "";
std::atomic<bool> s_held{false};
std::atomic<bool> s_holdRelease{false};
void holdingPrinter(const char* text) {
    const int thread = s_holdThread.load();
    if ((thread != -1 && CThread::getCurrentThreadID() != thread) || !std::strstr(text, s_holdText))
        return;
    s_held = true;
    while (!s_holdRelease.load())
        CThread::sleep(5);
}
void holdAt(int thread, const char* text, int level) {
    s_holdText = text;
    s_holdThread = thread;
    setPrintLogLevel(level);
    setLogPrinter(TFunction1<void, char const*>(&holdingPrinter));
}

// ----------------------------------------------------------------------------
// stopAndWait and the destructor, cancelled while they wait for a callback.

enum Where { inTheSleep, inThePrinter };
enum How { byStopAndWait, byDelete };

void cancelledWhileWaitingForACallback(How how, Where where) {
    expectInChild([how, where] {
        Probe probe;
        CHILD_CHECK(probe.start());
        Gate gate;
        CTimer* t = new CTimer("waited");
        CHILD_CHECK(gate.start(*t));
        CHILD_CHECK(eventually([&] { return gate.entered.load() == 1; }));
        CancelledWaiter waiter([&] {
            if (how == byStopAndWait)
                t->stopAndWait();
            else
                delete t;
        });
        if (where == inThePrinter)
            holdAt(-1, "'waited' wait callback exit!", 4); // only the waiter writes it
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(eventually([&] { return waiter.entered.load(); }));
        if (where == inThePrinter)
            CHILD_CHECK(eventually([] { return s_held.load(); })); // under the manager's lock
        else
            CThread::sleep(100); // in its 10 ms sleeps
        CHILD_CHECK(waiter.terminateThread());
        if (how == byStopAndWait) {
            // The wait gives up.
            CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
            CHILD_CHECK(waiter.unwound && !waiter.returned);
            CHILD_CHECK(!t->isStarted() && t->isRunning());
        } else {
            // The destructor goes on until the callback has returned (the
            // printer too, which holds the lock: it is let go first).
            CThread::sleep(200);
            CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound);
            s_holdRelease = true;
        }
        // The lock is free: the tick goes on, timer operations return.
        CHILD_CHECK(probe.fires());
        if (how == byDelete)
            CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound);
        s_holdRelease = true;
        gate.open = true;
        if (how == byStopAndWait) {
            CHILD_CHECK(eventually([&] { return !t->isRunning(); }));
            // Started again, it is called again.
            Gate again;
            again.open = true;
            CHILD_CHECK(again.start(*t));
            CHILD_CHECK(eventually([&] { return again.entered.load() == 1; }));
            CHILD_CHECK(t->stopAndWait());
            CHILD_CHECK(!t->isRunning());
            delete t;
        } else {
            CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
            CHILD_CHECK(waiter.returned && waiter.unwound); // the delete was whole
        }
        setLogPrinter(TFunction1<void, char const*>());
        setPrintLogLevel(3);
        CHILD_CHECK(probe.fires());
        CHILD_CHECK(probe.timer.stopAndWait());
        return true;
    });
}

TEST(TimerCancelDeathTest, StopAndWaitInItsSleep) { cancelledWhileWaitingForACallback(byStopAndWait, inTheSleep); }

TEST(TimerCancelDeathTest, StopAndWaitInThePrinterOfItsLine) {
    cancelledWhileWaitingForACallback(byStopAndWait, inThePrinter);
}

TEST(TimerCancelDeathTest, DeleteInItsSleep) { cancelledWhileWaitingForACallback(byDelete, inTheSleep); }

TEST(TimerCancelDeathTest, DeleteInThePrinterOfItsLine) { cancelledWhileWaitingForACallback(byDelete, inThePrinter); }

// A start with delay 0 hands the callback out itself; cancelled in a log
// printer reached from there (the new worker's thread cannot start), it
// finishes the hand-out first: the timer is not left marked running.
TEST(TimerCancelDeathTest, StartWhileItHandsTheCallbackOut) {
    expectInChild([] {
        CTimerManager::instance();
        Gate gate;
        gate.open = true;
        CTimer t("handed-out");
        holdAt(-1, "create thread failed", 3);
        CancelledWaiter waiter([&] {
            Olvex::Platform::failNextThreadStarts(1); // no worker is idle: a new one is refused
            gate.start(t);
        });
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(eventually([] { return s_held.load(); }));
        CHILD_CHECK(waiter.terminateThread());
        CThread::sleep(200);
        CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound); // still in the printer
        s_holdRelease = true;
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.returned && waiter.unwound);
        setLogPrinter(TFunction1<void, char const*>());
        setPrintLogLevel(3);
        CHILD_CHECK(!t.isRunning()); // the call was dropped whole
        CHILD_CHECK(gate.start(t));
        CHILD_CHECK(eventually([&] { return gate.entered.load() == 1; }));
        CHILD_CHECK(t.stopAndWait());
        return true;
    });
}

// ----------------------------------------------------------------------------
// The manager's exit handler, cancelled while it waits for the tick (held up
// on the manager's lock): the destruction is whole, then the cancellation
// acts.

TEST(TimerCancelDeathTest, ManagerDestructionWhileItWaitsForTheTick) {
    expectInChild([] {
        Gate gate;
        gate.open = true;
        CTimer t("before-unload");
        CHILD_CHECK(gate.start(t));
        CHILD_CHECK(eventually([&] { return gate.entered.load() == 1 && !t.isRunning(); }));
        CHILD_CHECK(eventually([] { return idleWorkers() == 1; }));
        TimerManagerInternal* manager = TimerManagerInternal::get();
        TimerCore* core = TimerManagerInternal::core();
        Olvex::Platform::ThreadHandle* tick = retainHandle(manager);
        CancelledWaiter waiter([] { LazySingleton<TimerManagerInternal>::exitHandler(); });
        {
            CRecursiveGuard held(core->lock); // the tick waits for it
            CHILD_CHECK(waiter.createThread());
            CHILD_CHECK(eventually([&] { return Olvex::Platform::threadWaiterCount(tick) == 1; }));
            CHILD_CHECK(waiter.terminateThread());
            CThread::sleep(200);
            CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound); // still destroying
        }
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.returned && waiter.unwound);
        CHILD_CHECK(!Olvex::Platform::threadActive(tick));
        Olvex::Platform::dropThread(tick);
        // Shut down whole: the idle worker has ended, operations refuse.
        CHILD_CHECK(TimerManagerInternal::get() == nullptr);
        CHILD_CHECK(idleWorkers() == 0);
        CHILD_CHECK(!t.start(gate.function(), 0, 0, gate.param(), 0));
        return true;
    });
}

// ----------------------------------------------------------------------------
// Pooled workers are never ended by a cancellation: idle in the pool, or
// while one waits for the end of a worker that it cut from the pool.

// Runs a callback on a fresh worker and returns that worker's thread once it
// is idle again.
bool runOnce(Gate& gate, CTimer& t) {
    gate.open = true;
    CHILD_CHECK(gate.start(t));
    CHILD_CHECK(eventually([&] { return gate.entered.load() == 1 && !t.isRunning(); }));
    return true;
}

// Every later callback is run (the pool holds no worker that has ended).
bool laterCallbacksRun() {
    for (int i = 0; i < 3; ++i) {
        Gate next;
        next.open = true;
        CTimer t("later");
        CHILD_CHECK(next.start(t));
        CHILD_CHECK(eventually([&] { return next.entered.load() == 1; }));
        CHILD_CHECK(t.stopAndWait());
    }
    return true;
}

TEST(TimerCancelDeathTest, IdleWorker) {
    expectInChild([] {
        Gate gate;
        CTimer t("idle");
        CHILD_CHECK(runOnce(gate, t));
        CHILD_CHECK(eventually([] { return idleWorkers() == 1; }));
        CHILD_CHECK(pthread_cancel(gate.thread) == 0); // asleep on its semaphore
        CThread::sleep(200);
        CHILD_CHECK(idleWorkers() == 1);
        CHILD_CHECK(laterCallbacksRun());
        return true;
    });
}

TEST(TimerCancelDeathTest, WorkerEndingAWorkerCutFromThePool) {
    expectInChild([] {
        // Two workers busy at once; the first goes back to the pool.
        Gate first, second;
        CTimer a("first"), b("second");
        CHILD_CHECK(first.start(a));
        CHILD_CHECK(second.start(b));
        CHILD_CHECK(eventually([&] { return first.entered.load() == 1 && second.entered.load() == 1; }));
        first.open = true;
        CHILD_CHECK(eventually([&] { return !a.isRunning(); }));
        CHILD_CHECK(eventually([] { return idleWorkers() == 1; }));
        // With one idle worker kept, the second one cuts the first from the
        // pool when it returns, and waits for its end, which a printer holds
        // up at the first worker's last line.
        CTimerThread* cut = first.worker.load();
        Olvex::Platform::ThreadHandle* cutHandle = retainHandle(cut);
        holdAt(cut->getThreadID(), "ThreadBody leave", 6);
        CHILD_CHECK(CTimerManager::instance()->limitIdlePooled(1));
        second.open = true;
        CHILD_CHECK(eventually([] { return s_held.load(); }));
        CHILD_CHECK(eventually([&] { return Olvex::Platform::threadWaiterCount(cutHandle) == 1; }));
        CHILD_CHECK(pthread_cancel(second.thread) == 0);
        CThread::sleep(200);
        s_holdRelease = true;
        CHILD_CHECK(eventually([&] { return !Olvex::Platform::threadActive(cutHandle); }));
        Olvex::Platform::dropThread(cutHandle);
        setLogPrinter(TFunction1<void, char const*>());
        setPrintLogLevel(3);
        CHILD_CHECK(eventually([] { return idleWorkers() == 1; }));
        CHILD_CHECK(laterCallbacksRun());
        CHILD_CHECK(idleWorkers() == 1);
        return true;
    });
}

// A callback that cancels its own thread: the worker runs on, and the
// cancellation never acts, also not when the worker ends (cut from the pool
// here), where a log line is written from a destructor and a cancellation
// would end the process.
void cancelsItsOwnThread(unsigned long param) {
    pthread_cancel(pthread_self());
    ++*reinterpret_cast<std::atomic<int>*>(param);
}

TEST(TimerCancelDeathTest, CallbackThatCancelsItsWorker) {
    expectInChild([] {
        // The worker's end writes its line to standard output (the console
        // flush after it is a cancellation point inside a destructor).
        setPrintLogLevel(6);
        std::atomic<int> calls{0};
        CTimer self("self-cancel");
        CHILD_CHECK(self.start(TFunction1<void, unsigned long>(&cancelsItsOwnThread), 0, 0,
                               reinterpret_cast<unsigned long>(&calls), 0));
        CHILD_CHECK(eventually([&] { return calls.load() == 1 && !self.isRunning(); }));
        CHILD_CHECK(eventually([] { return idleWorkers() == 1; }));
        // The worker holding the cancellation runs the first gate, a new one
        // the second; back in a pool of one, the first is cut and ends.
        Gate first, second;
        CTimer a("first"), b("second");
        CHILD_CHECK(first.start(a));
        CHILD_CHECK(second.start(b));
        CHILD_CHECK(eventually([&] { return first.entered.load() == 1 && second.entered.load() == 1; }));
        CHILD_CHECK(CTimerManager::instance()->limitIdlePooled(1));
        first.open = true;
        CHILD_CHECK(eventually([&] { return !a.isRunning() && idleWorkers() == 1; }));
        second.open = true;
        CHILD_CHECK(eventually([&] { return !b.isRunning(); }));
        CThread::sleep(200); // the cut worker ends
        CHILD_CHECK(idleWorkers() == 1);
        CHILD_CHECK(laterCallbacksRun());
        setPrintLogLevel(3);
        return true;
    });
}

} // namespace

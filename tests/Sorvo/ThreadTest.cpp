// Threads, the thread registry and callback threads.
// test-label: threaded
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/ThreadProc.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadLite.h"
#include "Zarorove/Sorvo/ThreadManager.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Priority.h"
#include "Platform/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"
#include "common/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::Counter;
using ThreadsTest::startAndDestroyAtOnce;
using ThreadsTest::format;
using ThreadsTest::LogCapture;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

const char* const kFile = "Src/Sorvo3/Thread";

// Loops until asked to stop; counts its runs and records the id it ran on.
class Looper : public CThread {
public:
    explicit Looper(const char* name, int priority = 64, int policy = 0) : CThread(name, priority, policy, 0) {}
    ~Looper() override {
        if (!isThreadOver())
            destroyThread();
    }

    Counter started;
    std::atomic<int> seenId{-1};
    std::atomic<bool> holdExit{false}; // threadProc does not return while set

protected:
    void threadProc() override {
        seenId = getCurrentThreadID();
        started.add();
        while (looping())
            sleep(1);
        while (holdExit)
            sleep(1);
    }
};

bool waitUntil(const std::function<bool()>& done, int seconds = 30) {
    return TestCommon::eventually(done, seconds * 1000, 1);
}

std::string prefix(const void* object, int line) {
    return format("[%s:%d] this:%p tid:%d, ", kFile, line, object, CThread::getCurrentThreadID());
}

TEST(ThreadPriority, StepTable) {
    struct Row {
        int priority, step;
    } rows[] = {{1, 15},  {5, 15},  {6, 2},   {59, 2},  {60, 1},   {63, 1},    {64, 0},   {68, 0},
                {69, -1}, {72, -1}, {73, -2}, {126, -2}, {127, -15}, {0, 15},   {-40, 15}, {500, -15}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.step, threadPriorityStep(r.priority, 0)) << "priority " << r.priority;
        EXPECT_EQ(15, threadPriorityStep(r.priority, 1)) << "policy 1, priority " << r.priority;
    }
    // Every priority lands in the bucket of the table, boundaries included.
    for (int p = 1; p <= 127; ++p) {
        int expected = p <= 5 ? 15 : p <= 59 ? 2 : p <= 63 ? 1 : p <= 68 ? 0 : p <= 72 ? -1 : p <= 126 ? -2 : -15;
        EXPECT_EQ(expected, threadPriorityStep(p, 0)) << p;
    }
}

// 5 and below is time-critical and 127 and above idle for every int: no
// overflow where (priority - 1) * 30 leaves 32 bits.
TEST(ThreadPriority, StepsAtTheEndsOfInt) {
    const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    struct Row {
        int priority, step;
    } rows[] = {{kMin, 15},      {-71582790, 15},   {-71582789, 15},   {-71582788, 15}, {0, 15},
                {5, 15},         {6, 2},            {126, -2},         {127, -15},      {71582789, -15},
                {71582790, -15}, {71582791, -15},   {kMax - 1, -15},   {kMax, -15}};
    for (const Row& r : rows)
        EXPECT_EQ(r.step, threadPriorityStep(r.priority, 0)) << "priority " << r.priority;
    // Across the whole range: the table's two open ends.
    for (int64_t p = kMin; p <= kMax; p += 16777259) {
        int priority = static_cast<int>(p);
        if (priority <= 5 || priority >= 127) {
            EXPECT_EQ(priority <= 5 ? 15 : -15, threadPriorityStep(priority, 0)) << priority;
        }
    }
}

TEST(ThreadPriority, NiceMapping) {
    EXPECT_EQ(-10, Olvex::Platform::niceForStep(15, 0));
    EXPECT_EQ(-2, Olvex::Platform::niceForStep(2, 0));
    EXPECT_EQ(-1, Olvex::Platform::niceForStep(1, 0));
    EXPECT_EQ(0, Olvex::Platform::niceForStep(0, 0));
    EXPECT_EQ(1, Olvex::Platform::niceForStep(-1, 0));
    EXPECT_EQ(2, Olvex::Platform::niceForStep(-2, 0));
    EXPECT_EQ(19, Olvex::Platform::niceForStep(-15, 0));
    EXPECT_EQ(19, Olvex::Platform::niceForStep(-2, 18));
    EXPECT_EQ(-20, Olvex::Platform::niceForStep(15, -15));
}

TEST(ThreadPriority, LoweredStepsReadBack) {
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_FALSE(base == -1 && errno != 0);
    struct Row {
        int priority, step;
    } rows[] = {{64, 0}, {70, -1}, {100, -2}, {127, -15}};
    for (const Row& r : rows) {
        Looper t("nice", r.priority);
        ASSERT_TRUE(t.createThread());
        ASSERT_TRUE(t.started.waitFor(1));
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(t.getThreadID()));
        EXPECT_EQ(Olvex::Platform::niceForStep(r.step, base), nice) << "priority " << r.priority;
        EXPECT_TRUE(t.destroyThread());
    }
}

TEST(ThreadPriority, RefusedRaiseIsNoFailure) {
    LogCapture capture;
    Looper t("raiser", 1);
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.started.waitFor(1));
    EXPECT_TRUE(LogCapture::contains("CThread::CreateThread() thread 'raiser' priority step 15 refused"));
    EXPECT_TRUE(t.destroyThread());
}

// A failing priority call: createThread reports it, yet the thread runs and
// the object is alive, so destroying it waits for the thread.
TEST(ThreadLifecycle, FailedPriorityLeavesThreadAliveAndOwned) {
    LogCapture capture;
    Looper t("prio-fail");
    Olvex::Platform::failNextPrioritySettings(1, ESRCH);
    EXPECT_FALSE(t.createThread());
    EXPECT_TRUE(LogCapture::contains(prefix(&t, 333) + format("create thread failed,errno=%d\n", ESRCH)));
    EXPECT_FALSE(t.isThreadOver());
    ASSERT_TRUE(t.started.waitFor(1));
    EXPECT_TRUE(t.destroyThread());
    EXPECT_TRUE(t.isThreadOver());
}

TEST(ThreadLifecycle, RefusedStart) {
    LogCapture capture;
    Looper t("no-start");
    Olvex::Platform::failNextThreadStarts(1);
    EXPECT_FALSE(t.createThread());
    EXPECT_TRUE(LogCapture::contains(prefix(&t, 263) + format("create thread failed,errno=%d\n", EAGAIN)));
    EXPECT_TRUE(t.isThreadOver());
    EXPECT_EQ(-1, t.getThreadID());
    // terminateThread has no handle to act on.
    EXPECT_FALSE(t.terminateThread());
    EXPECT_TRUE(LogCapture::contains(prefix(&t, 535) + "handle is null, can't be terminated\n"));
    // A later start works.
    EXPECT_TRUE(t.createThread());
    EXPECT_TRUE(t.started.waitFor(1));
}

TEST(ThreadLifecycle, MessagesAndStates) {
    LogCapture capture;
    {
        Looper t("life");
        EXPECT_TRUE(t.isThreadOver());
        EXPECT_EQ(-1, t.getThreadID());
        EXPECT_EQ(42, t.shareSocket(42));

        EXPECT_FALSE(t.cancelThread());
        EXPECT_TRUE(LogCapture::contains(prefix(&t, 564) + "CThread::cancelThread() thread 'life' not exist!\n"));

        // Never started: destroy returns at once, a second one warns.
        EXPECT_TRUE(t.destroyThread());
        EXPECT_FALSE(t.destroyThread());
        EXPECT_TRUE(
            LogCapture::contains(prefix(&t, 498) + "CThread::DestroyThread() thread 'life' has been destroyed!\n"));

        ASSERT_TRUE(t.createThread());
        EXPECT_FALSE(t.isThreadOver());
        EXPECT_FALSE(t.createThread());
        EXPECT_TRUE(
            LogCapture::contains(prefix(&t, 219) + "CThread::CreateThread() thread 'life' is still running!\n"));
        ASSERT_TRUE(t.started.waitFor(1));
        EXPECT_EQ(t.seenId.load(), t.getThreadID());
        EXPECT_TRUE(CThreadManager::instance()->hasThread(t.getThreadID()));
        EXPECT_TRUE(LogCapture::contains(format("ThreadBody Enter name = life, id = %d, prior = N64, stack = ",
                                                t.getThreadID())));
        int id = t.getThreadID();
        EXPECT_TRUE(t.destroyThread());
        EXPECT_TRUE(t.isThreadOver());
        EXPECT_FALSE(CThreadManager::instance()->hasThread(id));
        EXPECT_TRUE(LogCapture::contains(format("ThreadBody leave name = life, id = %d \n", id)));
    }
}

TEST(ThreadLifecycle, RestartAfterCancelWaitsForOldThread) {
    Looper t("restart");
    t.holdExit = true; // the old threadProc does not return until released
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.started.waitFor(1));
    int first = t.getThreadID();
    EXPECT_TRUE(t.cancelThread());
    EXPECT_FALSE(t.isThreadOver()); // stopping, not over
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        CThread::sleep(100);
        released = true;
        t.holdExit = false;
    });
    bool restarted = t.createThread(); // waits until the old thread has ended
    releaser.join();
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(CThreadManager::instance()->hasThread(first));
    ASSERT_TRUE(t.started.waitFor(2));
    EXPECT_NE(first, t.getThreadID());
    EXPECT_TRUE(t.destroyThread());
}

// Two callers start the object while its old run is ending: the first starts
// a new run, the second gives way (the warning of line 237, false) instead of
// waiting on for as long as that new run lasts and then starting a third.
TEST(ThreadLifecycle, TwoRestartsWhileTheOldRunEnds) {
    LogCapture capture;
    Looper t("two-restarts");
    struct Release {
        Looper& t;
        ~Release() { t.holdExit = false; } // before the object goes, whatever failed
    } release{t};
    const std::string gaveWay = format("[%s:%d] this:%p tid:", kFile, 237, static_cast<void*>(&t));
    for (int round = 1; round <= 5; ++round) {
        ASSERT_TRUE(t.createThread());
        t.holdExit = true;
        ASSERT_TRUE(t.started.waitFor(2 * round - 1));
        EXPECT_TRUE(t.cancelThread());
        std::atomic<int> results[2] = {{-1}, {-1}};
        std::thread callers[2];
        for (int i = 0; i < 2; ++i)
            callers[i] = std::thread([&, i] { results[i] = t.createThread() ? 1 : 0; });
        CThread::sleep(100); // both wait for the old run's end
        t.holdExit = false;
        // One of them starts the new run; the other returns while it runs.
        EXPECT_TRUE(waitUntil([&] { return results[0] != -1 && results[1] != -1; })) << "round " << round;
        EXPECT_TRUE(t.looping());
        EXPECT_EQ(1, results[0] + results[1]) << "round " << round;
        EXPECT_TRUE(t.destroyThread());
        for (std::thread& c : callers)
            c.join();
        EXPECT_EQ(2 * round, t.started.value()) << "round " << round; // no third run
        EXPECT_EQ(static_cast<size_t>(round), LogCapture::count(gaveWay)) << LogCapture::text();
    }
}

// Several callers wait on one thread's end while it is restarted: the
// waiters and the restart share the old thread's completion state safely, and
// destroyThread waits for the thread it stopped, not for the new one.
TEST(ThreadLifecycle, RestartWhileAnotherThreadWaits) {
    Looper t("waited-restart");
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(t.createThread());
        ASSERT_TRUE(t.started.waitFor(2 * round + 1));
        std::atomic<bool> stopped{false};
        std::thread waiter([&] { stopped = t.destroyThread(); });
        while (t.looping())
            std::this_thread::yield();
        bool restarted = t.createThread(); // waits for the old thread, then restarts
        waiter.join();
        ASSERT_TRUE(restarted);
        EXPECT_TRUE(stopped.load());
        ASSERT_TRUE(t.started.waitFor(2 * round + 2));
        EXPECT_TRUE(t.destroyThread());
    }
}

// A thread whose object leaves the stop to the CThread destructor.
std::atomic<bool> s_lingerHold{false};
Counter s_lingerEntered; // a static: the object's members go first
class Lingering : public CThread {
public:
    Lingering() : CThread("linger") {}

protected:
    void threadProc() override {
        s_lingerEntered.add();
        while (looping())
            sleep(1);
        while (s_lingerHold)
            sleep(1);
    }
};

// The destructor of an object whose thread was asked to stop but still runs
// polls for its end and says so every 100 passes.
TEST(ThreadLifecycle, DestructorWaitsAndReports) {
    LogCapture capture;
    s_lingerHold = true;
    Lingering* t = new Lingering;
    int entered = s_lingerEntered.value();
    ASSERT_TRUE(t->createThread());
    ASSERT_TRUE(s_lingerEntered.waitFor(entered + 1)); // inside threadProc before the destructor runs
    EXPECT_TRUE(t->cancelThread());
    std::string message = prefix(t, 194) + "CThread::~CThread linger wait for thread over, times : 100\n";
    std::thread releaser([&] {
        waitUntil([&] { return LogCapture::contains(message); });
        s_lingerHold = false;
    });
    delete t; // returns once the thread has ended
    releaser.join();
    EXPECT_TRUE(LogCapture::contains(message)) << LogCapture::text();
    EXPECT_FALSE(s_lingerHold.load());
}

// Subclasses that use nothing of their own and leave the stop to the CThread
// destructor. Their thread runs the subclass's threadProc whenever it gets to
// it, also once the subclass part of the object is gone.
class Spinner : public CThread {
public:
    Spinner() : CThread("spinner") {}

protected:
    void threadProc() override {
        while (looping()) {
        }
    }
};

class Returner : public CThread {
public:
    Returner() : CThread("returner") {}

protected:
    void threadProc() override {}
};

// CThread as the second base: its address differs from the object's.
struct OtherBase {
    virtual ~OtherBase() {}
    long payload[3] = {1, 2, 3};
};
class SecondBaseSpinner : public OtherBase, public CThread {
public:
    SecondBaseSpinner() : CThread("second-base") {}

protected:
    void threadProc() override {
        while (looping())
            sleep(0);
    }
};

// Destroyed right after the start: no pure virtual call, whatever the
// timing, and every thread has ended when its object is gone.
TEST(ThreadLifecycle, DestroyedRightAfterStart) {
    int before = TestCommon::threadCount();
    ASSERT_GT(before, 0);
    startAndDestroyAtOnce<Spinner>(100);
    startAndDestroyAtOnce<Returner>(100);
    startAndDestroyAtOnce<SecondBaseSpinner>(100);
    EXPECT_EQ(before, TestCommon::threadCount());
}

// CThread as a virtual base: the subclass stops the thread in its own
// destructor, and its threadProc runs once per start.
class VirtualBaseLooper : public virtual CThread {
public:
    VirtualBaseLooper() : CThread("virtual-base") {}
    ~VirtualBaseLooper() override {
        if (!isThreadOver())
            destroyThread();
    }
    static Counter runs;

protected:
    void threadProc() override {
        runs.add();
        while (looping())
            sleep(1);
    }
};
Counter VirtualBaseLooper::runs;

TEST(ThreadLifecycle, VirtualBaseRunsItsThreadProc) {
    int before = TestCommon::threadCount();
    int runs = VirtualBaseLooper::runs.value();
    startAndDestroyAtOnce<VirtualBaseLooper>(20);
    EXPECT_EQ(runs + 20, VirtualBaseLooper::runs.value());
    EXPECT_EQ(before, TestCommon::threadCount());
}

// Which starts bind the overrider: whole objects with CThread first or as a
// later base do; with CThread as a virtual base, or while a constructor runs
// below the overrider (the entry is still the pure virtual handler), the
// thread dispatches itself.
class BindsInConstructor : public CThread {
public:
    BindsInConstructor() : CThread("early") { boundEarly = Detail::finalThreadProc<CThread>(this); }
    void (*boundEarly)(CThread*);
};
class EarlyBound : public BindsInConstructor {
protected:
    void threadProc() override {}
};

TEST(ThreadLifecycle, WhichStartsBindTheOverrider) {
    Spinner first;
    SecondBaseSpinner second;
    VirtualBaseLooper virtualBase;
    EarlyBound early;
    CThread* asBase = &second;
    EXPECT_NE(static_cast<void*>(asBase), static_cast<void*>(&second)); // really a moved address
    EXPECT_NE(nullptr, Detail::finalThreadProc<CThread>(&first));
    EXPECT_NE(nullptr, Detail::finalThreadProc<CThread>(asBase));
    EXPECT_EQ(nullptr, Detail::finalThreadProc<CThread>(static_cast<CThread*>(&virtualBase)));
    EXPECT_EQ(nullptr, early.boundEarly);
    EXPECT_NE(nullptr, Detail::finalThreadProc<CThread>(&early));
}

class SelfStopper : public CThread {
public:
    SelfStopper() : CThread("self-stop") {}
    ~SelfStopper() override {
        if (!isThreadOver())
            destroyThread();
    }
    std::atomic<int> result{-1};
    std::atomic<int> loopsAfter{0};
    std::atomic<int> tailMs{0};
    Counter stopped;

protected:
    void threadProc() override {
        result = destroyThread() ? 1 : 0; // returns at once on the own thread
        while (looping())
            ++loopsAfter;
        stopped.add();
        sleep(tailMs);
    }
};

TEST(ThreadLifecycle, DestroyFromInsideThreadProc) {
    LogCapture capture;
    SelfStopper t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitUntil([&] { return t.isThreadOver(); }));
    EXPECT_EQ(1, t.result.load());
    EXPECT_EQ(0, t.loopsAfter.load());

    // Stopped by itself, still ending: a further destroyThread warns, returns
    // false and still waits for the end.
    t.tailMs = 100;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.stopped.waitFor(2));
    EXPECT_FALSE(t.destroyThread());
    EXPECT_TRUE(t.isThreadOver());
    EXPECT_TRUE(LogCapture::contains("CThread::DestroyThread() thread 'self-stop' has been destroyed!\n"));
}

TEST(ThreadLifecycle, NamesAreCutAndDefaulted) {
    Looper unnamed(nullptr);
    Looper longName("0123456789012345678901234567890123456789");
    ASSERT_TRUE(unnamed.createThread());
    ASSERT_TRUE(longName.createThread());
    ASSERT_TRUE(unnamed.started.waitFor(1));
    ASSERT_TRUE(longName.started.waitFor(1));
    String name;
    ASSERT_TRUE(CThreadManager::instance()->getThreadNameByID(unnamed.getThreadID(), name));
    EXPECT_STREQ("Nonamed", name.c_str());
    ASSERT_TRUE(CThreadManager::instance()->getThreadNameByID(longName.getThreadID(), name));
    EXPECT_STREQ("0123456789012345678901234567890", name.c_str());
    longName.setThreadName("renamed");
    ASSERT_TRUE(CThreadManager::instance()->getThreadNameByID(longName.getThreadID(), name));
    EXPECT_STREQ("renamed", name.c_str());
    unnamed.setThreadName(nullptr);
    ASSERT_TRUE(CThreadManager::instance()->getThreadNameByID(unnamed.getThreadID(), name));
    EXPECT_STREQ("Nonamed", name.c_str());
    // Unknown id: false, out unchanged.
    String kept("kept");
    EXPECT_FALSE(CThreadManager::instance()->getThreadNameByID(-5, kept));
    EXPECT_STREQ("kept", kept.c_str());
}

TEST(ThreadLifecycle, TimeoutsAndDeadlines) {
    Looper t("watch");
    EXPECT_FALSE(t.isTimeout());
    uint64_t now = CTime::getCurrentMilliSecond();
    t.setTimeout(-5, now);
    EXPECT_TRUE(t.isTimeout());
    t.setTimeout(0);
    EXPECT_FALSE(t.isTimeout());
    t.setTimeout(60000);
    EXPECT_FALSE(t.isTimeout());
    // Reaching back before the clock's start still gives a passed deadline.
    t.setTimeout(-2000000000, 5);
    EXPECT_TRUE(t.isTimeout());
    // A deadline equal to the clock reading has not passed.
    t.setTimeout(1, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_FALSE(t.isTimeout());
    // The main thread is no CThread.
    EXPECT_FALSE(CThread::setCurrentTimeout(100));
}

TEST(ThreadLifecycle, SleepNegativeAndZero) {
    uint64_t start = CTime::getCurrentMilliSecond();
    CThread::sleep(-1000000);
    CThread::sleep(0);
    EXPECT_LT(CTime::getCurrentMilliSecond() - start, 5000u);
    start = CTime::getCurrentMilliSecond();
    CThread::sleep(20);
    EXPECT_GE(CTime::getCurrentMilliSecond() - start, 20u);
}

TEST(ThreadDeathTest, LoadOutsideRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CThread::load(50);
    EXPECT_DEATH(CThread::load(0), "assertion \\(percent >= 1 && percent <= 100\\) failed in .*Src/Sorvo3/Thread\\(790\\)");
    EXPECT_DEATH(CThread::load(101), "percent >= 1 && percent <= 100");
}

// A thread that stopped itself (destroyed already) and then blocks in a long
// sleep: destroyThread from outside only warns, terminateThread cancels it.
class Sleeper : public CThread {
public:
    Sleeper() : CThread("sleeper") {}
    ~Sleeper() override {
        if (!isThreadOver())
            destroyThread();
    }
    Counter inSleep;
    std::atomic<bool> sleptOut{false};

protected:
    void threadProc() override {
        destroyThread();
        inSleep.add();
        sleep(600000);
        sleptOut = true;
    }
};

TEST(ThreadLifecycle, TerminateCancelsABlockedSleep) {
    LogCapture capture;
    Sleeper t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.inSleep.waitFor(1));
    int id = t.getThreadID();
    EXPECT_TRUE(t.terminateThread());
    ASSERT_TRUE(waitUntil([&] { return t.isThreadOver(); }));
    EXPECT_FALSE(t.sleptOut.load());
    EXPECT_FALSE(CThreadManager::instance()->hasThread(id)); // unregistered while unwinding
    // Restartable after a forced end.
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.inSleep.waitFor(2));
    EXPECT_TRUE(t.terminateThread());
    ASSERT_TRUE(waitUntil([&] { return t.isThreadOver(); }));
}

// terminateThread on a thread that has not been stopped first waits for its
// end as destroyThread does: on a thread that ignores looping() it returns
// only once that thread ends by itself.
class Stubborn : public CThread {
public:
    Stubborn() : CThread("stubborn") {}
    ~Stubborn() override {
        if (!isThreadOver())
            destroyThread();
    }
    Counter entered;
    std::atomic<bool> release{false};

protected:
    void threadProc() override {
        entered.add();
        while (!release)
            sleep(1);
    }
};

TEST(ThreadLifecycle, TerminateWaitsLikeDestroyFirst) {
    Stubborn t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(t.entered.waitFor(1));
    std::atomic<int> result{-1};
    std::thread terminator([&] { result = t.terminateThread() ? 1 : 0; });
    CThread::sleep(200);
    EXPECT_EQ(-1, result.load()); // still waiting for the end
    EXPECT_FALSE(t.looping());
    t.release = true;
    terminator.join();
    EXPECT_EQ(1, result.load());
    EXPECT_TRUE(t.isThreadOver());
}

// A stopped thread that tries to start its own object again would wait for
// its own end: refused with the warning, and the thread ends normally.
class SelfRestarter : public CThread {
public:
    SelfRestarter() : CThread("self-restart") {}
    ~SelfRestarter() override {
        if (!isThreadOver())
            destroyThread();
    }
    std::atomic<int> result{-1};

protected:
    void threadProc() override {
        cancelThread();
        result = createThread() ? 1 : 0;
    }
};

TEST(ThreadLifecycle, RestartOnOwnThreadIsRefused) {
    LogCapture capture;
    SelfRestarter t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitUntil([&] { return t.isThreadOver(); }));
    EXPECT_EQ(0, t.result.load());
    EXPECT_TRUE(LogCapture::contains(format("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread 'self-restart' is still running!\n",
                                            kFile, 237, static_cast<void*>(&t), t.getThreadID())));
    // From outside it starts again.
    t.result = -1;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitUntil([&] { return t.result.load() != -1 && t.isThreadOver(); }));
    EXPECT_EQ(0, t.result.load());
}

class SelfTerminator : public CThread {
public:
    SelfTerminator() : CThread("self-term") {}
    ~SelfTerminator() override {
        if (!isThreadOver())
            destroyThread();
    }
    std::atomic<int> result{-1};

protected:
    void threadProc() override {
        result = terminateThread() ? 1 : 0;
        while (looping())
            sleep(1);
    }
};

TEST(ThreadLifecycle, TerminateOnOwnThreadIsRefused) {
    LogCapture capture;
    SelfTerminator t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitUntil([&] { return t.result.load() != -1; }));
    EXPECT_EQ(0, t.result.load());
    EXPECT_TRUE(LogCapture::contains(format("[%s:%d] this:%p tid:%d, CThread::terminateThread() thread 'self-term' can't terminate itself\n",
                                            kFile, 530, static_cast<void*>(&t), t.getThreadID())));
    EXPECT_FALSE(t.isThreadOver()); // still running
    EXPECT_TRUE(t.destroyThread());
}

// A thread that deletes its own object: no wait for itself, the record goes
// with the thread's end.
class SelfDeleter : public CThread {
public:
    explicit SelfDeleter(Counter* done) : CThread("self-delete"), m_done(done) {}
    ~SelfDeleter() override {
        if (!isThreadOver())
            destroyThread();
    }

protected:
    void threadProc() override {
        Counter* done = m_done;
        delete this;
        done->add();
    }

private:
    Counter* m_done;
};

TEST(ThreadLifecycle, DestructorOnOwnThreadDoesNotWaitForItself) {
    LogCapture capture;
    Counter done;
    SelfDeleter* t = new SelfDeleter(&done);
    ASSERT_TRUE(t->createThread());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_TRUE(waitUntil([] { return LogCapture::contains("destroyed on its own thread, not waiting!\n"); }));
    // The thread ends by itself and leaves the registry.
    EXPECT_TRUE(waitUntil([] { return LogCapture::contains("ThreadBody leave name = self-delete"); }));
}

TEST(ThreadRegistry, DumpAndTimeouts) {
    LogCapture capture(4);
    Looper a("alpha"), b("beta");
    ASSERT_TRUE(a.createThread());
    ASSERT_TRUE(a.started.waitFor(1));
    ASSERT_TRUE(b.createThread());
    ASSERT_TRUE(b.started.waitFor(1));
    CThreadManager::instance()->registerMainThread();
    CThread::sleep(5);
    a.setTimeout(1, 1); // passed
    b.setTimeout(600000);

    LogCapture::clear();
    CThreadManager::instance()->dumpThreads();
    std::string expected = "info  Threads:\n"
                           "info                 Name            TID  Prior State\n"
                           "info  " + std::string(55, '_') + "\n" +
                           format("info  %24s   %8d  %3d  %s\n", "Main", CThread::getCurrentThreadID(), 64, "Normal");
    std::string text = LogCapture::text();
    ASSERT_EQ(0u, text.find(expected)) << text;
    // Newest first (other threads of the process may be listed too).
    size_t rowB = text.find(format("%24s   %8d  %3d  %s\n", "beta", b.getThreadID(), 64, "Normal"));
    size_t rowA = text.find(format("%24s   %8d  %3d  %s\n", "alpha", a.getThreadID(), 64, "Timeout"));
    ASSERT_NE(std::string::npos, rowA) << text;
    ASSERT_NE(std::string::npos, rowB) << text;
    EXPECT_LT(rowB, rowA);
    EXPECT_EQ(text.size() - 7, text.rfind("info  \n"));

    // Below level info the table prints nothing at all.
    setPrintLogLevel(3);
    LogCapture::clear();
    CThreadManager::instance()->dumpThreads();
    EXPECT_EQ("", LogCapture::text());
    setPrintLogLevel(4);

    String out("old text");
    EXPECT_TRUE(CThreadManager::instance()->getTimeOutThreads(out));
    EXPECT_EQ(format("alpha(%d)", a.getThreadID()), std::string(out.c_str()));
    a.setTimeout(0);
    EXPECT_FALSE(CThreadManager::instance()->getTimeOutThreads(out));
    EXPECT_STREQ("", out.c_str());
}

TEST(ThreadRegistry, SetCurrentTimeoutOnOwnRecord) {
    struct T : CThread {
        T() : CThread("own-timeout") {}
        ~T() override {
        if (!isThreadOver())
            destroyThread();
    }
        std::atomic<int> ok{-1};
        void threadProc() override {
            ok = setCurrentTimeout(-1) ? 1 : 0;
            while (looping())
                sleep(1);
        }
    } t;
    ASSERT_TRUE(t.createThread());
    ASSERT_TRUE(waitUntil([&] { return t.ok.load() != -1; }));
    EXPECT_EQ(1, t.ok.load());
    EXPECT_TRUE(t.isTimeout());
    String out;
    EXPECT_TRUE(CThreadManager::instance()->getTimeOutThreads(out));
    EXPECT_NE(nullptr, std::strstr(out.c_str(), format("own-timeout(%d)", t.getThreadID()).c_str()));
}

// Registry links: removing the tail, a middle record and the only record.
TEST(ThreadRegistry, UnregisterAnyPosition) {
    ThreadManagerInternal registry;
    ThreadInternal r1, r2, r3;
    r1.threadId = 1;
    r2.threadId = 2;
    r3.threadId = 3;
    registry.registerThread(&r1);
    registry.registerThread(&r2);
    registry.registerThread(&r3); // list: 3 2 1
    registry.unregisterThread(&r1); // the tail
    EXPECT_EQ(&r3, registry.m_head);
    EXPECT_EQ(nullptr, r2.next);
    registry.unregisterThread(&r3); // the head
    EXPECT_EQ(&r2, registry.m_head);
    EXPECT_EQ(nullptr, r2.previous);
    registry.unregisterThread(&r2); // the only one
    EXPECT_EQ(nullptr, registry.m_head);
    EXPECT_EQ(nullptr, registry.findThread(2));
}

// The lookups by id over a listing that grows past the index's first size:
// every id is found, a repeated id finds its newest record, and removals
// from any place leave the others found.
TEST(ThreadRegistry, LookupsByIdOverALargeListing) {
    ThreadManagerInternal registry;
    const int n = 700;
    std::vector<ThreadInternal> records(n);
    for (int i = 0; i < n; ++i) {
        // Kernel-like ids, ids apart by powers of two, negative ones.
        int id = i < 300 ? 40000 + i : i < 500 ? (i - 299) << 20 : -(i - 499);
        records[i].threadId = id;
        records[i].storeName(format("r%d", i).c_str());
        registry.registerThread(&records[i]);
    }
    ThreadInternal older, newer;
    older.threadId = 40007;
    newer.threadId = 40007;
    registry.registerThread(&older);
    registry.registerThread(&newer);
    for (int i = 0; i < n; ++i) {
        if (i != 7) {
            ASSERT_EQ(&records[i], registry.findThread(records[i].threadId.load())) << i;
        }
    }
    EXPECT_EQ(&newer, registry.findThread(40007));
    EXPECT_EQ(nullptr, registry.findThread(39999));
    EXPECT_EQ(nullptr, registry.findThread(0));
    String name;
    EXPECT_TRUE(registry.getThreadNameByID((400 - 299) << 20, name));
    EXPECT_STREQ("r400", name.c_str());

    registry.unregisterThread(&newer);
    EXPECT_EQ(&older, registry.findThread(40007));
    registry.unregisterThread(&older);
    EXPECT_EQ(&records[7], registry.findThread(40007));
    for (int i = 0; i < n; i += 2)
        registry.unregisterThread(&records[i]);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(i % 2 ? &records[i] : nullptr, registry.findThread(records[i].threadId.load())) << i;
    for (int i = 1; i < n; i += 2)
        registry.unregisterThread(&records[i]);
    EXPECT_EQ(nullptr, registry.m_head);
    EXPECT_FALSE(registry.hasThread(40001));
}

// Ids of seven and more digits are listed whole.
TEST(ThreadRegistry, LongIdsInTimeoutList) {
    ThreadManagerInternal registry;
    ThreadInternal r1, r2;
    r1.threadId = 1234567;
    r1.storeName("A");
    r1.deadline = 1;
    r2.threadId = 2147483647;
    r2.storeName("B");
    r2.deadline = 1;
    registry.registerThread(&r1);
    registry.registerThread(&r2);
    CThread::sleep(2);
    String out;
    EXPECT_TRUE(registry.getTimeOutThreads(out));
    EXPECT_STREQ("B(2147483647)A(1234567)", out.c_str());
    registry.unregisterThread(&r2);
    registry.unregisterThread(&r1);
}

struct LiteWork {
    Counter runs;
    std::atomic<bool> returned{false};
    void loop(CThreadLite& self) {
        runs.add();
        while (self.looping())
            CThread::sleep(1);
        CThread::sleep(30);
        returned = true;
    }
};

void returnAtOnce(CThreadLite&) {}

TEST(ThreadLite, RunsDelegateAndStopsOnDestruction) {
    LiteWork work;
    {
        CThreadLite t(TFunction1<void, CThreadLite&>(&LiteWork::loop, &work), "lite");
        ASSERT_TRUE(t.createThread());
        ASSERT_TRUE(work.runs.waitFor(1));
        EXPECT_FALSE(work.returned.load());
    }
    EXPECT_TRUE(work.returned.load()); // the destructor waited for the function

    CThreadLite quick(TFunction1<void, CThreadLite&>(&returnAtOnce), "quick");
    ASSERT_TRUE(quick.createThread());
    ASSERT_TRUE(waitUntil([&] { return quick.isThreadOver(); }));
    ASSERT_TRUE(quick.createThread());
    ASSERT_TRUE(waitUntil([&] { return quick.isThreadOver(); }));
}

TEST(ThreadLifecycle, StackSizes) {
    for (int size : {1, 16384, 100001, 1 << 20}) {
        struct T : CThread {
            explicit T(int s) : CThread("stack", 64, 0, s) {}
            ~T() override {
        if (!isThreadOver())
            destroyThread();
    }
            Counter ran;
            void threadProc() override {
                char buffer[8192];
                std::memset(buffer, 1, sizeof buffer);
                ran.add();
            }
        } t(size);
        ASSERT_TRUE(t.createThread()) << size;
        EXPECT_TRUE(t.ran.waitFor(1));
    }
}

} // namespace

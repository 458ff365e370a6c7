// The previous generation's threads, thread manager, timers and timer
// manager over the current ones. The timers run on a manager without its
// tick thread, ticked by hand on a fake clock; the pooled workers are real.
// test-needs: Memory Utils
// test-label: threaded
#include <gtest/gtest.h>

#include "Legacy/Thread.h"
#include "Legacy/Timer.h"
#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadsTestSupport.h"
#include "Sorvo/TimerManagerInternal.h"
#include "common/Eventually.h"
#include "common/ThreadCount.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadManager.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

using ThreadsTest::Counter;
using ThreadsTest::startAndDestroyAtOnce;
using ThreadsTest::LogCapture;

THREADS_TEST_PROGRAM_CANCELS_THREADS()

/// The previous generation's callback class, as a program defines it.
class CObject {
public:
    virtual ~CObject() {}
    virtual void onTimer(unsigned long) {}
};

namespace {

std::atomic<uint64_t> s_clock{500000};
uint64_t fakeClock() { return s_clock.load(); }

struct Environment : ThreadsTest::NoRaiseEnvironment {
    void SetUp() override {
        NoRaiseEnvironment::SetUp();
        Olvex::Sorvo::TimerManagerInternal::setClockSource(&fakeClock);
        Olvex::Sorvo::TimerManagerInternal::setThreadless(true);
    }
    // Ends the pooled workers, as the library's unload does.
    void TearDown() override { Olvex::Sorvo::LazySingleton<Olvex::Sorvo::TimerManagerInternal>::exitHandler(); }
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new Environment);

void tickAfter(uint64_t ms) {
    s_clock += ms;
    Olvex::Sorvo::TimerManagerInternal::get()->tickOnce();
}

// ---- threads ---------------------------------------------------------------------------------

class Looper : public ::CThread {
public:
    explicit Looper(const char* name) : ::CThread(name, 64, 0, 0) {}
    ~Looper() override {
        if (!isThreadOver())
            destroyThread();
    }
    void threadProc() override {
        seenId = getCurrentThreadID();
        started.add();
        while (looping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++rounds;
    }
    std::atomic<int> seenId{0};
    std::atomic<int> rounds{0};
    Counter started;
};

TEST(LegacyThread, RunsListedAndStops) {
    LogCapture first;
    IThreadManager* manager = IThreadManager::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, IThreadManager::instance());
    EXPECT_EQ(1u, LogCapture::count("trace CThreadManager::CThreadManager()>>>>>>>>>\n")) << LogCapture::text();
    EXPECT_TRUE(manager->attachThread(nullptr));
    EXPECT_TRUE(manager->attachThread(&first));
    manager->registerMainThread();

    Looper looper("legacy-looper");
    EXPECT_TRUE(looper.isThreadOver());
    ASSERT_TRUE(looper.createThread());
    ASSERT_TRUE(looper.started.waitFor(1));
    EXPECT_TRUE(looper.looping());
    EXPECT_FALSE(looper.isThreadOver());
    EXPECT_EQ(looper.seenId.load(), looper.getThreadID());
    EXPECT_NE(::CThread::getCurrentThreadID(), looper.getThreadID());
    EXPECT_EQ(Olvex::Sorvo::CThread::getCurrentThreadID(), ::CThread::getCurrentThreadID());

    Olvex::Sorvo::String name;
    ASSERT_TRUE(Olvex::Sorvo::CThreadManager::instance()->getThreadNameByID(looper.getThreadID(), name));
    EXPECT_STREQ("legacy-looper", name.c_str());

    // The listing through the previous interface is the current one's.
    LogCapture capture(4);
    Olvex::Sorvo::CThreadManager::instance()->dumpThreads();
    const std::string current = LogCapture::text();
    LogCapture::clear();
    manager->dumpThreads();
    EXPECT_EQ(current, LogCapture::text());
    EXPECT_NE(std::string::npos, current.find("legacy-looper")) << current;
    const std::string mainRow = ThreadsTest::format("%24s   %8d  %3d  %s\n", "Main", ::CThread::getCurrentThreadID(),
                                                    64, "Normal");
    EXPECT_NE(std::string::npos, current.find(mainRow)) << current;

    EXPECT_FALSE(looper.isTimeout());
    EXPECT_TRUE(looper.destroyThread());
    EXPECT_TRUE(looper.isThreadOver());
    EXPECT_FALSE(looper.looping());
    EXPECT_EQ(1, looper.rounds.load());
    EXPECT_FALSE(Olvex::Sorvo::CThreadManager::instance()->hasThread(looper.seenId.load()));

    // It can run again, under a new name.
    looper.setThreadName("legacy-again");
    ASSERT_TRUE(looper.createThread());
    ASSERT_TRUE(looper.started.waitFor(2));
    ASSERT_TRUE(Olvex::Sorvo::CThreadManager::instance()->getThreadNameByID(looper.getThreadID(), name));
    EXPECT_STREQ("legacy-again", name.c_str());
}

TEST(LegacyThread, DestructionStopsARunningThread) {
    Looper* looper = new Looper("legacy-destroyed");
    ASSERT_TRUE(looper->createThread());
    ASSERT_TRUE(looper->started.waitFor(1));
    const int id = looper->getThreadID();
    delete looper;
    EXPECT_FALSE(Olvex::Sorvo::CThreadManager::instance()->hasThread(id));
}

// Subclasses that use nothing of their own and leave the stop to the
// ::CThread destructor: their threadProc still runs, also once the subclass
// part of the object is gone, never the pure slot.
class Spinner : public ::CThread {
public:
    Spinner() : ::CThread("legacy-spinner", 64, 0, 0) {}
    void threadProc() override {
        while (looping()) {
        }
    }
};

class Returner : public ::CThread {
public:
    Returner() : ::CThread("legacy-returner", 64, 0, 0) {}
    void threadProc() override {}
};

TEST(LegacyThread, DestroyedRightAfterStart) {
    int before = TestCommon::threadCount();
    ASSERT_GT(before, 0);
    startAndDestroyAtOnce<Spinner>(100);
    startAndDestroyAtOnce<Returner>(100);
    EXPECT_EQ(before, TestCommon::threadCount());
}

// A thread cancelled while it deletes a running ::CThread: the destructor is
// no cancellation point (it would end the process through std::terminate),
// it returns once that thread has ended, and the cancellation acts at the
// deleting thread's next cancellation point. In a child with a time limit.
std::atomic<bool> s_heldRelease{false};
Counter s_heldStarts;
class Held : public ::CThread {
public:
    Held() : ::CThread("legacy-held", 64, 0, 0) {}
    void threadProc() override {
        s_heldStarts.add();
        while (!s_heldRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(LegacyThreadDeathTest, CancelledInsideDelete) {
    ThreadsTest::expectInChild([] {
        Held* held = new Held;
        ThreadsTest::CancelledWaiter waiter([held] { delete held; });
        CHILD_CHECK(held->createThread() && s_heldStarts.waitFor(1));
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(TestCommon::eventually([&] { return waiter.entered.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // inside the delete
        CHILD_CHECK(waiter.terminateThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound); // still deleting
        s_heldRelease = true;
        CHILD_CHECK(TestCommon::eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.returned && waiter.unwound); // the delete was whole
        return true;
    });
}

// ---- timers ----------------------------------------------------------------------------------

struct Target : CObject {
    void onTimer(unsigned long param) override {
        lastParam = param;
        threadId = ::CThread::getCurrentThreadID();
        calls.add();
    }
    std::atomic<unsigned long> lastParam{0};
    std::atomic<int> threadId{0};
    Counter calls;
};

Counter s_plainCalls;
std::atomic<unsigned long> s_plainParam{0};
void plainProc(unsigned long param) {
    s_plainParam = param;
    s_plainCalls.add();
}

TEST(LegacyTimer, MemberOfACObjectOnAWorker) {
    Target target;
    ::CTimer timer("legacy-member");
    tickAfter(5);
    ASSERT_TRUE(timer.start(&target, &CObject::onTimer, 20, 50, 0xABCDEF01ul, 0));
    EXPECT_TRUE(timer.isStarted());
    tickAfter(10);
    EXPECT_EQ(0, target.calls.value()); // not due yet
    tickAfter(11); // due once the clock is past the due time
    ASSERT_TRUE(target.calls.waitFor(1));
    EXPECT_EQ(0xABCDEF01ul, target.lastParam.load());
    EXPECT_NE(::CThread::getCurrentThreadID(), target.threadId.load());
    // Then every period.
    for (int i = 2; i <= 3; ++i) {
        for (int k = 0; k < 30000 && timer.isRunning(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tickAfter(50);
        ASSERT_TRUE(target.calls.waitFor(i));
    }
    EXPECT_TRUE(timer.isStarted()); // a periodic timer stays started
    EXPECT_TRUE(timer.stopAndWait());
    EXPECT_FALSE(timer.isStarted());
}

TEST(LegacyTimer, PlainFunctionDelegate) {
    ::CTimer timer("legacy-plain");
    const int before = s_plainCalls.value();
    ASSERT_TRUE(timer.start(::TFunction1<void, unsigned long>(&plainProc), 0, 0, 77, 0));
    ASSERT_TRUE(s_plainCalls.waitFor(before + 1));
    EXPECT_EQ(77ul, s_plainParam.load());
    EXPECT_TRUE(timer.isCalled()); // a one-shot timer that fired
    EXPECT_FALSE(timer.isStarted());
    EXPECT_TRUE(timer.stopAndWait());
}

TEST(LegacyTimer, SameResultsAsTheCurrentTimer) {
    ::CTimer legacy("legacy-same");
    Olvex::Sorvo::CTimer current("current-same");
    Target a, b;
    tickAfter(5);
    EXPECT_STREQ("legacy-same", legacy.getName());
    EXPECT_EQ(current.isStarted(), legacy.isStarted());
    EXPECT_EQ(current.isCalled(), legacy.isCalled());
    EXPECT_EQ(current.isRunning(), legacy.isRunning());
    EXPECT_EQ(current.stop(), legacy.stop());
    EXPECT_EQ(current.stopAndWait(), legacy.stopAndWait());

    EXPECT_EQ(current.start(Olvex::Sorvo::TFunction1<void, unsigned long>(&CObject::onTimer, &b), 1000, 0, 1, 0),
              legacy.start(&a, &CObject::onTimer, 1000, 0, 1, 0));
    EXPECT_EQ(current.isStarted(), legacy.isStarted());
    EXPECT_TRUE(legacy.isStarted());
    legacy.setPeriodTime(300);
    current.setPeriodTime(300);
    // An empty delegate gets what the current timer gives for one.
    EXPECT_EQ(current.start(Olvex::Sorvo::TFunction1<void, unsigned long>(), 10, 0, 0, 0),
              legacy.start(::TFunction1<void, unsigned long>(), 10, 0, 0, 0));

    LogCapture capture(4);
    ITimerManager* manager = ITimerManager::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, ITimerManager::instance());
    manager->dumpTimers();
    const std::string table = LogCapture::text();
    LogCapture::clear();
    Olvex::Sorvo::CTimerManager::instance()->dumpTimers();
    EXPECT_EQ(LogCapture::text(), table);
    EXPECT_NE(std::string::npos, table.find(" legacy-same ")) << table;
    EXPECT_NE(std::string::npos, table.find(" current-same ")) << table;

    EXPECT_EQ(current.stop(), legacy.stop());
    EXPECT_EQ(current.isStarted(), legacy.isStarted());
    legacy.setName("legacy-renamed");
    EXPECT_STREQ("legacy-renamed", legacy.getName());
    EXPECT_EQ(current.stopAndWait(), legacy.stopAndWait());
}

// A log printer that uses the thread manager while its first use writes the
// constructor's trace line: the printer finds the manager, in a child with an
// alarm (a hang there fails the test).
std::atomic<int> s_printed{0};
std::atomic<int> s_printerMissed{0};
void managerUsingPrinter(const char*) {
    ++s_printed;
    IThreadManager* manager = IThreadManager::instance();
    if (!manager || manager != IThreadManager::instance())
        ++s_printerMissed;
    else
        manager->registerMainThread();
}

TEST(LegacyThreadDeathTest, APrinterThatUsesTheThreadManagerDuringItsFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            Olvex::Sorvo::setPrintLogLevel(5);
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&managerUsingPrinter));
            IThreadManager* manager = IThreadManager::instance();
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
            Olvex::Sorvo::setPrintLogLevel(3);
            std::exit(manager != nullptr && s_printed.load() == 1 && s_printerMissed.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

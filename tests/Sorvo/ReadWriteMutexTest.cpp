// CReadWriteMutex in both modes: sharing, exclusion, writer preference and
// hand-over order, misuse reports and the invalid-mode warning; wake-ups that
// come between leaving the guard and waiting, and threads cancelled while
// they wait.
// test-label: threaded
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/ReadWriteMutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/ReadWriteMutexInternal.h"
#include "Sorvo/StandardAssert.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PendingCancel.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Olvex::Sorvo::CReadWriteMutex;
using Olvex::Sorvo::ReadWriteMutexAccess;
using Olvex::Sorvo::ReadWriteMutexState;

namespace {

// ---- log capture ----------------------------------------------------------------

/// Every log line at every level, bare: no time, level word or colour.
using LogCapture = TestCommon::BareLogCapture;

// ---- waiting with wide margins -------------------------------------------------

/// Polls `done` for up to 30 s (the machine may be loaded and sanitized).
bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done); }

/// Gives a thread that should stay blocked a fair chance to get past.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

ReadWriteMutexState state(CReadWriteMutex& lock) { return ReadWriteMutexAccess::state(lock); }

/// Enters as writer or reader, paused in WaitGate (below) under `pauseId`
/// when it is not 0.
void enter(CReadWriteMutex& lock, bool writer, int pauseId);

class Holder;
std::mutex g_holdersLock;
std::vector<Holder*> g_holders; // the live holders of the running test

/// A thread that enters the lock (paused in WaitGate under `pauseId`, if not
/// 0), reports that it is in, and leaves when told.
/// When a test ends early, the first holder destroyed lets all of them go, so
/// that no holder waits for a lock that another one keeps.
class Holder {
public:
    Holder(CReadWriteMutex& lock, bool writer, int pauseId = 0)
        : m_thread([this, &lock, writer, pauseId] {
              enter(lock, writer, pauseId);
              m_in.store(true);
              while (!m_release.load())
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              m_leaveResult.store(lock.leave());
          }) {
        std::lock_guard<std::mutex> guard(g_holdersLock);
        g_holders.push_back(this);
    }
    ~Holder() {
        {
            std::lock_guard<std::mutex> guard(g_holdersLock);
            for (Holder* holder : g_holders)
                holder->release();
            g_holders.erase(std::find(g_holders.begin(), g_holders.end(), this));
        }
        join();
    }
    bool in() const { return m_in.load(); }
    bool waitIn() const {
        return eventually([this] { return in(); });
    }
    void release() { m_release.store(true); }
    void join() {
        release();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool leaveResult() const { return m_leaveResult.load(); }

private:
    std::atomic<bool> m_in{false};
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_leaveResult{false};
    std::thread m_thread;
};

class BothModes : public ::testing::TestWithParam<CReadWriteMutex::RWPriority> {};

INSTANTIATE_TEST_SUITE_P(Modes, BothModes,
                         ::testing::Values(CReadWriteMutex::priorityDefault, CReadWriteMutex::priorityWriteFirst),
                         [](const ::testing::TestParamInfo<CReadWriteMutex::RWPriority>& info) {
                             return info.param == CReadWriteMutex::priorityDefault ? std::string("Default")
                                                                                   : std::string("WriteFirst");
                         });

// Two readers are in together; a writer waits until both have left.
TEST_P(BothModes, ReadersShareAndAWriterWaitsForThemAll) {
    CReadWriteMutex lock(GetParam());
    Holder first(lock, false);
    Holder second(lock, false);
    ASSERT_TRUE(first.waitIn());
    ASSERT_TRUE(second.waitIn()); // both in at once

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        EXPECT_TRUE(lock.enterWriting());
        writing.store(true);
        EXPECT_TRUE(lock.leave());
    });
    pause();
    EXPECT_FALSE(writing.load());
    first.join();
    EXPECT_TRUE(first.leaveResult());
    pause();
    EXPECT_FALSE(writing.load()); // one reader still in
    second.join();
    EXPECT_TRUE(second.leaveResult());
    EXPECT_TRUE(eventually([&] { return writing.load(); }));
    writer.join();
}

// A writer keeps readers and other writers out until it leaves.
TEST_P(BothModes, AWriterExcludesReadersAndWriters) {
    CReadWriteMutex lock(GetParam());
    Holder writer(lock, true);
    ASSERT_TRUE(writer.waitIn());
    Holder reader(lock, false);
    Holder otherWriter(lock, true);
    pause();
    EXPECT_FALSE(reader.in());
    EXPECT_FALSE(otherWriter.in());
    writer.join();
    EXPECT_TRUE(writer.leaveResult());
    EXPECT_TRUE(eventually([&] { return reader.in() || otherWriter.in(); }));
    pause();
    EXPECT_FALSE(reader.in() && otherWriter.in());
    // Let both go: whichever got in first leaves, then the other.
    reader.release();
    otherWriter.release();
    reader.join();
    otherWriter.join();
    EXPECT_TRUE(reader.leaveResult());
    EXPECT_TRUE(otherWriter.leaveResult());
}

/// The lock is free and nobody waits.
void expectIdle(CReadWriteMutex& lock) {
    ReadWriteMutexState s = state(lock);
    EXPECT_EQ(0, s.readerCount);
    EXPECT_EQ(0u, s.writerHeld);
    EXPECT_EQ(0u, s.activeWriterReaders);
    EXPECT_EQ(0, s.numReadersWaiting);
    EXPECT_EQ(0, s.numWritersWaiting);
    EXPECT_EQ(0, s.readersInEventWait);
    EXPECT_EQ(0, s.writerUnits);
}

/// Six threads reading and writing `rounds` times each (every fourth a
/// write): readers never see a writer inside, writers are alone, every write
/// counts (the plain counter is also checked by ThreadSanitizer), and
/// everything is given back.
void expectMixedLoadKeepsExclusion(CReadWriteMutex& lock, int rounds) {
    std::atomic<int> readersIn{0};
    std::atomic<int> writersIn{0};
    std::atomic<int> violations{0};
    long counter = 0;
    const int kThreads = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if ((i + t) % 4 == 0) {
                    lock.enterWriting();
                    if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0)
                        violations.fetch_add(1);
                    ++counter;
                    writersIn.fetch_sub(1);
                    lock.leave();
                } else {
                    lock.enterReading();
                    readersIn.fetch_add(1);
                    if (writersIn.load() != 0)
                        violations.fetch_add(1);
                    volatile long seen = counter;
                    (void)seen;
                    readersIn.fetch_sub(1);
                    lock.leave();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, violations.load());
    long expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < rounds; ++i)
            expected += (i + t) % 4 == 0;
    EXPECT_EQ(expected, counter);
    expectIdle(lock);
}

TEST_P(BothModes, MixedLoadKeepsExclusion) {
    CReadWriteMutex lock(GetParam());
    expectMixedLoadKeepsExclusion(lock, 300);
}

// leave on a lock that nobody holds: false, and the lock still works.
TEST_P(BothModes, LeaveWithoutHoldFailsAndTheLockStaysUsable) {
    LogCapture capture;
    CReadWriteMutex lock(GetParam());
    EXPECT_FALSE(lock.leave());
    if (GetParam() == CReadWriteMutex::priorityDefault)
        EXPECT_EQ("No lock, maybe err\n", LogCapture::text());
    else
        EXPECT_EQ("", LogCapture::text());
    EXPECT_TRUE(lock.enterWriting());
    EXPECT_TRUE(lock.leave());
    EXPECT_TRUE(lock.enterReading());
    EXPECT_TRUE(lock.leave());
    EXPECT_FALSE(lock.leave()); // a second leave after the reader's
    EXPECT_TRUE(lock.enterWriting());
    EXPECT_TRUE(lock.leave());
}

// Stray leaves racing a reader's own leave: each hold is given back once at
// most, so the reader count never goes below 0 and a writer still gets in
// only when no reader is inside.
TEST(ReadWriteMutexDefault, StrayLeavesNeverDriveTheReaderCountNegative) {
    Olvex::Sorvo::setPrintLogLevel(0); // the stray leaves' reports
    CReadWriteMutex lock;
    std::atomic<bool> done{false};
    std::atomic<int> negative{0};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            lock.enterReading();
            lock.leave();
            if (state(lock).readerCount < 0)
                negative.fetch_add(1);
        }
        done.store(true);
    });
    std::thread stray([&] {
        while (!done.load())
            lock.leave();
    });
    reader.join();
    stray.join();
    Olvex::Sorvo::setPrintLogLevel(3);
    EXPECT_EQ(0, negative.load());
    EXPECT_EQ(0, state(lock).readerCount);
    EXPECT_TRUE(lock.enterWriting());
    EXPECT_TRUE(lock.leave());
}

// ---- priorityWriteFirst ----------------------------------------------------------

// One reader in, a writer waiting: a new reader waits; the writer gets the lock
// when the first reader leaves, and the waiting reader when the writer leaves.
TEST(ReadWriteMutexWriteFirst, AWaitingWriterHoldsBackNewReaders) {
    CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
    Holder first(lock, false);
    ASSERT_TRUE(first.waitIn());
    Holder writer(lock, true);
    ASSERT_TRUE(eventually([&] { return state(lock).numWritersWaiting == 1; }));
    Holder late(lock, false);
    ASSERT_TRUE(eventually([&] { return state(lock).numReadersWaiting == 1; }));
    pause();
    EXPECT_FALSE(writer.in());
    EXPECT_FALSE(late.in());

    first.join();
    ASSERT_TRUE(writer.waitIn());
    EXPECT_EQ(0x10000u, state(lock).activeWriterReaders);
    pause();
    EXPECT_FALSE(late.in());

    writer.join();
    ASSERT_TRUE(late.waitIn());
    ReadWriteMutexState s = state(lock);
    EXPECT_EQ(1u, s.activeWriterReaders);
    EXPECT_EQ(0, s.numReadersWaiting);
    late.join();
    EXPECT_EQ(0u, state(lock).activeWriterReaders);
}

// A writer holding and two writers waiting: each writer's leave lets exactly one
// waiting writer in; readers that wait meanwhile get in only after the last
// writer, all together.
TEST(ReadWriteMutexWriteFirst, WritersHandOverOneByOneBeforeReaders) {
    CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
    Holder holder(lock, true);
    ASSERT_TRUE(holder.waitIn());
    Holder writerA(lock, true);
    Holder writerB(lock, true);
    ASSERT_TRUE(eventually([&] { return state(lock).numWritersWaiting == 2; }));
    Holder readerA(lock, false);
    Holder readerB(lock, false);
    ASSERT_TRUE(eventually([&] { return state(lock).numReadersWaiting == 2; }));

    holder.join();
    ASSERT_TRUE(eventually([&] { return writerA.in() || writerB.in(); }));
    pause();
    EXPECT_NE(writerA.in(), writerB.in()); // exactly one
    EXPECT_FALSE(readerA.in() || readerB.in());
    EXPECT_EQ(1, state(lock).numWritersWaiting);

    Holder& next = writerA.in() ? writerB : writerA;
    Holder& current = writerA.in() ? writerA : writerB;
    current.join();
    ASSERT_TRUE(next.waitIn());
    pause();
    EXPECT_FALSE(readerA.in() || readerB.in());
    EXPECT_EQ(0, state(lock).numWritersWaiting);

    next.join();
    ASSERT_TRUE(readerA.waitIn());
    ASSERT_TRUE(readerB.waitIn());
    EXPECT_EQ(2u, state(lock).activeWriterReaders);
    readerA.join();
    readerB.join();
    EXPECT_TRUE(readerA.leaveResult());
    EXPECT_TRUE(readerB.leaveResult());
    EXPECT_EQ(0u, state(lock).activeWriterReaders);
}

// Waiting readers woken by a leaving writer all get in, even when a new
// writer arrives and is queued at once (its waiting resets the readers' event
// only after they were let go, or they wait for it in turn): no reader is lost.
TEST(ReadWriteMutexWriteFirst, NoWaitingReaderIsLostAcrossManyHandOvers) {
    CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                lock.enterReading();
                reads.fetch_add(1);
                lock.leave();
            }
        });
    std::thread writer([&] {
        while (!stop.load()) {
            lock.enterWriting();
            lock.leave();
            // Writers are preferred: a writer that never pauses could keep
            // the readers out for long.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (auto& reader : readers)
        reader.join(); // hangs (and times out) if a reader was never woken
    stop.store(true);
    writer.join();
    EXPECT_EQ(800, reads.load());
}

// ---- construction, destruction, reports -----------------------------------------------

TEST(ReadWriteMutex, AnInvalidPriorityWarnsAndWorksAsDefault) {
    LogCapture capture;
    auto* lock = new CReadWriteMutex(static_cast<CReadWriteMutex::RWPriority>(7));
    ReadWriteMutexState s = state(*lock);
    EXPECT_EQ(7, s.priority); // kept as given
    EXPECT_FALSE(s.writeFirst);
    std::string text = LogCapture::text();
    // The record's address is not visible; check the rest of the line.
    char head[128];
    std::snprintf(head, sizeof head, "[%s:%d] this:", "Src/Sorvo3/ReadWriteMutex", 36);
    char tail[128];
    std::snprintf(tail, sizeof tail, " tid:%d, Input rwpriority level error, priorityDefault used!\n",
                  Olvex::Sorvo::CThread::getCurrentThreadID());
    EXPECT_EQ(0u, text.find(head)) << text;
    EXPECT_NE(std::string::npos, text.find(tail)) << text;
    EXPECT_EQ(text.size(), text.find(tail) + std::strlen(tail)) << text;

    // Default behaviour: a stray leave is reported as in that mode.
    EXPECT_FALSE(lock->leave());
    EXPECT_NE(std::string::npos, LogCapture::text().find("No lock, maybe err\n"));
    delete lock;
}

TEST(ReadWriteMutex, ValidPrioritiesLogNothing) {
    LogCapture capture;
    {
        CReadWriteMutex a;
        CReadWriteMutex b(CReadWriteMutex::priorityDefault);
        CReadWriteMutex c(CReadWriteMutex::priorityWriteFirst);
        EXPECT_FALSE(state(a).writeFirst);
        EXPECT_FALSE(state(b).writeFirst);
        EXPECT_TRUE(state(c).writeFirst);
    }
    EXPECT_EQ("", LogCapture::text());
}

TEST(ReadWriteMutex, DestroyingAHeldDefaultLockReportsTheHold) {
    LogCapture capture;
    {
        CReadWriteMutex lock;
        lock.enterReading();
        lock.enterReading(); // two readers' holds, on one thread for the test
    }
    EXPECT_EQ("has lock Read count(2), maybe err\n", LogCapture::text());

    LogCapture again;
    {
        CReadWriteMutex lock;
        lock.enterWriting();
    }
    EXPECT_EQ("has lock write, maybe err\n", LogCapture::text());
}

// The destructor's report goes to a log printer that reaches a cancellation
// point (it writes the line out), on a thread whose cancellation waits: the
// request acts after the destructor, not in it (the process would end).
namespace {
std::atomic<int> s_linesOut{0};
void writingPrinter(const char*) {
    usleep(1); // a cancellation point, as a write to a file or a socket is
    ++s_linesOut;
}
} // namespace

TEST(ReadWriteMutexDeathTest, DestroyedHeldWithACancellationWaiting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            using Olvex::Sorvo::TFunction1;
            Olvex::Sorvo::setPrintLogLevel(2);
            Olvex::Sorvo::setLogPrinter(TFunction1<void, char const*>(&writingPrinter));
            const TestCommon::CancelledRun run = TestCommon::runThenCancelPoint([] {
                CReadWriteMutex lock;
                lock.enterWriting();
                TestCommon::leaveCancellationWaiting(); // then its destructor reports the hold
            });
            Olvex::Sorvo::setLogPrinter(TFunction1<void, char const*>());
            const bool ok = run.started && run.returned && run.cancelled && s_linesOut.load() == 1;
            if (!ok)
                std::fprintf(stderr, "started %d, returned %d, cancelled %d, lines %d\n", run.started, run.returned,
                             run.cancelled, s_linesOut.load());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ReadWriteMutexDeathTest, InvariantReportsAreTheStandardAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZAROROVE_STANDARD_ASSERT_TEXT(1 + 1 == 3, "HIWORD(m_internal->activeWriterReaders_) == 0",
                                               "Src/Sorvo3/ReadWriteMutex", 130),
                 "Src/Sorvo3/ReadWriteMutex:130: .*Assertion `HIWORD\\(m_internal->activeWriterReaders_\\) == 0' "
                 "failed");
}

// ---- in a child process under an alarm ------------------------------------------
//
// A fault of these tests is a hang: each runs in a child process (the
// "threadsafe" death-test style starts the test afresh there) under an
// alarm, so that a lock that never lets a thread in ends the child by
// SIGALRM and fails the test instead of stalling the run. The child writes
// its failed checks to standard error (which the parent shows) and fails
// through its exit code.

const unsigned kChildSeconds = 120; // waits inside give up after 30 s

template <class Body>
void childMain(Body body) {
    alarm(kChildSeconds);
    body();
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    std::_Exit(result->Failed() ? 1 : 0);
}

template <class Body>
void inChild(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(childMain(body), ::testing::ExitedWithCode(0), "");
}

/// Readers and writers still get in, one after another and together.
void expectUsable(CReadWriteMutex& lock) {
    EXPECT_TRUE(lock.enterWriting());
    EXPECT_TRUE(lock.leave());
    Holder reader(lock, false);
    ASSERT_TRUE(reader.waitIn());
    EXPECT_TRUE(lock.enterReading()); // a second reader beside it
    EXPECT_TRUE(lock.leave());
    reader.join();
    EXPECT_TRUE(reader.leaveResult());
    EXPECT_TRUE(lock.enterWriting());
    EXPECT_TRUE(lock.leave());
    expectIdle(lock);
}

/// Pauses waiting threads between leaving the lock's guard and their wait:
/// a thread that set its `pauseId` (1, 2, ...) waits there until the gate is
/// opened up to its id; other threads pass. The pause yields rather than
/// sleeps, so it is no cancellation point: a cancellation asked for
/// meanwhile strikes in the wait itself.
struct WaitGate {
    static thread_local int pauseId;
    static std::atomic<int> paused;
    static std::atomic<int> openUpTo;

    static void hook(bool) {
        if (pauseId == 0)
            return;
        paused.fetch_add(1);
        while (openUpTo.load() < pauseId)
            std::this_thread::yield();
    }
    WaitGate() {
        paused.store(0);
        openUpTo.store(0);
        ReadWriteMutexAccess::setWaitHook(&WaitGate::hook);
    }
    ~WaitGate() {
        openUpTo.store(1 << 30);
        ReadWriteMutexAccess::setWaitHook(nullptr);
    }
    bool waitPaused(int count) const {
        return eventually([count] { return paused.load() == count; });
    }
    void open(int upTo) { openUpTo.store(upTo); }
};
thread_local int WaitGate::pauseId = 0;
std::atomic<int> WaitGate::paused{0};
std::atomic<int> WaitGate::openUpTo{0};
void enter(CReadWriteMutex& lock, bool writer, int pauseId) {
    WaitGate::pauseId = pauseId;
    if (writer)
        lock.enterWriting();
    else
        lock.enterReading();
}

/// A thread that asks for the lock once, as reader or writer, and leaves at
/// once when it gets in; the tests cancel it while it waits.
class Entrant {
public:
    Entrant(CReadWriteMutex& lock, bool writer, int pauseId = 0)
        : m_thread([this, &lock, writer, pauseId] {
              enter(lock, writer, pauseId);
              m_in.store(true);
              lock.leave();
          }) {}
    ~Entrant() { join(); }
    /// Asks for the thread's cancellation (it ends at its next
    /// cancellation point).
    void askToCancel() { pthread_cancel(m_thread.native_handle()); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    /// Asks for the thread's cancellation and waits for its end.
    void cancel() {
        askToCancel();
        join();
    }
    bool in() const { return m_in.load(); }

private:
    std::atomic<bool> m_in{false};
    std::thread m_thread;
};

// A reader that waits for a writer is paused after it left the guard and
// before its wait; meanwhile the writer leaves (setting the readers' event),
// and another reader comes and goes, the last one out resetting the event.
// The paused reader still gets in: it does not sleep on with the lock free.
TEST(ReadWriteMutexInChild, AReaderKeepsAWakeUpThatCameBeforeItsWait) {
    inChild([] {
        CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
        WaitGate gate;
        ASSERT_TRUE(lock.enterWriting());
        Entrant first(lock, false, 1);
        ASSERT_TRUE(gate.waitPaused(1));
        EXPECT_EQ(1, state(lock).numReadersWaiting);
        EXPECT_TRUE(lock.leave()); // sets the event: readers wait
        {
            Holder second(lock, false); // gets in at once, past the paused one
            ASSERT_TRUE(second.waitIn());
            second.join(); // the last one out: resets the event
            EXPECT_TRUE(second.leaveResult());
        }
        ReadWriteMutexState s = state(lock);
        EXPECT_EQ(0u, s.activeWriterReaders); // free
        EXPECT_EQ(1, s.numReadersWaiting);
        gate.open(1);
        EXPECT_TRUE(eventually([&] { return first.in(); }));
        first.join();
        expectIdle(lock);
    });
}

// Mixed load of readers and writers in many short runs, with waiting readers
// held a little between leaving the guard and their wait (so that the window
// is often hit, and often near the end of a run, when no later writer's
// leave would wake a reader that missed its wake-up): every thread gets
// through, exclusion holds, every write counts.
void widenReadersWindow(bool writer) {
    static std::atomic<unsigned> calls{0};
    if (!writer && calls.fetch_add(1) % 2 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

TEST(ReadWriteMutexInChild, MixedLoadWithAWideWaitWindowEnds) {
    inChild([] {
        ReadWriteMutexAccess::setWaitHook(&widenReadersWindow);
        for (int run = 0; run < 500 && !::testing::Test::HasFailure(); ++run) {
            CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
            expectMixedLoadKeepsExclusion(lock, 100);
        }
        ReadWriteMutexAccess::setWaitHook(nullptr);
    });
}

// ---- threads cancelled while they wait -------------------------------------------

// A reader cancelled inside its wait on the readers' event (writer holding):
// the event's lock, which the cancelled wait had taken again, is given back
// and the reader is no longer counted; the writer's leave and everyone after
// it go on.
TEST(ReadWriteMutexInChild, AReaderCancelledInItsWaitLeavesTheLockWhole) {
    inChild([] {
        CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
        ASSERT_TRUE(lock.enterWriting());
        Entrant reader(lock, false);
        ASSERT_TRUE(eventually([&] { return state(lock).readersInEventWait == 1; }));
        reader.cancel();
        EXPECT_FALSE(reader.in());
        ReadWriteMutexState s = state(lock);
        EXPECT_EQ(0, s.numReadersWaiting);
        EXPECT_EQ(0, s.readersInEventWait);
        EXPECT_TRUE(lock.leave());
        expectUsable(lock);
    });
}

// A writer cancelled while it waits, before any hand-off, behind readers or
// behind a writer, with a reader waiting because of it: the writer is taken
// off the waiting count, and the waiting reader gets in as soon as nothing
// but that writer held it back.
class AWriterCancelledBeforeItsHandOff : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Holders, AWriterCancelledBeforeItsHandOff, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BehindAWriter" : "BehindAReader");
                         });

TEST_P(AWriterCancelledBeforeItsHandOff, LetsTheReadersBehindItIn) {
    const bool heldByWriter = GetParam();
    inChild([heldByWriter] {
        CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
        Holder holder(lock, heldByWriter);
        ASSERT_TRUE(holder.waitIn());
        Entrant writer(lock, true);
        ASSERT_TRUE(eventually([&] { return state(lock).numWritersWaiting == 1; }));
        Holder reader(lock, false);
        ASSERT_TRUE(eventually([&] { return state(lock).numReadersWaiting == 1; }));
        writer.cancel();
        EXPECT_FALSE(writer.in());
        EXPECT_EQ(0, state(lock).numWritersWaiting);
        if (heldByWriter) {
            pause();
            EXPECT_FALSE(reader.in()); // the holding writer still keeps it out
            holder.join();
            EXPECT_TRUE(holder.leaveResult());
        }
        // Behind a reader it is let in beside the holder.
        ASSERT_TRUE(reader.waitIn());
        holder.join();
        reader.join();
        EXPECT_TRUE(reader.leaveResult());
        expectUsable(lock);
    });
}

// A writer cancelled after the last reader out handed the lock to it, before
// it took the hand-off: it passes the lock on as its leave would, to the
// next waiting writer, else to the waiting readers, else the lock is free.
struct HandedWriterCase {
    const char* name;
    bool nextWriter; // a writer waits after the one handed the lock
    bool nextReader; // a reader waits
};

class AWriterCancelledAfterItsHandOff : public ::testing::TestWithParam<HandedWriterCase> {};

INSTANTIATE_TEST_SUITE_P(Next, AWriterCancelledAfterItsHandOff,
                         ::testing::Values(HandedWriterCase{"NobodyWaits", false, false},
                                           HandedWriterCase{"AReaderWaits", false, true},
                                           HandedWriterCase{"AWriterWaits", true, false},
                                           HandedWriterCase{"AWriterAndAReaderWait", true, true}),
                         [](const ::testing::TestParamInfo<HandedWriterCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(AWriterCancelledAfterItsHandOff, PassesTheLockOn) {
    const HandedWriterCase c = GetParam();
    inChild([c] {
        CReadWriteMutex lock(CReadWriteMutex::priorityWriteFirst);
        WaitGate gate;
        Holder first(lock, false);
        ASSERT_TRUE(first.waitIn());
        // The writer to be handed the lock is paused between the guard and
        // its wait, with a cancellation asked for that strikes in the wait;
        // the next writer is paused behind it, so that it cannot take the
        // hand-off first.
        Entrant handed(lock, true, 1);
        ASSERT_TRUE(gate.waitPaused(1));
        handed.askToCancel();
        std::unique_ptr<Holder> nextWriter;
        std::unique_ptr<Holder> nextReader;
        if (c.nextWriter) {
            nextWriter.reset(new Holder(lock, true, 2));
            ASSERT_TRUE(gate.waitPaused(2));
        }
        if (c.nextReader) {
            nextReader.reset(new Holder(lock, false));
            ASSERT_TRUE(eventually([&] { return state(lock).numReadersWaiting == 1; }));
        }
        first.join(); // the last reader out hands the lock over
        ReadWriteMutexState s = state(lock);
        EXPECT_EQ(0x10000u, s.activeWriterReaders);
        EXPECT_EQ(c.nextWriter ? 1 : 0, s.numWritersWaiting);
        EXPECT_EQ(1, s.writerUnits);
        gate.open(1);
        handed.join();
        EXPECT_FALSE(handed.in());
        s = state(lock);
        if (c.nextWriter) {
            // Passed to the next writer, which has yet to take it.
            EXPECT_EQ(0x10000u, s.activeWriterReaders);
            EXPECT_EQ(0, s.numWritersWaiting);
            EXPECT_EQ(1, s.writerUnits);
            gate.open(2);
            ASSERT_TRUE(nextWriter->waitIn());
            pause();
            EXPECT_FALSE(nextReader && nextReader->in()); // the writer first
            nextWriter->join();
            EXPECT_TRUE(nextWriter->leaveResult());
        } else {
            EXPECT_EQ(0, s.writerUnits);
        }
        if (nextReader) {
            ASSERT_TRUE(nextReader->waitIn());
            nextReader->join();
            EXPECT_TRUE(nextReader->leaveResult());
        }
        expectUsable(lock);
    });
}

// priorityDefault: a writer cancelled while it waits for the readers inside
// gives back the inner lock that it took on entering: readers still get in
// beside the first one, and writers after it.
TEST(ReadWriteMutexInChild, ADefaultWriterCancelledWhileReadersAreInGivesTheLockBack) {
    inChild([] {
        CReadWriteMutex lock;
        Holder first(lock, false);
        ASSERT_TRUE(first.waitIn());
        Entrant writer(lock, true);
        pause(); // it waits for the reader (a cancellation strikes there in any case)
        writer.cancel();
        EXPECT_FALSE(writer.in());
        Holder second(lock, false);
        ASSERT_TRUE(second.waitIn());
        second.join();
        first.join();
        expectUsable(lock);
    });
}

} // namespace

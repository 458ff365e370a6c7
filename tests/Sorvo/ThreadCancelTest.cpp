// Threads cancelled (terminateThread) while they wait inside the library for
// another thread object: the wait leaves that object's state sound, so its
// other waiters go on and its thread is still joined; a wait inside a
// destructor holds the cancellation off until the destructor is done. Each
// case runs in a child process with a time limit, as the faults are hangs and
// std::terminate.
// test-label: threaded
#include "Sorvo/ThreadInternal.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadLite.h"

#include "Platform/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"
#include "common/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>

using namespace Olvex::Sorvo;
using ThreadsTest::CancelledWaiter;
using ThreadsTest::Counter;
using ThreadsTest::expectInChild;

THREADS_TEST_PROGRAM_CANCELS_THREADS()

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

// The thread waited for ignores looping(): it ends only when released. A
// global, so that objects which leave the stop to the CThread destructor
// may use it after their own members are gone.
std::atomic<bool> s_release{false};
Counter s_heldStarts;

void holdUntilReleased() {
    s_heldStarts.add();
    while (!s_release)
        CThread::sleep(1);
}

class Held : public CThread {
public:
    Held() : CThread("held") {}
    ~Held() override {
        if (!isThreadOver())
            destroyThread();
    }

protected:
    void threadProc() override { holdUntilReleased(); }
};

// Leaves the stop to the CThread destructor.
class HeldUnstopped : public CThread {
public:
    HeldUnstopped() : CThread("held-unstopped") {}

protected:
    void threadProc() override { holdUntilReleased(); }
};

void liteHold(CThreadLite&) { holdUntilReleased(); }

bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done, 20000, 1); }

// The callers inside a wait for the object's thread (joining or sleeping).
int waitersOf(Olvex::Platform::ThreadHandle* handle) { return Olvex::Platform::threadWaiterCount(handle); }

// A reference to an object's current thread handle, kept while the object
// may go.
Olvex::Platform::ThreadHandle* retainHandle(CThread& object) {
    ThreadInternal* r = ThreadInternal::of(&object);
    CGuard guard(r->lock);
    return Olvex::Platform::retainThread(r->handle);
}

// Cancelled inside destroyThread of another thread object, whose thread it
// joins: the next caller joins that thread when it ends.
TEST(ThreadCancelDeathTest, JoinerOfAnotherThread) {
    expectInChild([] {
        Held held;
        CHILD_CHECK(held.createThread());
        CHILD_CHECK(s_heldStarts.waitFor(1));
        const int threads = TestCommon::threadCount() - 1; // without `held`'s
        Olvex::Platform::ThreadHandle* handle = retainHandle(held);
        CancelledWaiter waiter([&] { held.destroyThread(); });
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(eventually([&] { return waitersOf(handle) == 1; }));
        CHILD_CHECK(waiter.terminateThread());
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); })); // while `held` still runs
        CHILD_CHECK(waiter.unwound && !waiter.returned);
        CHILD_CHECK(waitersOf(handle) == 0);
        s_release = true;
        held.destroyThread(); // destroyed already by the waiter: warns, still waits for the end
        CHILD_CHECK(held.isThreadOver());
        CHILD_CHECK(!Olvex::Platform::threadActive(handle));
        Olvex::Platform::dropThread(handle);
        CHILD_CHECK(eventually([&] { return TestCommon::threadCount() == threads; })); // every thread joined
        return true;
    });
}

// Two waiters on one thread's end, the one that joins and one that sleeps
// until the join is done; either of them is cancelled.
void twoWaiters(bool cancelTheJoiner) {
    expectInChild([cancelTheJoiner] {
        Held held;
        CHILD_CHECK(held.createThread());
        CHILD_CHECK(s_heldStarts.waitFor(1));
        const int threads = TestCommon::threadCount() - 1; // without `held`'s
        Olvex::Platform::ThreadHandle* handle = retainHandle(held);
        CancelledWaiter joiner([&] { held.destroyThread(); }, "joiner");
        CancelledWaiter sleeper([&] { held.destroyThread(); }, "sleeper"); // destroyed already: warns and waits
        CHILD_CHECK(joiner.createThread());
        CHILD_CHECK(eventually([&] { return waitersOf(handle) == 1; }));
        CHILD_CHECK(sleeper.createThread());
        CHILD_CHECK(eventually([&] { return waitersOf(handle) == 2; }));
        CancelledWaiter& cancelled = cancelTheJoiner ? joiner : sleeper;
        CancelledWaiter& other = cancelTheJoiner ? sleeper : joiner;
        CHILD_CHECK(cancelled.terminateThread());
        CHILD_CHECK(eventually([&] { return cancelled.isThreadOver(); }));
        CHILD_CHECK(cancelled.unwound && !cancelled.returned);
        CHILD_CHECK(waitersOf(handle) == 1);
        CHILD_CHECK(!other.returned);
        s_release = true;
        CHILD_CHECK(eventually([&] { return other.returned.load(); })); // it took the join over, or was woken by it
        CHILD_CHECK(!Olvex::Platform::threadActive(handle));
        CHILD_CHECK(held.isThreadOver());
        CHILD_CHECK(other.terminateThread());
        CHILD_CHECK(eventually([&] { return other.isThreadOver(); }));
        Olvex::Platform::dropThread(handle);
        CHILD_CHECK(eventually([&] { return TestCommon::threadCount() == threads; }));
        return true;
    });
}

TEST(ThreadCancelDeathTest, SecondWaiterOfAnotherThread) { twoWaiters(false); }

TEST(ThreadCancelDeathTest, JoinerWhileASecondWaits) { twoWaiters(true); }

// Cancelled while it deletes another thread object that is still running:
// the destructor is no cancellation point, it returns once that thread has
// ended, and the cancellation acts at the waiter's next cancellation point.
void cancelledInsideDelete(const std::function<CThread*()>& make) {
    expectInChild([&make] {
        CThread* held = make();
        CHILD_CHECK(held->createThread());
        CHILD_CHECK(s_heldStarts.waitFor(1));
        const int threads = TestCommon::threadCount() - 1; // without `held`'s
        Olvex::Platform::ThreadHandle* handle = retainHandle(*held);
        CancelledWaiter waiter([held] { delete held; });
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(eventually([&] { return waitersOf(handle) == 1; }));
        CHILD_CHECK(waiter.terminateThread());
        CThread::sleep(200);
        CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound); // still deleting
        s_release = true;
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.returned && waiter.unwound); // the delete was whole
        CHILD_CHECK(!Olvex::Platform::threadActive(handle));
        Olvex::Platform::dropThread(handle);
        CHILD_CHECK(eventually([&] { return TestCommon::threadCount() == threads; }));
        return true;
    });
}

TEST(ThreadCancelDeathTest, InsideDeleteOfAThreadObject) {
    cancelledInsideDelete([]() -> CThread* { return new HeldUnstopped; });
}

TEST(ThreadCancelDeathTest, InsideDeleteOfACallbackThread) {
    cancelledInsideDelete(
        []() -> CThread* { return new CThreadLite(TFunction1<void, CThreadLite&>(&liteHold), "held-lite"); });
}

// Cancelled while createThread waits for the previous run of the object to
// end: it leaves the object free, and a later start works.
TEST(ThreadCancelDeathTest, InsideARestartThatWaits) {
    expectInChild([] {
        Held held;
        CHILD_CHECK(held.createThread());
        CHILD_CHECK(s_heldStarts.waitFor(1));
        const int threads = TestCommon::threadCount() - 1; // without `held`'s
        CHILD_CHECK(held.cancelThread());
        CancelledWaiter waiter([&] { held.createThread(); });
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(eventually([&] { return waiter.entered.load(); }));
        CThread::sleep(100); // polling for the old run's end
        CHILD_CHECK(waiter.terminateThread());
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.unwound && !waiter.returned);
        s_release = true;
        CHILD_CHECK(held.createThread()); // the old run ends, a new one starts
        CHILD_CHECK(s_heldStarts.waitFor(2));
        held.destroyThread();
        CHILD_CHECK(held.isThreadOver());
        CHILD_CHECK(eventually([&] { return TestCommon::threadCount() == threads; }));
        return true;
    });
}

} // namespace

// The life cycle around CMutex and CRecursiveMutex: a thread that ends (its
// body returns, its exit destructors take or release mutexes), kernel thread
// ids that come back, recursion far deeper than 32 bits count, and fork().
// Faults that would hang run in a child process with a time limit.
// test-label: threaded
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Platform/ThreadId.h"
#include "Sorvo/MutexInternal.h"

#include "Sorvo/MutexTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// A fork() child of a process with several threads starts threads of its own
// here; ThreadSanitizer supports that once told so.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

using Olvex::Sorvo::CMutex;
using Olvex::Sorvo::CRecursiveMutex;
using Olvex::Sorvo::CThread;

namespace {

// Runs `body` in a child process, which must end with status 0 within
// `seconds`: a hang there is ended by the alarm and fails the test.
template <class Body>
void expectChildPasses(const char* what, Body body, unsigned seconds = 60) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        alarm(seconds);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (WIFSIGNALED(status))
        ADD_FAILURE() << what << ": the child was ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    else
        EXPECT_EQ(0, WEXITSTATUS(status)) << what;
}

using MutexTestSupport::eventually;
using MutexTestSupport::tryFromOtherThread;

// ---------------------------------------------------------------------------
// A library thread that is over has given up what it held.

// Holds its thread in the thread's exit path, after the body, until the test
// opens it (C++ thread-locals are destroyed before the platform's
// thread-exit destructors run).
struct ExitGate {
    std::atomic<bool>* open = nullptr;
    ~ExitGate() {
        if (open)
            TestCommon::eventually([&] { return open->load(); });
    }
};
thread_local ExitGate t_exitGate;

// Its body takes the mutex twice and returns holding it.
class HoldingThread : public CThread {
public:
    explicit HoldingThread(CMutex* held) : CThread("Holding"), m_held(held) {}
    ~HoldingThread() override {
        m_gateOpen = true;
        if (!isThreadOver())
            destroyThread();
    }
    void threadProc() override {
        t_exitGate.open = &m_gateOpen;
        m_held->enter();
        m_held->enter();
    }
    std::atomic<bool> m_gateOpen{false};

private:
    CMutex* m_held;
};

TEST(MutexLife, AThreadReportedOverHasGivenUpItsMutexes) {
    CMutex* held = new CMutex;
    HoldingThread thread(held);
    ASSERT_TRUE(thread.createThread());
    ASSERT_TRUE(TestCommon::eventually([&] { return thread.isThreadOver(); }));
    // The thread still runs its exit path (held at the gate), but it is over
    // for the library: its mutex has been abandoned already.
    EXPECT_FALSE(held->tryEnter()) << "taken over, reported as abandoned";
    EXPECT_TRUE(held->leave()) << "the abandoned mutex is ours now, at one level";
    EXPECT_FALSE(held->leave());
    // Nothing of the ended thread may touch the mutex any more
    // (AddressSanitizer sees a use of the freed storage).
    delete held;
    thread.m_gateOpen = true;
}

// ---------------------------------------------------------------------------
// Destructors of the thread's exit that run after the library's own.

// The rounds of thread-exit destructors in which a later destructor may take
// or release mutexes as in the thread's life (ThreadSanitizer's builds
// abandon one round earlier: the sanitizer ends its record of the thread in
// the last round).
#if defined(__SANITIZE_THREAD__)
const int kLateRounds[] = {1, 2};
#else
const int kLateRounds[] = {1, 2, 3};
#endif

// A pthread key whose destructor runs after the library's exit destructor in
// each round (keys run in the order of their index, and the library makes
// its key when it loads or at the latest with the first lock of the process:
// the last of many fresh keys lies above it). Its destructor re-arms itself
// until its round comes, then takes or releases `mutex`.
struct LateDestructor {
    pthread_key_t key;
    std::vector<pthread_key_t> below;
    int round = 1;      // the destructor round that acts (kLateRounds)
    bool take = false;  // take the mutex (true) or release it (false)
    CMutex* mutex = nullptr;
    int calls = 0;
    bool result = false;

    LateDestructor(int r, bool t, CMutex* m) : round(r), take(t), mutex(m) {
        CMutex first; // the process has taken a lock: the library's key exists
        first.enter();
        first.leave();
        for (int i = 0; i < 40; ++i) {
            pthread_key_t k;
            if (pthread_key_create(&k, i == 39 ? &LateDestructor::run : nullptr) == 0)
                below.push_back(k);
        }
        key = below.back();
        below.pop_back();
    }
    ~LateDestructor() {
        for (pthread_key_t k : below)
            pthread_key_delete(k);
        pthread_key_delete(key);
    }
    void arm() { pthread_setspecific(key, this); }

    static void run(void* value) {
        LateDestructor* self = static_cast<LateDestructor*>(value);
        if (++self->calls < self->round) {
            pthread_setspecific(self->key, value);
            return;
        }
        self->result = self->take ? self->mutex->enter() : self->mutex->leave();
    }
};

// A mutex first taken by a destructor of the thread's exit that runs after
// the library's own is still abandoned when the thread is gone: the waiter
// gets enter() == false instead of blocking for good.
TEST(MutexLife, AMutexTakenByALaterExitDestructorIsAbandoned) {
    for (int round : kLateRounds) {
        expectChildPasses("taken in a later exit destructor", [round] {
            CMutex mutex;
            LateDestructor late(round, true, &mutex);
            std::thread([&] {
                CMutex warm; // the thread has used locks before its end
                warm.enter();
                warm.leave();
                late.arm();
            }).join();
            bool ok = late.calls == round && late.result;
            bool entered = mutex.enter(); // blocks for good when never abandoned
            bool left = mutex.leave();
            std::fprintf(stderr, "round %d: calls %d, taken %d, enter %d, leave %d\n", round, late.calls,
                         late.result, entered, left);
            return ok && !entered && left && !mutex.leave();
        });
    }
}

// A mutex that a thread holds at its end and that a destructor of its exit
// releases after the library's own is released normally: that leave()
// succeeds and the next enter() reports no abandonment.
TEST(MutexLife, AMutexReleasedByALaterExitDestructorIsReleasedNormally) {
    for (int round : kLateRounds) {
        expectChildPasses("released in a later exit destructor", [round] {
            CMutex mutex;
            LateDestructor late(round, false, &mutex);
            std::thread([&] {
                mutex.enter();
                late.arm();
            }).join();
            bool entered = mutex.tryEnter();
            bool left = mutex.leave();
            std::fprintf(stderr, "round %d: calls %d, released %d, tryEnter %d, leave %d\n", round, late.calls,
                         late.result, entered, left);
            return late.calls == round && late.result && entered && left && !mutex.leave();
        });
    }
}

// ---------------------------------------------------------------------------
// Kernel thread ids come back once they wrap at pid_max. The test seam gives
// a new thread the kernel id of a thread that holds the locks, as the kernel
// would give an ended holder's id to a new thread: the new thread must not
// be taken for the holder.
TEST(MutexLife, ANewThreadWithTheKernelIdOfTheHolderDoesNotOwnItsLocks) {
    CMutex mutex;
    CRecursiveMutex recursive;
    std::atomic<unsigned long> holderId{0};
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        mutex.enter();
        recursive.enter();
        holderId = Olvex::Platform::currentThreadId();
        holding = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(recursive.leave());
        EXPECT_TRUE(mutex.leave());
    });
    ASSERT_TRUE(eventually(holding));
    std::thread([&] {
        Olvex::Platform::Detail::setCurrentThreadIdForTest(holderId.load());
        ASSERT_EQ(holderId.load(), Olvex::Platform::currentThreadId());
        EXPECT_FALSE(mutex.tryEnter()) << "held by another thread";
        EXPECT_FALSE(mutex.leave());
        EXPECT_FALSE(recursive.leave());
    }).join();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        Olvex::Platform::Detail::setCurrentThreadIdForTest(holderId.load());
        recursive.enter();
        entered = true;
        recursive.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "the recursive mutex is held by another thread";
    release = true;
    holder.join();
    EXPECT_TRUE(eventually(entered));
    waiter.join();
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

// ---------------------------------------------------------------------------
// Recursion deeper than a 32-bit count: 2^32 + 1 nested enters and one leave
// keep the lock held. The count is set through the private record, as 2^32 - 1
// enters would leave it (counting them one by one would take minutes under
// the sanitizers), and set back before the end (ThreadSanitizer counts the
// real enters of a CMutex).
TEST(MutexLife, NestedEntersBeyondThirtyTwoBitsKeepTheLockHeld) {
    const uint64_t below = 0xFFFFFFFFu;
    CMutex mutex;
    ASSERT_TRUE(mutex.enter());
    Olvex::Sorvo::Detail::internalOf(mutex)->m_object.count = below;
    ASSERT_TRUE(mutex.enter());
    ASSERT_TRUE(mutex.enter());
    ASSERT_TRUE(mutex.leave());
    EXPECT_FALSE(tryFromOtherThread(mutex)) << "2^32 levels are still held";
    Olvex::Sorvo::Detail::internalOf(mutex)->m_object.count = 2; // the levels actually taken and not given back
    EXPECT_TRUE(mutex.leave());
    EXPECT_TRUE(mutex.leave());
    EXPECT_TRUE(tryFromOtherThread(mutex));

    CRecursiveMutex recursive;
    ASSERT_TRUE(recursive.enter());
    Olvex::Sorvo::Detail::internalOf(recursive)->count = below;
    ASSERT_TRUE(recursive.enter());
    ASSERT_TRUE(recursive.enter());
    ASSERT_TRUE(recursive.leave());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        recursive.enter();
        entered = true;
        recursive.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "2^32 levels are still held";
    Olvex::Sorvo::Detail::internalOf(recursive)->count = 1;
    EXPECT_TRUE(recursive.leave());
    EXPECT_TRUE(eventually(entered));
    other.join();
}

// ---------------------------------------------------------------------------
// fork()

// In a fork() child, the thread that forked and had never taken a lock ends
// holding a mutex: the mutex is abandoned, and its waiter gets enter() ==
// false instead of blocking for good.
TEST(MutexLife, AForkChildThreadThatNeverLockedAbandonsWhatItHoldsAtItsEnd) {
    expectChildPasses("a fork child's thread ends holding a mutex", [] {
        int result = -1;
        std::thread forker([&] { // has taken no lock
            std::fflush(stderr);
            pid_t grandchild = fork();
            if (grandchild == 0) {
                alarm(30);
                static CMutex held;
                held.enter();
                std::thread([] { _exit(held.enter() ? 3 : 0); }).detach();
                pthread_exit(nullptr); // ends holding it; the waiter decides the exit status
            }
            int status = 0;
            if (grandchild > 0 && waitpid(grandchild, &status, 0) == grandchild)
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        });
        forker.join();
        std::fprintf(stderr, "the waiter's child ended with %d (114: it hung)\n", result);
        return result == 0;
    });
}

// A CRecursiveMutex held across fork(): in the child the holder leaves it as
// often as it entered, and enters it again.
TEST(MutexLife, ARecursiveMutexHeldAcrossForkIsTheChildsHolders) {
    CRecursiveMutex recursive;
    ASSERT_TRUE(recursive.enter());
    ASSERT_TRUE(recursive.enter());
    expectChildPasses("the holder leaves and enters again in the child", [&] {
        bool left = recursive.leave() && recursive.leave();
        bool entered = left && recursive.enter(); // blocks for good when the section was never left
        return left && entered && recursive.leave();
    });
    EXPECT_TRUE(recursive.leave());
    EXPECT_TRUE(recursive.leave());
    std::atomic<bool> entered{false};
    std::thread([&] {
        recursive.enter();
        entered = true;
        recursive.leave();
    }).join();
    EXPECT_TRUE(entered.load());
}

} // namespace

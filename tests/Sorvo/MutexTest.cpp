// CMutex, CRecursiveMutex and their guards across threads.
// test-label: threaded
#include "Zarorove/Sorvo/Mutex.h"

#include "Platform/Mutex.h"
#include "Platform/ThreadExit.h"
#include "Platform/ThreadId.h"

#include "Sorvo/MutexTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using Olvex::Sorvo::CGuard;
using Olvex::Sorvo::CMutex;
using Olvex::Sorvo::CRecursiveGuard;
using Olvex::Sorvo::CRecursiveMutex;

namespace {

using MutexTestSupport::eventually;
using MutexTestSupport::tryFromOtherThread;

TEST(Mutex, OwnerEntersTwiceAndMustLeaveTwice) {
    CMutex m;
    ASSERT_TRUE(m.enter());
    ASSERT_TRUE(m.enter());
    EXPECT_TRUE(m.tryEnter()) << "the owner may enter again at once";
    EXPECT_TRUE(m.leave());
    EXPECT_FALSE(tryFromOtherThread(m)) << "held twice";
    EXPECT_TRUE(m.leave());
    EXPECT_FALSE(tryFromOtherThread(m)) << "between the two leaves";
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(tryFromOtherThread(m)) << "after the last leave";
}

TEST(Mutex, LeaveByNonOwnerFails) {
    CMutex m;
    EXPECT_FALSE(m.leave()) << "nobody owns it";
    ASSERT_TRUE(m.enter());
    bool left = true;
    std::thread([&] { left = m.leave(); }).join();
    EXPECT_FALSE(left);
    EXPECT_FALSE(tryFromOtherThread(m)) << "a failed leave changes nothing";
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(tryFromOtherThread(m));
}

// A thread that ends while it owns the mutex abandons it: the next wait takes
// it over at one level and reports false, as an abandoned wait does.
TEST(Mutex, AbandonedByAnEndedOwnerIsTakenOverAndReported) {
    CMutex m;
    std::thread([&] {
        ASSERT_TRUE(m.enter());
        ASSERT_TRUE(m.enter());
    }).join();
    EXPECT_FALSE(m.enter()) << "the wait found the owner gone";
    EXPECT_FALSE(tryFromOtherThread(m)) << "the waiter owns it now";
    EXPECT_TRUE(m.leave()) << "one level: the dead owner's levels are gone";
    EXPECT_TRUE(tryFromOtherThread(m));
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.leave());

    std::thread([&] { ASSERT_TRUE(m.enter()); }).join();
    EXPECT_FALSE(m.tryEnter()) << "a try takes an abandoned mutex over too";
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(tryFromOtherThread(m));
}

// Deep nesting, a nested enter that is not the caller's latest mutex, and a
// release out of the order of taking: every level counts, failed tries of
// another thread take none away.
TEST(Mutex, RecursionDepthAndOutOfOrderReleases) {
    CMutex a;
    CMutex b;
    const int depth = 1000;
    for (int i = 0; i < depth; ++i)
        ASSERT_TRUE(a.enter()) << i;
    ASSERT_TRUE(b.enter());
    ASSERT_TRUE(a.enter()) << "nested while another mutex was taken since";
    ASSERT_TRUE(a.tryEnter());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(tryFromOtherThread(a));
    for (int i = 0; i < depth + 1; ++i)
        ASSERT_TRUE(a.leave()) << i;
    EXPECT_FALSE(tryFromOtherThread(a)) << "one level left";
    EXPECT_TRUE(a.leave());
    EXPECT_FALSE(a.leave()) << "every level given back";
    EXPECT_TRUE(tryFromOtherThread(a));
    EXPECT_FALSE(tryFromOtherThread(b)) << "b is still held";
    EXPECT_TRUE(b.leave());
    EXPECT_TRUE(tryFromOtherThread(b));
}

// The owner ends while another thread already sleeps in enter(): that thread
// is woken, takes the mutex over at one level and reports the wait false.
TEST(Mutex, AbandonedWhileAnotherThreadWaits) {
    CMutex m;
    std::atomic<bool> owned{false}, end{false}, waited{false}, leave{false};
    std::thread owner([&] {
        ASSERT_TRUE(m.enter());
        ASSERT_TRUE(m.enter());
        owned = true;
        while (!end.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(eventually(owned));
    bool result = true;
    std::thread waiter([&] {
        result = m.enter();
        waited = true;
        while (!leave.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(m.leave());
        EXPECT_FALSE(m.leave()) << "one level: the dead owner's levels are gone";
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the waiter goes to sleep
    EXPECT_FALSE(waited.load());
    end = true;
    owner.join();
    ASSERT_TRUE(eventually(waited));
    EXPECT_FALSE(result);
    EXPECT_FALSE(tryFromOtherThread(m)) << "the waiter owns it now";
    leave = true;
    waiter.join();
    EXPECT_TRUE(tryFromOtherThread(m));
}

// An ending thread abandons every mutex it still holds, however it took
// them, and only those; each is reported once, to the thread that takes it
// over. The thread may end by returning or through the platform's thread
// exit.
TEST(Mutex, AnEndedThreadAbandonsEveryMutexItHeld) {
    for (bool exitCall : {false, true}) {
        CMutex a, b, c;
        std::thread([&] {
            ASSERT_TRUE(a.enter());
            ASSERT_TRUE(b.enter());
            ASSERT_TRUE(a.enter());
            ASSERT_TRUE(c.tryEnter());
            ASSERT_TRUE(b.leave()) << "released out of order, before the thread ends";
            if (exitCall)
                Olvex::Platform::exitCurrentThread();
        }).join();
        EXPECT_FALSE(a.enter()) << exitCall;
        EXPECT_FALSE(c.tryEnter()) << exitCall;
        EXPECT_TRUE(b.enter()) << "b was given back";
        EXPECT_TRUE(a.enter()) << "owned now: a nested enter is normal";
        EXPECT_TRUE(a.leave());
        EXPECT_TRUE(a.leave());
        EXPECT_FALSE(a.leave());
        EXPECT_TRUE(c.leave());
        EXPECT_TRUE(b.leave());
        EXPECT_TRUE(tryFromOtherThread(a));
        EXPECT_TRUE(tryFromOtherThread(b));
        EXPECT_TRUE(tryFromOtherThread(c));
    }
}

TEST(Mutex, EnterWaitsForTheOwner) {
    CMutex m;
    std::atomic<bool> entered{false};
    ASSERT_TRUE(m.enter());
    std::thread other([&] {
        EXPECT_TRUE(m.enter());
        entered = true;
        m.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    m.leave();
    EXPECT_TRUE(eventually(entered));
    other.join();
}

TEST(Mutex, CountsUnderContention) {
    CMutex m;
    long total = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                CGuard guard(m);
                ++total;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(80000, total);
}

// Blocking and trying enters, some nested, from several threads: never two
// threads inside at once, and the plain counter adds up (checked by
// ThreadSanitizer too).
TEST(Mutex, ExcludesWithNestedAndTryingEntersFromSeveralThreads) {
    CMutex m;
    long total = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> refused{0};
    std::thread threads[6];
    for (int t = 0; t < 6; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 5000; ++i) {
                bool nested = (i + t) % 4 == 0;
                if (i % 3 == 0) {
                    while (!m.tryEnter()) {
                        ++refused;
                        std::this_thread::yield();
                    }
                } else {
                    EXPECT_TRUE(m.enter());
                }
                if (nested) {
                    EXPECT_TRUE(m.enter());
                }
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                ++total;
                inside.fetch_sub(1);
                if (nested) {
                    EXPECT_TRUE(m.leave());
                }
                EXPECT_TRUE(m.leave());
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(6 * 5000, total);
    EXPECT_FALSE(m.leave());
    EXPECT_TRUE(tryFromOtherThread(m));
}

int leaveEarly(CMutex& m, bool early) {
    CGuard guard(m);
    if (early)
        return 1;
    return 2;
}

TEST(Guard, LeavesOnEarlyReturnAndException) {
    CMutex m;
    EXPECT_EQ(1, leaveEarly(m, true));
    EXPECT_TRUE(tryFromOtherThread(m));
    try {
        CGuard guard(m);
        EXPECT_FALSE(tryFromOtherThread(m));
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(tryFromOtherThread(m));
}

TEST(RecursiveMutex, NestedEntersCountAndOthersWait) {
    CRecursiveMutex m;
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(m.leave());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CRecursiveGuard guard(m);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "one level is still held";
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(eventually(entered));
    other.join();
}

TEST(RecursiveMutex, LeaveByNonOwnerChangesNothing) {
    CRecursiveMutex m;
    ASSERT_TRUE(m.enter());
    bool left = true;
    std::thread([&] { left = m.leave(); }).join();
    EXPECT_FALSE(left) << "a thread that does not hold the lock";

    // The owner still holds its one level: a third thread waits.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        m.enter();
        entered = true;
        m.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    EXPECT_TRUE(m.leave());
    EXPECT_TRUE(eventually(entered));
    other.join();

    bool unheld = true;
    std::thread([&] { unheld = m.leave(); }).join();
    EXPECT_FALSE(unheld) << "nobody holds it";
    // Still usable afterwards.
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.leave());
}

TEST(RecursiveMutex, CountsUnderContention) {
    CRecursiveMutex m;
    long total = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                CRecursiveGuard outer(m);
                CRecursiveGuard inner(m);
                ++total;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(80000, total);
}

TEST(Mutex, ForkChildUsesItsOwnThreadId) {
    CMutex m;
    CMutex held;
    ASSERT_TRUE(m.enter()); // caches this thread's id for lock owners
    ASSERT_TRUE(m.leave());
    ASSERT_TRUE(held.enter());
    ASSERT_TRUE(held.enter());
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child's only thread has a new kernel id, which it sees; its
        // locks work, and what the forking thread held is the child thread's.
        bool ok = Olvex::Platform::currentThreadId() == static_cast<unsigned long>(::syscall(SYS_gettid)) &&
                  m.enter() && m.enter() && m.leave() && m.leave() && !m.leave() && held.enter() &&
                  held.leave() && held.leave() && held.leave() && !held.leave();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(tryFromOtherThread(held)) << "the parent's levels are its own";
    EXPECT_TRUE(held.leave());
    EXPECT_TRUE(held.leave());
    EXPECT_TRUE(tryFromOtherThread(held));
}

} // namespace

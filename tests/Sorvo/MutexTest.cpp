// CMutex, CRecursiveMutex and their guards across threads.
// test-label: threaded
#include "Zarorove/Sorvo/Mutex.h"

#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

#include "common/Eventually.h"

#include <gtest/gtest.h>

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

bool tryFromOtherThread(CMutex& m) {
    bool got = false;
    std::thread([&] {
        got = m.tryEnter();
        if (got)
            m.leave();
    }).join();
    return got;
}

// Waits up to 20 s for `flag`; the machine may be loaded and sanitized.
bool eventually(const std::atomic<bool>& flag) {
    return TestCommon::eventually([&] { return flag.load(); }, 2000);
}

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
    ASSERT_TRUE(m.enter()); // caches this thread's id for lock owners
    ASSERT_TRUE(m.leave());
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child's only thread has a new id; its locks must work with it.
        bool ok = Olvex::Platform::lockOwnerId() == static_cast<uint32_t>(Olvex::Platform::currentThreadId()) &&
                  m.enter() && m.enter() && m.leave() && m.leave() && !m.leave();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace

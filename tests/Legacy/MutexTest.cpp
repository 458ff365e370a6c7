// The previous generation's ::CMutex and ::CGuard: ownership, nesting,
// refusals from other threads, and the mutex the library makes at load.
// test-label: threaded
#include "Zarorove/Legacy/Mutex.h"

#include "Legacy/MutexInternal.h"
#include "Platform/ThreadId.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

bool tryFromOtherThread(CMutex& mutex) {
    bool got = false;
    std::thread([&] {
        got = mutex.TryEnter();
        if (got) {
            EXPECT_TRUE(mutex.Leave());
        }
    }).join();
    return got;
}

bool leaveFromOtherThread(CMutex& mutex) {
    bool left = true;
    std::thread([&] { left = mutex.Leave(); }).join();
    return left;
}

class BothTypes : public ::testing::TestWithParam<CMutex::Type> {};
INSTANTIATE_TEST_SUITE_P(Types, BothTypes, ::testing::Values(CMutex::typeDefault, CMutex::typeStatic));

// The owner enters twice; one Leave still keeps others out, the second lets
// them in. The type changes nothing.
TEST_P(BothTypes, TheOwnerMayEnterAgain) {
    CMutex mutex(GetParam());
    EXPECT_TRUE(mutex.Enter());
    EXPECT_TRUE(mutex.Enter());
    EXPECT_FALSE(tryFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Leave());
    EXPECT_FALSE(tryFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Leave());
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

TEST_P(BothTypes, TryEnterTakesAFreeMutex) {
    CMutex mutex(GetParam());
    EXPECT_TRUE(mutex.TryEnter());
    EXPECT_FALSE(tryFromOtherThread(mutex));
    EXPECT_TRUE(mutex.TryEnter()); // nested, by the owner
    EXPECT_TRUE(mutex.Leave());
    EXPECT_TRUE(mutex.Leave());
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

// A Leave by a thread that does not own the mutex fails and changes nothing.
TEST_P(BothTypes, LeaveByANonOwnerFails) {
    CMutex mutex(GetParam());
    EXPECT_FALSE(mutex.Leave()); // nobody owns it
    EXPECT_TRUE(mutex.Enter());
    EXPECT_FALSE(leaveFromOtherThread(mutex));
    EXPECT_FALSE(tryFromOtherThread(mutex)); // still the owner's
    EXPECT_TRUE(mutex.Leave());
    EXPECT_FALSE(mutex.Leave()); // no level left
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

TEST(LegacyGuard, HoldsTheMutexForItsScope) {
    CMutex mutex;
    {
        CGuard guard(mutex);
        EXPECT_FALSE(tryFromOtherThread(mutex));
        {
            CGuard nested(mutex);
            EXPECT_FALSE(tryFromOtherThread(mutex));
        }
        EXPECT_FALSE(tryFromOtherThread(mutex));
    }
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

// Enter waits for the owner; the guarded counter adds up (and is checked by
// ThreadSanitizer).
TEST(LegacyMutex, ExcludesAcrossThreads) {
    CMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CGuard guard(mutex);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(8 * 2000, counter);
}

// A thread that ends while it owns the mutex abandons it: the next Enter
// takes it over at one level and reports false, as an abandoned wait does.
TEST(LegacyMutex, AbandonedByAnEndedOwnerIsTakenOverAndReported) {
    CMutex mutex;
    std::thread([&] {
        EXPECT_TRUE(mutex.Enter());
        EXPECT_TRUE(mutex.Enter());
    }).join();
    EXPECT_FALSE(mutex.Enter());
    EXPECT_FALSE(tryFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Leave());
    EXPECT_FALSE(mutex.Leave());
    EXPECT_TRUE(tryFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Enter());
    EXPECT_TRUE(mutex.Leave());
}

// The previous generation's mutex is the same mutex object: recursion deeper
// than 32 bits counts (the count set as 2^32 - 1 enters would leave it), and
// a new thread that the kernel gives the holder's thread id (the test seam
// stands in for an id that came back) does not own it.
TEST(LegacyMutex, DeepRecursionAndAReusedThreadIdDoNotLetOthersIn) {
    CMutex mutex;
    ASSERT_TRUE(mutex.Enter());
    MutexInternal* internal = *reinterpret_cast<MutexInternal**>(&mutex);
    internal->m_object.count = 0xFFFFFFFFu;
    ASSERT_TRUE(mutex.Enter());
    ASSERT_TRUE(mutex.Enter());
    ASSERT_TRUE(mutex.Leave());
    EXPECT_FALSE(tryFromOtherThread(mutex)) << "2^32 levels are still held";
    internal->m_object.count = 2; // the levels actually taken and not given back

    unsigned long holder = Olvex::Platform::currentThreadId();
    bool tried = true, left = true;
    std::thread([&] {
        Olvex::Platform::Detail::setCurrentThreadIdForTest(holder);
        tried = mutex.TryEnter();
        left = mutex.Leave();
    }).join();
    EXPECT_FALSE(tried);
    EXPECT_FALSE(left);
    EXPECT_TRUE(mutex.Leave());
    EXPECT_TRUE(mutex.Leave());
    EXPECT_TRUE(tryFromOtherThread(mutex));
}

// The mutex the library makes at load exists and works like any other.
TEST(LegacyMutex, TheStaticInstanceIsUsable) {
    EXPECT_TRUE(LegacyDetail::staticMutex.TryEnter());
    EXPECT_FALSE(tryFromOtherThread(LegacyDetail::staticMutex));
    EXPECT_TRUE(LegacyDetail::staticMutex.Leave());
    EXPECT_TRUE(tryFromOtherThread(LegacyDetail::staticMutex));
}

} // namespace

// The platform locks directly: mutex objects (recursion, releases by other
// threads), critical sections, and semaphores with a small maximum and timed
// waits that hand data from one thread to another.
// test-label: threaded
#include "Platform/Mutex.h"
#include "Platform/Semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace Platform = Olvex::Platform;

namespace {

template <typename F>
bool onOtherThread(F f) {
    bool result = false;
    std::thread([&] { result = f(); }).join();
    return result;
}

// Whether another thread's try takes `m` (it releases it again).
bool otherThreadTakes(Platform::MutexObject* m) {
    return onOtherThread([m] {
        bool got = Platform::tryLockMutex(m);
        if (got)
            Platform::unlockMutex(m);
        return got;
    });
}

TEST(PlatformMutex, OwnerLevelsAndReleasesByOthers) {
    Platform::MutexObject m;
    ASSERT_TRUE(Platform::initMutex(&m));
    EXPECT_FALSE(Platform::unlockMutex(&m)) << "nobody owns it";
    ASSERT_TRUE(Platform::lockMutex(&m));
    ASSERT_TRUE(Platform::tryLockMutex(&m)) << "the owner enters again at once";
    ASSERT_TRUE(Platform::lockMutex(&m));

    EXPECT_FALSE(otherThreadTakes(&m));
    EXPECT_FALSE(onOtherThread([&] { return Platform::unlockMutex(&m); })) << "not the owner";
    // Three levels: the first two releases keep it owned, a failed release
    // by another thread took none of them away.
    EXPECT_TRUE(Platform::unlockMutex(&m));
    EXPECT_TRUE(Platform::unlockMutex(&m));
    EXPECT_FALSE(otherThreadTakes(&m));
    EXPECT_TRUE(Platform::unlockMutex(&m));
    EXPECT_FALSE(Platform::unlockMutex(&m)) << "all levels given back";
    EXPECT_TRUE(otherThreadTakes(&m));

    // Another thread owns it now; the first thread's release fails.
    std::atomic<bool> locked{false}, release{false};
    std::thread owner([&] {
        Platform::lockMutex(&m);
        locked = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Platform::unlockMutex(&m);
    });
    while (!locked.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Platform::unlockMutex(&m));
    EXPECT_FALSE(Platform::tryLockMutex(&m));
    release = true;
    owner.join();
    EXPECT_TRUE(Platform::tryLockMutex(&m));
    EXPECT_TRUE(Platform::unlockMutex(&m));
    Platform::finishMutex(&m);

    // A finished object can be made again in the same storage.
    ASSERT_TRUE(Platform::initMutex(&m));
    EXPECT_TRUE(Platform::lockMutex(&m));
    EXPECT_TRUE(Platform::unlockMutex(&m));
    Platform::finishMutex(&m);
    Platform::finishMutex(nullptr);
}

// A thread that ends a mutex object it still owns gives it up first: its own
// end must not touch the freed storage (AddressSanitizer would see that),
// while the mutex it still holds is abandoned as usual.
TEST(PlatformMutex, AnOwnerThatEndsAHeldMutexLeavesItBehindCleanly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the destruction of a held mutex by design";
#else
    Platform::MutexObject kept;
    ASSERT_TRUE(Platform::initMutex(&kept));
    std::thread([&] {
        Platform::MutexObject* gone = new Platform::MutexObject;
        ASSERT_TRUE(Platform::initMutex(gone));
        ASSERT_TRUE(Platform::lockMutex(&kept));
        ASSERT_TRUE(Platform::lockMutex(gone));
        ASSERT_TRUE(Platform::lockMutex(gone));
        Platform::finishMutex(gone);
        delete gone;
    }).join();
    EXPECT_FALSE(Platform::lockMutex(&kept)) << "the mutex it kept was abandoned";
    EXPECT_TRUE(Platform::unlockMutex(&kept));
    Platform::finishMutex(&kept);
#endif
}

// 2^32 + 1 levels and one release: still held (the levels are counted in 64
// bits). The count is set as 2^32 - 1 locks would leave it, and set back
// before the end (ThreadSanitizer counts the real locks).
TEST(PlatformMutex, LevelsBeyondThirtyTwoBitsAreCounted) {
    Platform::MutexObject m;
    ASSERT_TRUE(Platform::initMutex(&m));
    ASSERT_TRUE(Platform::lockMutex(&m));
    m.count = 0xFFFFFFFFu;
    ASSERT_TRUE(Platform::lockMutex(&m));
    ASSERT_TRUE(Platform::tryLockMutex(&m));
    ASSERT_TRUE(Platform::unlockMutex(&m));
    EXPECT_FALSE(otherThreadTakes(&m)) << "2^32 levels are still held";
    m.count = 2; // the levels actually taken and not given back
    EXPECT_TRUE(Platform::unlockMutex(&m));
    EXPECT_TRUE(Platform::unlockMutex(&m));
    EXPECT_TRUE(otherThreadTakes(&m));
    Platform::finishMutex(&m);
}

// Lock ids name one thread each, whichever thread asks first, and a thread
// keeps its id; abandonHeldMutexes gives up everything the caller holds at
// that moment, after which it holds nothing.
TEST(PlatformMutex, LockIdsAndGivingUpWhatAThreadHolds) {
    uint64_t mine = Platform::lockOwnerId();
    EXPECT_NE(0u, mine);
    EXPECT_EQ(mine, Platform::lockOwnerId());
    std::vector<uint64_t> ids(8);
    std::vector<std::thread> threads;
    for (uint64_t& id : ids)
        threads.emplace_back([&id] { id = Platform::lockOwnerId(); });
    for (std::thread& thread : threads)
        thread.join();
    ids.push_back(mine);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "no id is given twice";
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 0u));

    Platform::MutexObject a, b;
    ASSERT_TRUE(Platform::initMutex(&a));
    ASSERT_TRUE(Platform::initMutex(&b));
    std::atomic<bool> gaveUp{false}, end{false};
    bool afterwards = true;
    std::thread holder([&] {
        Platform::lockMutex(&a);
        Platform::lockMutex(&a);
        Platform::lockMutex(&b);
        Platform::abandonHeldMutexes();
        afterwards = Platform::unlockMutex(&a) || Platform::unlockMutex(&b);
        gaveUp = true;
        while (!end.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!gaveUp.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(afterwards) << "the thread owns neither any more";
    EXPECT_FALSE(Platform::lockMutex(&a)) << "taken over while the thread still runs";
    EXPECT_FALSE(Platform::tryLockMutex(&b));
    end = true;
    holder.join(); // its end finds nothing more to give up
    EXPECT_TRUE(Platform::unlockMutex(&a));
    EXPECT_FALSE(Platform::unlockMutex(&a)) << "one level";
    EXPECT_TRUE(Platform::unlockMutex(&b));
    EXPECT_TRUE(otherThreadTakes(&a));
    Platform::finishMutex(&a);
    Platform::finishMutex(&b);
}

TEST(PlatformMutex, CriticalSectionExcludesOtherThreads) {
    Platform::CriticalSection section;
    ASSERT_TRUE(Platform::initCriticalSection(&section));
    Platform::enterCriticalSection(&section);
    EXPECT_FALSE(onOtherThread([&] { return Platform::tryEnterCriticalSection(&section); }));
    Platform::leaveCriticalSection(&section);
    EXPECT_TRUE(onOtherThread([&] {
        bool got = Platform::tryEnterCriticalSection(&section);
        if (got)
            Platform::leaveCriticalSection(&section);
        return got;
    }));

    long total = 0; // plain: the section alone guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                Platform::enterCriticalSection(&section);
                ++total;
                Platform::leaveCriticalSection(&section);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(40000, total);
    Platform::finishCriticalSection(&section);
}

TEST(PlatformSemaphore, SmallMaximumHoldsUnderRacingPosts) {
    Platform::SemaphoreObject s;
    ASSERT_TRUE(Platform::initSemaphore(&s, 1, 3));
    EXPECT_EQ(1, Platform::semaphoreCount(&s));
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> posted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 4; ++i)
                    posted += Platform::postSemaphore(&s) ? 1 : 0;
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(2, posted.load()) << "from 1 up to the maximum of 3";
        EXPECT_EQ(3, Platform::semaphoreCount(&s));
        EXPECT_TRUE(Platform::waitSemaphore(&s, 0));
        EXPECT_TRUE(Platform::tryTakeSemaphore(&s));
    }
    EXPECT_TRUE(Platform::waitSemaphore(&s, 50));
    EXPECT_FALSE(Platform::tryTakeSemaphore(&s));
    Platform::finishSemaphore(&s);
    Platform::finishSemaphore(nullptr);
}

// What a poster wrote before its post is seen by the thread whose wait took
// the unit, for each kind of wait (checked by ThreadSanitizer too).
TEST(PlatformSemaphore, AWaitThatTakesTheUnitSeesThePostersWrites) {
    const unsigned int waits[] = {Platform::kWaitForever, 60000u};
    const int maxima[] = {Platform::kSemaphoreMaxCount, 1};
    for (unsigned int timeout : waits) {
        for (int maximum : maxima) {
            Platform::SemaphoreObject s;
            ASSERT_TRUE(Platform::initSemaphore(&s, 0, maximum));
            int payload = 0; // plain: handed over by the semaphore
            std::thread poster([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                payload = 42;
                EXPECT_TRUE(Platform::postSemaphore(&s));
            });
            EXPECT_TRUE(Platform::waitSemaphore(&s, timeout)) << timeout << " " << maximum;
            EXPECT_EQ(42, payload);
            poster.join();
            EXPECT_EQ(0, Platform::semaphoreCount(&s));
            Platform::finishSemaphore(&s);
        }
    }
}

} // namespace

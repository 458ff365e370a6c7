// Leaving a lock whole for a call out of a locked section: every level the
// thread holds is left, another thread can take the lock meanwhile, and the
// levels come back as deep as they were, also when an exception passes.
// test-label: threaded
#include "Sorvo/UnlockedScope.h"
#include "Zarorove/Sorvo/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace Sorvo = Olvex::Sorvo;

namespace {

// Whether another thread gets the lock (and gives it back) while this one
// waits for it.
template <class Lock>
bool otherThreadTakes(Lock& lock) {
    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.enter();
        taken = true;
        lock.leave();
    });
    other.join();
    return taken.load();
}

bool otherThreadTries(Sorvo::CMutex& lock) {
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (lock.tryEnter()) {
            taken = true;
            lock.leave();
        }
    });
    other.join();
    return taken.load();
}

template <class Lock>
void leftWholeAndTakenBack(Lock& lock) {
    for (int i = 0; i < 3; ++i)
        lock.enter();
    {
        Sorvo::UnlockedScope<Lock> unlocked(lock);
        EXPECT_EQ(3u, unlocked.levels());
        EXPECT_FALSE(lock.leave()) << "nothing of it is held";
        EXPECT_TRUE(otherThreadTakes(lock));
    }
    // Held again three deep.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lock.leave());
    EXPECT_FALSE(lock.leave());
}

TEST(UnlockedScope, LeavesEveryLevelAndTakesThemBack) {
    Sorvo::CMutex mutex;
    leftWholeAndTakenBack(mutex);
    Sorvo::CRecursiveMutex recursive;
    leftWholeAndTakenBack(recursive);

    // While held back, another thread cannot have it.
    mutex.enter();
    mutex.enter();
    { Sorvo::UnlockedScope<Sorvo::CMutex> unlocked(mutex); }
    EXPECT_FALSE(otherThreadTries(mutex));
    mutex.leave();
    EXPECT_FALSE(otherThreadTries(mutex));
    mutex.leave();
    EXPECT_TRUE(otherThreadTries(mutex));
}

TEST(UnlockedScope, ALockNotHeldStaysFree) {
    Sorvo::CMutex mutex;
    {
        Sorvo::UnlockedScope<Sorvo::CMutex> unlocked(mutex);
        EXPECT_EQ(0u, unlocked.levels());
    }
    EXPECT_FALSE(mutex.leave());
    EXPECT_TRUE(otherThreadTries(mutex));
}

TEST(UnlockedScope, AnExceptionTakesTheLevelsBack) {
    Sorvo::CRecursiveMutex lock;
    lock.enter();
    lock.enter();
    EXPECT_THROW(
        {
            Sorvo::UnlockedScope<Sorvo::CRecursiveMutex> unlocked(lock);
            throw std::runtime_error("from the call out");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.leave());
    EXPECT_TRUE(lock.leave());
    EXPECT_FALSE(lock.leave());
    EXPECT_TRUE(otherThreadTakes(lock));
}

} // namespace

// The platform's manual-reset event: set, reset, timed waits, and the waiters
// that a set releases even when a reset follows at once.
// test-label: threaded
#include "Platform/Event.h"

#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Olvex::Platform;

namespace {

bool eventually(const std::atomic<int>& value, int wanted) {
    return TestCommon::eventually([&] { return value.load() == wanted; });
}

bool waitersReach(EventObject* event, int wanted) {
    return TestCommon::eventually([&] { return eventWaiterCount(event) == wanted; });
}

TEST(Event, StateAndTimedWaits) {
    EventObject* event = createEvent(false);
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(isEventSet(event));
    EXPECT_FALSE(waitEvent(event, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitEvent(event, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    setEvent(event);
    EXPECT_TRUE(isEventSet(event));
    EXPECT_TRUE(waitEvent(event, 0)); // stays set: manual reset
    EXPECT_TRUE(waitEvent(event, kEventWaitForever));
    EXPECT_TRUE(waitEvent(event, 10));
    resetEvent(event);
    EXPECT_FALSE(isEventSet(event));
    EXPECT_FALSE(waitEvent(event, 0));
    closeEvent(event);

    EventObject* set = createEvent(true);
    ASSERT_NE(nullptr, set);
    EXPECT_TRUE(waitEvent(set, 0));
    closeEvent(set);
    closeEvent(nullptr);
}

// One set releases every waiter, the timed ones included.
TEST(Event, ASetReleasesEveryWaiter) {
    EventObject* event = createEvent(false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&, i] {
            if (waitEvent(event, i % 2 ? kEventWaitForever : 600000))
                released.fetch_add(1);
        });
    ASSERT_TRUE(waitersReach(event, 4));
    EXPECT_EQ(0, released.load());
    setEvent(event);
    EXPECT_TRUE(eventually(released, 4));
    for (auto& thread : waiters)
        thread.join();
    closeEvent(event);
}

// A reset right after a set takes nothing from the waiters that the set
// released, even those that had not run yet.
TEST(Event, AResetRightAfterASetLosesNoReleasedWaiter) {
    EventObject* event = createEvent(false);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (waitEvent(event, kEventWaitForever))
                    released.fetch_add(1);
            });
        ASSERT_TRUE(waitersReach(event, 3));
        setEvent(event);
        resetEvent(event);
        EXPECT_TRUE(eventually(released, 3)) << "round " << round;
        for (auto& thread : waiters)
            thread.join();
        EXPECT_FALSE(isEventSet(event));
        // A waiter that comes after the reset waits for the next set.
        EXPECT_FALSE(waitEvent(event, 0));
    }
    closeEvent(event);
}

} // namespace

// The platform's manual-reset event: set, reset, timed waits, the waiters
// that a set releases even when a reset follows at once, waits for a set
// since a generation, and waiters cancelled inside their wait.
// test-label: threaded
#include "Platform/Event.h"

#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <string>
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

// A wait for a set since a generation returns at once for a set that came
// after the generation was read, even when the event was reset since; it
// waits for a later set otherwise.
TEST(Event, WaitSinceAGenerationKeepsASetThatCameBefore) {
    EventObject* event = createEvent(false);
    ASSERT_NE(nullptr, event);
    const uint64_t before = eventGeneration(event);
    setEvent(event);
    EXPECT_EQ(before + 1, eventGeneration(event));
    resetEvent(event);
    EXPECT_EQ(before + 1, eventGeneration(event)) << "a reset is no set";
    EXPECT_FALSE(waitEvent(event, 0)) << "a plain wait starts afresh";
    // (Long time-outs rather than none, so that a wait that misses the set
    // fails instead of hanging.)
    EXPECT_TRUE(waitEventSince(event, before, 0));
    EXPECT_TRUE(waitEventSince(event, before, 60000));

    const uint64_t now = eventGeneration(event);
    EXPECT_FALSE(waitEventSince(event, now, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitEventSince(event, now, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    // Set: any generation lets the wait through.
    setEvent(event);
    EXPECT_TRUE(waitEventSince(event, eventGeneration(event), 0));
    resetEvent(event);

    // A set from another thread ends a wait that began before it.
    std::atomic<int> released{0};
    const uint64_t since = eventGeneration(event);
    std::thread waiter([&] {
        if (waitEventSince(event, since, 60000))
            released.fetch_add(1);
    });
    ASSERT_TRUE(waitersReach(event, 1));
    EXPECT_EQ(0, released.load());
    setEvent(event);
    resetEvent(event);
    EXPECT_TRUE(eventually(released, 1));
    waiter.join();
    closeEvent(event);
}

// A waiter cancelled inside its wait, untimed or timed: the event's lock,
// which the cancelled wait has taken again, is given back and the waiter is
// no longer counted, so sets, resets and other waiters go on. In a child
// process under an alarm: a set that waits for a lock nobody gives back
// would hang.
class ACancelledWaiter : public ::testing::TestWithParam<unsigned int> {};

INSTANTIATE_TEST_SUITE_P(Waits, ACancelledWaiter, ::testing::Values(kEventWaitForever, 600000u),
                         [](const ::testing::TestParamInfo<unsigned int>& info) {
                             return std::string(info.param == kEventWaitForever ? "Untimed" : "Timed");
                         });

int cancelledWaiterChild(unsigned int timeoutMs) {
    alarm(120);
    EventObject* event = createEvent(false);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        waitEvent(event, timeoutMs);
        returned.store(true);
    });
    if (!waitersReach(event, 1))
        return 2;
    pthread_cancel(waiter.native_handle());
    waiter.join();
    if (returned.load())
        return 3;
    if (eventWaiterCount(event) != 0)
        return 4;
    std::atomic<int> released{0};
    std::thread other([&] {
        if (waitEvent(event, kEventWaitForever))
            released.fetch_add(1);
    });
    if (!waitersReach(event, 1))
        return 5;
    setEvent(event);
    other.join();
    resetEvent(event);
    if (released.load() != 1 || isEventSet(event) || eventWaiterCount(event) != 0)
        return 6;
    closeEvent(event);
    return 0;
}

TEST_P(ACancelledWaiter, LeavesTheEventUsable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(cancelledWaiterChild(GetParam())), ::testing::ExitedWithCode(0), "");
}

} // namespace

// Per-thread values: isolation between threads and objects, shared slots
// after copies and assignment (freed once), and the platform slot layer.
// test-label: threaded
#include "Zarorove/Sorvo/ThreadSpecific.h"

#include "Platform/Tls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using Olvex::Sorvo::CThreadSpecific;
namespace Platform = Olvex::Platform;

namespace {

void* asPointer(uintptr_t v) { return reinterpret_cast<void*>(v); }

void* readValue(CThreadSpecific& slot) {
    void* value = asPointer(0xDEAD);
    EXPECT_TRUE(slot.getValue(&value));
    return value;
}

TEST(ThreadSpecific, UnsetReadsNullAndThreadsAreIsolated) {
    CThreadSpecific a, b;
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(nullptr, readValue(a));

    EXPECT_TRUE(a.setValue(asPointer(1)));
    EXPECT_TRUE(b.setValue(asPointer(2)));
    EXPECT_EQ(asPointer(1), readValue(a));
    EXPECT_EQ(asPointer(2), readValue(b)) << "two objects do not see each other's values";

    std::vector<void*> seenBefore(8), seenAfter(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            seenBefore[i] = readValue(a);
            a.setValue(asPointer(100 + i));
            for (int k = 0; k < 1000; ++k)
                std::this_thread::yield(), (void)k;
            seenAfter[i] = readValue(a);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(nullptr, seenBefore[i]) << "a new thread reads null";
        EXPECT_EQ(asPointer(100 + i), seenAfter[i]) << "each thread reads only its own value";
    }
    EXPECT_EQ(asPointer(1), readValue(a)) << "other threads did not change this thread's value";
}

TEST(ThreadSpecific, AssignmentAndCopiesShareOneSlotFreedOnce) {
    CThreadSpecific a;
    {
        CThreadSpecific b;
        b = a;
        EXPECT_TRUE(b.setValue(asPointer(7)));
        EXPECT_EQ(asPointer(7), readValue(a)) << "after b = a, b writes what a reads";
        CThreadSpecific c(a);
        EXPECT_EQ(asPointer(7), readValue(c));
        b = b; // self-assignment changes nothing
        EXPECT_EQ(asPointer(7), readValue(b));
    }
    // b and c are gone; a's slot must still be alive (freed once, by its
    // last user).
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(asPointer(7), readValue(a));
    EXPECT_TRUE(a.setValue(asPointer(8)));
    EXPECT_EQ(asPointer(8), readValue(a));

    // Reassigning away from a slot frees it when nobody else uses it; the new
    // slot is shared. (ASan reports a leak if a slot's record were lost.)
    CThreadSpecific d;
    d.setValue(asPointer(9));
    d = a;
    EXPECT_EQ(asPointer(8), readValue(d));
    CThreadSpecific e;
    a = e;
    EXPECT_EQ(nullptr, readValue(a));
    EXPECT_EQ(asPointer(8), readValue(d)) << "d keeps the slot that a left";
}

TEST(ThreadSpecific, ManyObjectsComeAndGo) {
    // Far more objects than the platform has slots at once: every slot is
    // given back when its object goes.
    for (int i = 0; i < 3000; ++i) {
        CThreadSpecific t;
        ASSERT_TRUE(t.valid()) << "slot " << i;
        CThreadSpecific copy(t);
        t = copy;
        ASSERT_TRUE(copy.setValue(asPointer(static_cast<uintptr_t>(i + 1))));
    }
}

TEST(ThreadSpecific, InvalidWhenNoSlotIsLeft) {
    // Use up the platform's slots, then make an object: it is invalid and
    // says so through its results.
    std::vector<unsigned int> taken;
    for (;;) {
        unsigned int slot = Platform::allocTls();
        if (slot == Platform::kNoTlsSlot)
            break;
        taken.push_back(slot);
        ASSERT_LT(taken.size(), 100000u);
    }
    {
        CThreadSpecific none;
        EXPECT_FALSE(none.valid());
        EXPECT_FALSE(none.setValue(asPointer(1)));
        void* value = asPointer(0x55);
        EXPECT_FALSE(none.getValue(&value));
        EXPECT_EQ(asPointer(0x55), value) << "getValue leaves the value as it was";
        CThreadSpecific copy(none);
        EXPECT_FALSE(copy.valid());
    }
    for (unsigned int slot : taken)
        Platform::freeTls(slot);
    CThreadSpecific again;
    EXPECT_TRUE(again.valid());
}

TEST(PlatformTls, SlotsReadNullUntilSet) {
    unsigned int slot = Platform::allocTls();
    ASSERT_NE(Platform::kNoTlsSlot, slot);
    EXPECT_EQ(nullptr, Platform::getTls(slot));
    EXPECT_TRUE(Platform::setTls(slot, asPointer(5)));
    EXPECT_EQ(asPointer(5), Platform::getTls(slot));
    void* other = asPointer(1);
    std::thread([&] { other = Platform::getTls(slot); }).join();
    EXPECT_EQ(nullptr, other);
    Platform::freeTls(slot);
    Platform::freeTls(Platform::kNoTlsSlot); // harmless
}

} // namespace

// A thread cancelled while it waits for the buddy pool's lock inside a
// packet's destructor (the last release gives the run back to the pool): the
// wait is no cancellation point, so the release is whole and the
// cancellation acts after it, instead of leaving the destructor and ending
// the process. In a child process with a time limit.
// test-label: threaded
#include "Memory/BuddyPool.h"
#include "Memory/PacketManagerInternal.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <functional>

using Olvex::Memory::CBuddyPool;
using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;
using Olvex::Sorvo::CThread;
using ThreadsTest::CancelledWaiter;
using ThreadsTest::expectInChild;

THREADS_TEST_PROGRAM_CANCELS_THREADS()

namespace {

bool eventually(const std::function<bool()>& done) { return TestCommon::eventually(done, 3000, 10); }

TEST(PoolLockCancelDeathTest, PacketReleaseWaitingForThePoolsLock) {
    expectInChild([] {
        CPacketManager::config(CPacketManager::policyPool, nullptr, nullptr);
        CPacketManager* pm = CPacketManager::instance();
        CHILD_CHECK(pm != nullptr);
        const size_t freeBefore = pm->getFreeSize();
        CPacket* packet = new CPacket(100, 0);
        CHILD_CHECK(packet->valid() && pm->getFreeSize() < freeBefore);
        CancelledWaiter waiter([&] { delete packet; });
        {
            CBuddyPool::Inspection held(PacketManagerInternal::instance()->pool());
            CHILD_CHECK(waiter.createThread());
            CHILD_CHECK(eventually([&] { return waiter.entered.load(); }));
            CThread::sleep(100); // past its spins and yields: napping between looks
            CHILD_CHECK(waiter.terminateThread());
            CThread::sleep(200);
            CHILD_CHECK(!waiter.isThreadOver() && !waiter.unwound); // still waiting for the lock
        }
        CHILD_CHECK(eventually([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.returned && waiter.unwound); // the release was whole
        CHILD_CHECK(pm->getFreeSize() == freeBefore);
        CPacket again(100, 0); // the lock is free
        CHILD_CHECK(again.valid());
        return true;
    });
}

} // namespace

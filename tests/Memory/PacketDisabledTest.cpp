// Packets under the disabled policy (policy 4): no normal packets, while
// wrappers, external and sub-packets and the manager's functions still work.
#include <gtest/gtest.h>

#include <cstring>

#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using MemoryTest::CountingOperator;
using MemoryTest::LogCapture;
using MemoryTest::ReleaseRecorder;

namespace {

const bool s_configured = CountingOperator::configure(CPacketManager::policyDisabled);

TEST(PacketDisabled, NormalPacketsAreNotMade)
{
    ASSERT_TRUE(s_configured);
    LogCapture capture;
    CPacket p(100, 0);
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(LogCapture::text(), "debug tracepoint: Src/Memory/PacketInternal, 132.\n");
    EXPECT_EQ(CountingOperator::mallocs(), 0);
}

TEST(PacketDisabled, OtherKindsAndTheManagerStillWork)
{
    CPacketManager* pm = CPacketManager::instance();
    EXPECT_EQ(pm->getPoolBuffer(), nullptr);
    EXPECT_EQ(pm->getBufferSize(), 0u);
    EXPECT_EQ(pm->getFreeSize(), 0u);
    void* block = pm->malloc(100);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(CountingOperator::mallocs(), 1);
    pm->free(block);
    EXPECT_EQ(CountingOperator::frees(), 1);

    ReleaseRecorder recorder;
    unsigned char buffer[100];
    {
        CPacket wrapper(buffer, 100, recorder.delegate());
        EXPECT_TRUE(wrapper.valid());
        CPacket sub(wrapper, 10, 20, 4);
        EXPECT_EQ(sub.getBuffer(), buffer + 10);
        CPacket external(64u, recorder.delegate(), buffer, 0);
        EXPECT_TRUE(external.valid());
        external.putBuffer(buffer, 64);
    }
    EXPECT_EQ(recorder.count(), 2u);

    LogCapture capture;
    pm->dumpNodes();
    EXPECT_EQ(LogCapture::text(), "");
}

} // namespace

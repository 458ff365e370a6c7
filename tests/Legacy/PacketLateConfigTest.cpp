// The previous generation's packet-manager configuration made after the
// first packet: the packet manager keeps its policy and pool, and only the
// header size of later packets changes.
// test-needs: Memory Utils
#include <gtest/gtest.h>

#include "Memory/MemoryTestSupport.h"
#include "Memory/PacketManagerInternal.h"
#include "Zarorove/Legacy/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using MemoryTest::LogCapture;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;

namespace {

TEST(LegacyPacketLateConfig, KeepsThePoolSettings) {
    ::CPacket first(100);
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(128u, first.GetHeaderSize());

    LogCapture capture;
    IPacketManager::config(1048576, 1024, 64);
    EXPECT_TRUE(LogCapture::contains(
        ", PacketManagerInternal::config() failured: Packet Manager has been configured!\n"))
        << LogCapture::text();
    EXPECT_EQ(CPacketManager::policySystem, PacketManagerInternal::getPolicy());
    EXPECT_EQ(2097152u, PacketManagerInternal::s_poolParameter.totalSize);
    EXPECT_EQ(0u, IPacketManager::instance()->getBufferSize());

    ::CPacket later(100);
    ASSERT_TRUE(later.Valid());
    EXPECT_EQ(64u, later.GetHeaderSize());
    EXPECT_EQ(100u, later.GetSize());
    EXPECT_EQ(128u, first.GetHeaderSize());
}

} // namespace

// The previous generation's packet-manager configuration, made before the
// first packet: the pool-data policy with the given pool, and the header
// size of later packets (which later calls still change).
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

IPacketManager* s_early = NULL;

const bool s_configured = [] {
    // Making the previous manager does not make the current one, so the
    // configuration after it still takes effect.
    s_early = IPacketManager::instance();
    IPacketManager::config(1048576, 1024, 64);
    return true;
}();

TEST(LegacyPacketConfig, SelectsThePoolDataPolicy) {
    ASSERT_TRUE(s_configured);
    EXPECT_EQ(CPacketManager::policyPoolData, PacketManagerInternal::getPolicy());
    const CPacketManager::PoolParameter& parameter = PacketManagerInternal::s_poolParameter;
    EXPECT_EQ(1048576u, parameter.totalSize);
    EXPECT_EQ(1024u, parameter.chunkSize);
    EXPECT_EQ(4u, parameter.alignSize);

    IPacketManager* manager = IPacketManager::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(s_early, manager);
    EXPECT_EQ(1048576u, manager->getBufferSize()); // 1024 pages of 1024 bytes
    EXPECT_EQ(1048576u, manager->getFreeSize());

    ::CPacket packet(100);
    ASSERT_TRUE(packet.Valid());
    EXPECT_EQ(64u, packet.GetHeaderSize());
    EXPECT_NE(nullptr, packet.GetHeader());
    EXPECT_EQ(100u, packet.GetLength());
    EXPECT_EQ(1024u, packet.GetSize()); // the data is one page
    EXPECT_EQ(1048576u - 1024u, manager->getFreeSize());
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), manager->getFreeSize());
}

TEST(LegacyPacketConfig, LateCallsChangeOnlyTheHeaderSize) {
    ::CPacket first(10); // the manager is in use now
    ASSERT_TRUE(first.Valid());
    IPacketManager* manager = IPacketManager::instance();

    struct Case {
        int headerSize;
        unsigned long expected;
    } const cases[] = {{32, 32}, {255, 255}, {256, 255}, {100000, 255}, {0, 0}, {-1, 0}, {-100000, 0}, {64, 64}};
    for (const Case& c : cases) {
        LogCapture capture;
        IPacketManager::config(2097152, 2048, c.headerSize);
        EXPECT_TRUE(LogCapture::contains(
            ", PacketManagerInternal::config() failured: Packet Manager has been configured!\n"))
            << LogCapture::text();
        EXPECT_EQ(1048576u, manager->getBufferSize());
        EXPECT_EQ(1024u, PacketManagerInternal::s_poolParameter.chunkSize);
        ::CPacket packet(20);
        ASSERT_TRUE(packet.Valid());
        EXPECT_EQ(c.expected, packet.GetHeaderSize()) << c.headerSize;
        if (c.expected == 0) {
            EXPECT_EQ(nullptr, packet.GetHeader());
        } else {
            ASSERT_NE(nullptr, packet.GetHeader());
            packet.ClearHeader();
            for (unsigned long i = 0; i < c.expected; ++i)
                ASSERT_EQ(0, packet.GetHeader()[i]);
        }
    }
    // The first packet keeps the header it was made with.
    EXPECT_EQ(64u, first.GetHeaderSize());
}

} // namespace

// Packets under the pool-data policy (policy 3): data from pool runs, the
// extra area and the record from a runtime-heap header block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::kPacketRecordSize;
using MemoryTest::LogCapture;

namespace {

// 1 MiB, that is 1024 pages of kPage bytes.
const size_t kTotal = 1048576;
const size_t kPage = 1024;

// Set while the program's statics are initialised, ahead of the tests' first use of the manager;
// the policy is fixed once per process, so no test can choose it.
const bool s_configured = [] {
    CPacketManager::PoolParameter param;
    param.totalSize = kTotal;
    param.chunkSize = kPage;
    CPacketManager::config(CPacketManager::policyPoolData, NULL, &param);
    return true;
}();

// Doubles from one page until n fits: 1025 gives 2048 and 500000 gives 524288. It gives 1024 for
// 0, although a packet of size zero takes no run. n must stay at or below 2^63, or the doubling
// wraps to 0 and the loop does not end.
size_t runFor(size_t n)
{
    size_t run = kPage;
    while (run < n)
        run *= 2;
    return run;
}

TEST(PacketPoolData, CapacityIsTheDataRun)
{
    ASSERT_TRUE(s_configured);
    CPacketManager* pm = CPacketManager::instance();
    EXPECT_EQ(pm->getBufferSize(), kTotal);
    EXPECT_EQ(pm->getFreeSize(), kTotal);
    const size_t sizes[] = {1, 10, 1024, 1025, 4096, 65536, 500000};
    const size_t extras[] = {0, 3, 128, 255, 256};
    for (size_t size : sizes) {
        for (size_t ext : extras) {
            // The extra area is capped at 255 bytes, so 256 is kept as 255.
            const size_t keptExt = ext > 255 ? 255 : ext;
            CPacket p(size, ext);
            ASSERT_TRUE(p.valid());
            EXPECT_EQ(p.size(), size);
            EXPECT_EQ(p.capacity(), runFor(size)) << size;
            // The free count drops by the data run alone: 4096 bytes of data with 255 extra bytes
            // still cost 4096, because the header block is not pool memory.
            EXPECT_EQ(pm->getFreeSize(), kTotal - runFor(size));
            EXPECT_EQ(p.getExtraSize(), keptExt);
            EXPECT_EQ(p.getExtraData() == NULL, keptExt == 0);
            const unsigned char* record = static_cast<const unsigned char*>(MemoryTest::recordOf(p));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 8, 0u) << ext;
            if (keptExt) {
                // The extra area starts the header block; the record follows it.
                EXPECT_GE(record, static_cast<unsigned char*>(p.getExtraData()) + keptExt);
                // Allows up to 11 bytes of padding after the extra area: with 3 extra bytes the
                // record starts between byte 3 and byte 14 of the header block.
                EXPECT_LT(record, static_cast<unsigned char*>(p.getExtraData()) + keptExt + 8 + 4);
                std::memset(p.getExtraData(), 0xEE, keptExt);
            }
            std::memset(p.getBuffer(), 0x11, p.capacity());
            EXPECT_EQ(p.size(), size);
        }
    }
    EXPECT_EQ(pm->getFreeSize(), kTotal);
}

TEST(PacketPoolData, SizeZeroHasNoDataButAnExtraArea)
{
    CPacketManager* pm = CPacketManager::instance();
    CPacket p(0, 16);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.getBuffer(), nullptr);
    EXPECT_EQ(p.capacity(), 0u);
    EXPECT_EQ(p.size(), 0u);
    EXPECT_NE(p.getExtraData(), nullptr);
    // Both the extra area and the record live outside the pool, so no page is used.
    EXPECT_EQ(pm->getFreeSize(), kTotal);
    unsigned char byte = 1;
    EXPECT_EQ(p.putBuffer(&byte, 1), 0u);
    CPacket none(0, 0);
    EXPECT_TRUE(none.valid());
    EXPECT_EQ(none.getExtraData(), nullptr);
}

TEST(PacketPoolData, TooLargeAndRefusedSizes)
{
    LogCapture capture;
    // One byte more than the pool, a size whose low 32 bits are zero, and one that wraps to a
    // small number when anything is added to it.
    for (size_t size : {kTotal + 1, size_t(1) << 32, SIZE_MAX}) {
        LogCapture::clear();
        EXPECT_FALSE(CPacket(size, 4).valid());
        EXPECT_NE(LogCapture::text().find(MemoryTest::format(
                      "info  PacketInternal::create(): 2 NO enough, need size(%zu) ext(4)\n", size)),
                  std::string::npos)
            << LogCapture::text();
    }
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
}

TEST(PacketPoolData, DumpSaysSystemPolicyWhileThePoolExists)
{
    LogCapture capture;
    CPacket p(3000, 0);
    CPacketManager::instance()->dumpNodes();
    EXPECT_EQ(LogCapture::text(), "info  CPacketManager dump: SYS Policy\n");
    // The 3000 bytes of p hold a run of 4096 while the dump runs.
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal - 4096);
    EXPECT_NE(CPacketManager::instance()->getPoolBuffer(), nullptr);
}

TEST(PacketPoolData, SubPacketOfAPoolPacket)
{
    CPacket huge(5000, 0);
    // Ends exactly at the last byte of the larger packet: 1000 + 4000 = 5000. It shares the
    // 8192-byte run, so the run comes back when both handles are gone.
    CPacket sub(huge, 1000, 4000, 32);
    ASSERT_TRUE(sub.valid());
    EXPECT_EQ(sub.getBuffer(), huge.getBuffer() + 1000);
    huge.reset();
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal - 8192) << "the larger packet stays";
    sub.reset();
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
}

} // namespace

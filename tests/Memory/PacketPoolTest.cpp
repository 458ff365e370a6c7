// Packets under the pool policy (policy 2) with the default geometry: whole
// blocks are pool runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;
using Olvex::Memory::kPacketRecordSize;
using MemoryTest::CountingOperator;
using MemoryTest::LogCapture;

namespace {

// Made before the engine exists, filled by a test: it outlives the exit
// handlers, which must then leave the pool in place (ASan would report the
// release below into a freed pool).
CPacket s_outlivesTheExitHandlers;

// Statics of one file are initialised in the order they are written, so the handle above exists
// before this line chooses the policy.
const bool s_configured = CountingOperator::configure(CPacketManager::policyPool);

// 2048 pages of 1024 bytes.
const size_t kTotal = 2097152;
const size_t kPage = 1024;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t alignUp4(size_t n) { return (n + 3) & ~size_t(3); }

/// The smallest run of 2^k pages holding n bytes.
size_t runFor(size_t n)
{
    size_t run = kPage;
    // A size equal to a run keeps that run: 1024 takes 1024, 1025 takes 2048.
    while (run < n)
        run *= 2;
    return run;
}

// Has to run before the other tests of this process: it expects a single allocation and an
// untouched pool. It also fills the handle that holds one page from then on, which is why later
// tests count from kTotal - kPage.
TEST(PacketPool, EngineAndGeometry)
{
    ASSERT_TRUE(s_configured);
    LogCapture capture;
    CPacketManager* pm = CPacketManager::instance();
    EXPECT_EQ(CountingOperator::mallocs(), 1) << "the raw block is the operator's only allocation";
    // The spare page leaves room to move the pool's base up to a page boundary wherever the raw
    // block starts: 2049 * 1024 = 2098176 bytes are requested for 2097152 usable ones.
    EXPECT_EQ(CountingOperator::lastSize(), (2048 + 1) * kPage);
    ASSERT_NE(pm->getPoolBuffer(), nullptr);
    EXPECT_EQ(pm->getBufferSize(), kTotal);
    EXPECT_EQ(pm->getFreeSize(), kTotal);
    Olvex::Memory::CBuddyPool& pool = PacketManagerInternal::instance()->pool();
    EXPECT_EQ(pool.pageCount(), 2048u);
    // Runs of 1, 2, 4 and so on up to 2048 pages; 2048 is 2^11, which makes 12 orders.
    EXPECT_EQ(pool.orderCount(), 12u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.base()) % kPage, 0u);
    EXPECT_GE(pool.base(), pm->getPoolBuffer());
    EXPECT_LT(pool.base(), pm->getPoolBuffer() + kPage);

    // The temporary handle goes at the end of the statement, but the static one shares its record,
    // so the page stays taken.
    s_outlivesTheExitHandlers = CPacket(100, 16);
    EXPECT_EQ(pm->getFreeSize(), kTotal - kPage);
}

TEST(PacketPool, CapacityTable)
{
    CPacketManager* pm = CPacketManager::instance();
    // The size 1024 - kPacketRecordSize fills one page exactly when there is no extra area; with 5
    // extra bytes it already needs two pages.
    const size_t sizes[] = {0, 1, 10, 100, 1024 - kPacketRecordSize, 1024, 2000, 4096, 65536, 1000000};
    const size_t extras[] = {0, 5, 128, 255, 4000};
    for (size_t size : sizes) {
        for (size_t ext : extras) {
            const size_t keptExt = ext > 255 ? 255 : ext;
            // What the run holds besides data: the extra area and the record, rounded up to 4
            // bytes.
            const size_t header = alignUp4(keptExt + kPacketRecordSize);
            const size_t run = runFor(alignUp4(size) + header);
            const size_t freeBefore = pm->getFreeSize();
            CPacket p(size, ext);
            ASSERT_TRUE(p.valid()) << size << "/" << ext;
            EXPECT_EQ(pm->getFreeSize(), freeBefore - run) << size << "/" << ext;
            EXPECT_EQ(p.size(), size);
            // The data gets the whole rest of the run, not just the rounded size. For size 1024
            // without an extra area, data and record do not fit one page, so the run is 2048 and
            // the capacity is 2048 - kPacketRecordSize.
            EXPECT_EQ(p.capacity(), run - header) << size << "/" << ext;
            EXPECT_GE(p.capacity(), size);
            EXPECT_EQ(p.getExtraSize(), keptExt);
            unsigned char* data = p.getBuffer();
            // Compared with the base's own remainder and not with 0, because the base is checked
            // for page alignment only; a 4096-byte run starts a multiple of 4096 bytes from the
            // base, whatever address that is.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % run, reinterpret_cast<uintptr_t>(PacketManagerInternal::instance()->pool().base()) % run)
                << "a run is aligned to its size within the pool";
            if (keptExt) {
                EXPECT_EQ(p.getExtraData(), data + p.capacity());
            }
            const unsigned char* record = static_cast<const unsigned char*>(MemoryTest::recordOf(p));
            // Rounding leaves its padding between the extra area and the record: 5 extra bytes
            // make the header kPacketRecordSize + 8, so 3 unused bytes lie in front of the record.
            EXPECT_EQ(record, data + run - kPacketRecordSize) << "the record is the run's last bytes";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 8, 0u);
            std::memset(data, 0x5A, p.capacity());
            if (keptExt)
                std::memset(p.getExtraData(), 0xA5, keptExt);
            // The size is read back after both fills, which would have overwritten it if the areas
            // overlapped the record.
            EXPECT_EQ(p.size(), size);
        }
    }
    EXPECT_EQ(pm->getFreeSize(), kTotal - kPage) << "every run came back (one outlives the tests)";
}

TEST(PacketPool, ExhaustionAndRecovery)
{
    LogCapture capture;
    CPacketManager* pm = CPacketManager::instance();
    std::vector<CPacket> packets;
    // The largest data size that still fits one page together with its record.
    const size_t onePage = 1024 - kPacketRecordSize;
    for (;;) {
        CPacket p(onePage, 0);
        // The loop stops at the first refusal, so the log below holds the lines of exactly one
        // failed creation.
        if (!p.valid())
            break;
        // The vector's copy of the handle keeps the run taken after p goes out of scope.
        packets.push_back(p);
    }
    // One of the 2048 pages belongs to s_outlivesTheExitHandlers.
    EXPECT_EQ(packets.size(), 2047u);
    EXPECT_EQ(pm->getFreeSize(), 0u);
    EXPECT_EQ(LogCapture::text(),
              MemoryTest::format("info  CPacket No Free Space\ninfo  PacketInternal::create(): NO enough, need size(%zu) ext(0)\n",
                                 onePage));
    packets.clear();
    EXPECT_EQ(pm->getFreeSize(), kTotal - kPage);
    // Larger than the pool; and sizes that must not wrap.
    for (size_t size : {kTotal, SIZE_MAX, SIZE_MAX - 8, size_t(1) << 41}) {
        // kTotal leaves no room for the record even in an empty pool; sizes near SIZE_MAX would
        // wrap once the header is added; 2^41 has zero low 32 bits and would look like size 0 if
        // cut.
        LogCapture::clear();
        EXPECT_FALSE(CPacket(size, 0).valid());
        EXPECT_NE(LogCapture::text().find(MemoryTest::format("NO enough, need size(%zu) ext(0)\n", size)), std::string::npos);
    }
    EXPECT_EQ(pm->getFreeSize(), kTotal - kPage);
}

TEST(PacketPool, ManagerFunctionsUseThePool)
{
    CPacketManager* pm = CPacketManager::instance();
    const size_t freeBefore = pm->getFreeSize();
    unsigned char* a = static_cast<unsigned char*>(pm->malloc(3000));
    unsigned char* b = static_cast<unsigned char*>(pm->malloc(10));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // 3000 bytes take a run of four pages and 10 bytes take one page.
    EXPECT_EQ(pm->getFreeSize(), freeBefore - 4096 - 1024);
    long copies = CountingOperator::copies();
    std::memset(b, 7, 10);
    EXPECT_EQ(pm->memcpy(a, b, 10), a);
    EXPECT_EQ(CountingOperator::copies(), copies + 1) << "both in the pool: the operator's memcpy";
    unsigned char outside[10];
    // The destination is on the stack, so one side outside the pool is enough to bypass the
    // operator.
    EXPECT_EQ(pm->memcpy(outside, a, 10), outside);
    EXPECT_EQ(CountingOperator::copies(), copies + 1) << "outside the pool: the runtime's memcpy";
    EXPECT_EQ(outside[9], 7);
    pm->free(a);
    pm->free(b);
    // Freeing null is accepted and leaves the free count alone.
    pm->free(NULL);
    EXPECT_EQ(pm->getFreeSize(), freeBefore);
    EXPECT_EQ(pm->malloc(0), nullptr);
}

TEST(PacketPool, DumpNodes)
{
    LogCapture capture;
    CPacketManager::instance()->dumpNodes();
    std::string text = LogCapture::text();
    EXPECT_EQ(text.rfind("info  CPacketManager: dump FreeList\ninfo  BufferList id:0, order(1) head(", 0), 0u) << text;
    // The lists run from id 0 for single pages to id 11 for the whole pool, with the order one
    // above the id.
    EXPECT_NE(text.find("BufferList id:11, order(12) head("), std::string::npos);
}

// A second config must change nothing: neither the system policy nor the 4096-byte pool asked for
// here takes effect, and the call leaves a warning in the log.
TEST(PacketPool, LateConfigIsRefused)
{
    LogCapture capture;
    CPacketManager::PoolParameter param;
    param.totalSize = 4096;
    CPacketManager::config(CPacketManager::policySystem, NULL, &param);
    std::string text = LogCapture::text();
    EXPECT_NE(text.find("PacketManagerInternal::config() failured: Packet Manager has been configured!\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("warn  [Src/Memory/Packet:327] tid:", 0), 0u) << text;
    EXPECT_EQ(PacketManagerInternal::getPolicy(), CPacketManager::policyPool);
    EXPECT_EQ(CPacketManager::instance()->getBufferSize(), kTotal);
}

// The release makes the pool unusable for the rest of the process, so it happens in a child. With
// a live packet the call frees nothing and the pool keeps serving; once the packets are gone, it
// returns the raw block once, and later creations fail.
TEST(PacketPool, ExitHandlerKeepsAPoolInUse)
{
    // This style starts the test program again and runs just this test in the child, so the child
    // builds its own pool and the static handle there is still empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MemoryTest::ChildChecks c;
            PacketManagerInternal* engine = PacketManagerInternal::instance();
            CPacketManager* pm = CPacketManager::instance();
            {
                CPacket live(100, 0);
                long frees = CountingOperator::frees();
                engine->releasePoolAtExit();
                CHILD_CHECK(c, CountingOperator::frees() == frees);
                CHILD_CHECK(c, pm->getPoolBuffer() != NULL);
                std::memset(live.getBuffer(), 1, live.capacity());
                CPacket another(100, 0);
                CHILD_CHECK(c, another.valid());
            }
            s_outlivesTheExitHandlers.reset();
            long frees = CountingOperator::frees();
            engine->releasePoolAtExit();
            CHILD_CHECK(c, CountingOperator::frees() == frees + 1);
            CHILD_CHECK(c, pm->getPoolBuffer() == NULL);
            CHILD_CHECK(c, pm->getFreeSize() == 0);
            CHILD_CHECK(c, !CPacket(10, 0).valid());
            engine->releasePoolAtExit(); // nothing left to give back
            CHILD_CHECK(c, CountingOperator::frees() == frees + 1);
            c.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// Configuration of the packet manager. Configuration is once per process, so
// every scenario runs in a fresh child process (the threadsafe death-test
// style re-executes this program for the one test), and the parent never
// touches packet memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Memory/BuddyPool.h"
#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using Olvex::Memory::BufferNode;
using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;
using MemoryTest::ChildChecks;
using MemoryTest::CountingOperator;
using MemoryTest::LogCapture;

namespace {

typedef CPacketManager::Policy Policy;

struct PacketManagerConfig : ::testing::Test {
    PacketManagerConfig() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define IN_CHILD(...) EXPECT_EXIT({ ChildChecks c; __VA_ARGS__; c.finish(); }, ::testing::ExitedWithCode(0), "")

TEST_F(PacketManagerConfig, WithoutConfigTheSystemPolicy)
{
    IN_CHILD({
        LogCapture capture;
        CPacketManager* pm = CPacketManager::instance();
        CHILD_CHECK(c, LogCapture::text() == "info  CPacketManager: System Policy\n");
        CHILD_CHECK(c, pm == CPacketManager::instance());
        CHILD_CHECK(c, pm->getBufferSize() == 0);
        CHILD_CHECK(c, pm->getFreeSize() == 0);
        CHILD_CHECK(c, pm->getPoolBuffer() == NULL);
        LogCapture::clear();
        pm->dumpNodes();
        CHILD_CHECK(c, LogCapture::text() == "info  CPacketManager dump: SYS Policy\n");
        CHILD_CHECK(c, PacketManagerInternal::instance()->alignment() == 4);
    });
}

TEST_F(PacketManagerConfig, PoolWithTheDefaultGeometry)
{
    IN_CHILD({
        CPacketManager::config(CPacketManager::policyPool, NULL, NULL);
        LogCapture capture;
        CPacketManager* pm = CPacketManager::instance();
        Olvex::Memory::CBuddyPool& pool = PacketManagerInternal::instance()->pool();
        std::string expected =
            MemoryTest::format("info  CPacketManager: malloc total(%zu) pagesize(%zu)blockCount (%d) "
                               "ManagermentSize(%zu)\n",
                               size_t(2097152), size_t(1024), 2048, (2048 + 12) * sizeof(BufferNode)) +
            MemoryTest::format("info                  AddrRange(%p-%p)\n", static_cast<void*>(pool.base()),
                               static_cast<void*>(pool.base() + 2097152));
        CHILD_CHECK(c, LogCapture::text() == expected);
        CHILD_CHECK(c, pool.pageCount() == 2048 && pool.orderCount() == 12 && pool.pageShift() == 10);
        CHILD_CHECK(c, pm->getBufferSize() == 2097152);
        CHILD_CHECK(c, pm->getFreeSize() == 2097152);
        CHILD_CHECK(c, pm->getPoolBuffer() != NULL);
    });
}

TEST_F(PacketManagerConfig, PolicyZeroKeepsThePolicyAndInstallsTheOperator)
{
    IN_CHILD({
        CPacketManager::MemoryOperator op = CountingOperator::make();
        CPacketManager::config(static_cast<Policy>(0), &op, NULL);
        CPacket p(10, 0);
        CHILD_CHECK(c, PacketManagerInternal::getPolicy() == CPacketManager::policySystem);
        CHILD_CHECK(c, CountingOperator::mallocs() == 1);
        p.reset();
        CHILD_CHECK(c, CountingOperator::frees() == 1);
    });
}

TEST_F(PacketManagerConfig, PolicySevenKeepsThePolicyAndInstallsTheParameters)
{
    IN_CHILD({
        CPacketManager::config(CPacketManager::policyPool, NULL, NULL);
        CPacketManager::PoolParameter param;
        param.totalSize = 1048576;
        param.chunkSize = 2048;
        param.alignSize = 8;
        CPacketManager::config(static_cast<Policy>(7), NULL, &param);
        CPacketManager* pm = CPacketManager::instance();
        CHILD_CHECK(c, PacketManagerInternal::getPolicy() == CPacketManager::policyPool);
        CHILD_CHECK(c, pm->getBufferSize() == 1048576);
        CHILD_CHECK(c, PacketManagerInternal::instance()->pool().pageCount() == 512);
        CHILD_CHECK(c, PacketManagerInternal::instance()->alignment() == 8);
    });
}

TEST_F(PacketManagerConfig, LaterCallsOverrideEarlierOnes)
{
    IN_CHILD({
        CPacketManager::config(CPacketManager::policyPool, NULL, NULL);
        CPacketManager::config(CPacketManager::policyDisabled, NULL, NULL);
        CPacketManager::config(CPacketManager::policyPoolData, NULL, NULL);
        CHILD_CHECK(c, CPacketManager::instance()->getBufferSize() == 2097152);
        CHILD_CHECK(c, PacketManagerInternal::getPolicy() == CPacketManager::policyPoolData);
    });
}

TEST_F(PacketManagerConfig, LateConfigLogsAWarningAndChangesNothing)
{
    IN_CHILD({
        CPacketManager::instance();
        LogCapture capture;
        CPacketManager::MemoryOperator op = CountingOperator::make();
        CPacketManager::PoolParameter param;
        CPacketManager::config(CPacketManager::policyPool, &op, &param);
        std::string text = LogCapture::text();
        CHILD_CHECK(c, text.rfind("warn  [Src/Memory/Packet:327] tid:", 0) == 0);
        CHILD_CHECK(c, text.find(", PacketManagerInternal::config() failured: Packet Manager has been configured!\n") !=
                           std::string::npos);
        CHILD_CHECK(c, PacketManagerInternal::getPolicy() == CPacketManager::policySystem);
        CPacket p(10, 0);
        CHILD_CHECK(c, CountingOperator::mallocs() == 0);
    });
}

TEST_F(PacketManagerConfig, ConstructingAPacketClosesConfiguration)
{
    IN_CHILD({
        CPacket invalid; // the default constructor touches nothing
        CPacketManager::config(CPacketManager::policyPool, NULL, NULL);
        CPacket p(10, 0);
        LogCapture capture;
        CPacketManager::config(CPacketManager::policySystem, NULL, NULL);
        CHILD_CHECK(c, LogCapture::text().find("has been configured!") != std::string::npos);
        CHILD_CHECK(c, PacketManagerInternal::getPolicy() == CPacketManager::policyPool);
    });
}

TEST_F(PacketManagerConfig, AlignmentIsTheLargestPowerOfTwoNotAbove)
{
    struct { size_t alignSize; size_t alignment; } table[] = {{4, 4}, {6, 4}, {7, 4}, {8, 8}, {1000, 512}, {4096, 4096}};
    for (const auto& row : table) {
        IN_CHILD({
            CPacketManager::PoolParameter param;
            param.alignSize = row.alignSize;
            CPacketManager::config(CPacketManager::policySystem, NULL, &param);
            CPacket p(1, 0);
            CHILD_CHECK(c, PacketManagerInternal::instance()->alignment() == row.alignment);
            CHILD_CHECK(c, p.capacity() == row.alignment);
            // The record stays aligned whatever the alignment.
            CHILD_CHECK(c, reinterpret_cast<uintptr_t>(MemoryTest::recordOf(p)) % 8 == 0);
        });
    }
}

TEST_F(PacketManagerConfig, ChunkSizeNotAPowerOfTwoPagesByTheLowerPower)
{
    IN_CHILD({
        CPacketManager::PoolParameter param;
        param.totalSize = 1536 * 10;
        param.chunkSize = 1536;
        CPacketManager::config(CPacketManager::policyPool, NULL, &param);
        CPacketManager* pm = CPacketManager::instance();
        Olvex::Memory::CBuddyPool& pool = PacketManagerInternal::instance()->pool();
        CHILD_CHECK(c, pool.pageCount() == 10 && pool.pageShift() == 10);
        CHILD_CHECK(c, pm->getBufferSize() == 15360);
        CHILD_CHECK(c, pm->getFreeSize() == 10240);
        CPacket p(100, 0);
        CHILD_CHECK(c, p.valid() && p.capacity() == 1024 - Olvex::Memory::kPacketRecordSize);
        std::memset(p.getBuffer(), 3, p.capacity());
    });
}

// 15360 bytes in chunks of 1536 page by 1024: ten pages cover the first
// 10240 bytes, and the pool's area runs on to base + 15360. A copy whose two
// start addresses lie in that area is the operator's, whatever part of it
// they are in; one that starts outside it is the runtime's.
void checkCopiesOverAnAreaLargerThanItsPages(ChildChecks& c)
{
    CPacketManager::MemoryOperator op = CountingOperator::make();
    CPacketManager::PoolParameter param;
    param.totalSize = 1536 * 10;
    param.chunkSize = 1536;
    CPacketManager::config(CPacketManager::policyPool, &op, &param);
    CPacketManager* pm = CPacketManager::instance();
    unsigned char* base = PacketManagerInternal::instance()->pool().base();
    CHILD_CHECK(c, PacketManagerInternal::instance()->pool().pageCount() == 10);
    CHILD_CHECK(c, base != NULL && base >= pm->getPoolBuffer() && base + 15360 < pm->getPoolBuffer() + 11 * 1536);
    unsigned char outside[16];
    std::memset(outside, 0, sizeof outside);
    struct Case {
        unsigned char* dst;
        const unsigned char* src;
        size_t n;
        bool byTheOperator;
    } cases[] = {
        {base, base + 64, 16, true},
        {base + 10240, base, 16, true},         // the first byte past the pages
        {base + 12000, base + 14000, 16, true}, // both in the last part
        {base + 15344, base + 10240, 16, true}, // up to the area's last byte
        {base + 15359, base + 15000, 1, true},  // only the start addresses are tested
        {base + 15360, base, 1, false},         // the first byte past the area
        {base, base + 15360, 1, false},         // (both still in the raw block)
        {outside, base + 12000, 16, false},
        {base + 12000, outside, 16, false},
    };
    for (const Case& row : cases) {
        const long copies = CountingOperator::copies();
        CHILD_CHECK(c, pm->memcpy(row.dst, row.src, row.n) == row.dst);
        const long expected = copies + (row.byTheOperator ? 1 : 0);
        if (CountingOperator::copies() != expected)
            std::fprintf(stderr, "copy to base%+td from base%+td\n", row.dst - base, row.src - base);
        CHILD_CHECK(c, CountingOperator::copies() == expected);
    }
}

TEST_F(PacketManagerConfig, CopiesAnywhereInThePoolAreaGoThroughTheMemoryOperator)
{
    IN_CHILD(checkCopiesOverAnAreaLargerThanItsPages(c));
}

TEST_F(PacketManagerConfig, ZeroTotalSizeGivesAnEmptyPool)
{
    IN_CHILD({
        CPacketManager::PoolParameter param;
        param.totalSize = 0;
        CPacketManager::config(CPacketManager::policyPool, NULL, &param);
        CPacket p(1, 0);
        CHILD_CHECK(c, !p.valid());
        CHILD_CHECK(c, CPacketManager::instance()->getFreeSize() == 0);
    });
}

// At exit the pool goes back to the memory operator, but only when every
// page is free: a packet alive at exit keeps it.
void* s_rawBlock = NULL;
void* rawMalloc(size_t n)
{
    void* p = std::malloc(n);
    if (s_rawBlock == NULL)
        s_rawBlock = p;
    return p;
}
void rawFree(void* p)
{
    if (p != NULL && p == s_rawBlock)
        std::fprintf(stderr, "raw pool block returned\n");
    std::free(p);
}
void configureRawReporter()
{
    CPacketManager::MemoryOperator op = CountingOperator::make();
    op.malloc = Olvex::Sorvo::TFunction1<void*, size_t>(&rawMalloc);
    op.free = Olvex::Sorvo::TFunction1<void, void*>(&rawFree);
    CPacketManager::config(CPacketManager::policyPool, &op, NULL);
}

TEST_F(PacketManagerConfig, ExitReturnsAnUnusedPool)
{
    EXPECT_EXIT(
        {
            configureRawReporter();
            CPacket p(5000, 10);
            p.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("raw pool block returned"));
}

TEST_F(PacketManagerConfig, ExitKeepsAPoolInUse)
{
    EXPECT_EXIT(
        {
            configureRawReporter();
            static CPacket* alive = new CPacket(5000, 10); // lives past the exit handlers
            std::memset(alive->getBuffer(), 1, alive->size());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("raw pool block returned")));
}

// Broken preconditions end the process through the assertion routine.
struct BrokenConfig : PacketManagerConfig {
    static void withParam(size_t total, size_t chunk, size_t align)
    {
        CPacketManager::PoolParameter param;
        param.totalSize = total;
        param.chunkSize = chunk;
        param.alignSize = align;
        CPacketManager::config(CPacketManager::policyPool, NULL, &param);
    }
};

TEST_F(BrokenConfig, PoolParameters)
{
    const char* chunkRule = "assertion \\(param->chunkSize >= 1024 && param->chunkSize > 0 && param->totalSize % "
                            "param->chunkSize == 0\\) failed in .*PacketManagerInternal::config.*: "
                            "Src/Memory/Packet\\(338\\)";
    EXPECT_DEATH(withParam(2097152, 512, 4), chunkRule);
    EXPECT_DEATH(withParam(1536, 1024, 4), chunkRule);
    EXPECT_DEATH(withParam(2097152, 0, 4), chunkRule);
    EXPECT_DEATH(withParam(2097152, 1024, 3), "assertion \\(param->alignSize >= 4\\) failed in .*Src/Memory/Packet\\(339\\)");
    // Sizes inside the pool are 32-bit quantities.
    const char* sizeRule = "assertion \\(param->totalSize < 0x80000000u && param->chunkSize < 0x80000000u\\) failed in "
                           ".*Src/Memory/Packet\\(340\\)";
    EXPECT_DEATH(withParam(size_t(1) << 31, 1024, 4), sizeRule);
    EXPECT_DEATH(withParam(size_t(1) << 33, 1024, 4), sizeRule);
    EXPECT_DEATH(withParam(0, size_t(1) << 32, 4), sizeRule);
    EXPECT_DEATH(withParam(2097152, 1024, size_t(1) << 31),
                 "assertion \\(param->alignSize < 0x80000000u\\) failed in .*Src/Memory/Packet\\(341\\)");
}

TEST_F(BrokenConfig, IncompleteMemoryOperator)
{
    const char* rule = "assertion \\(!memop->malloc.empty\\(\\) && !memop->free.empty\\(\\) && "
                       "!memop->memcpy.empty\\(\\)\\) failed in .*Src/Memory/Packet\\(345\\)";
    EXPECT_DEATH(
        {
            CPacketManager::MemoryOperator op = CountingOperator::make();
            op.free = (Olvex::Sorvo::TFunction1<void, void*>());
            CPacketManager::config(CPacketManager::policySystem, &op, NULL);
        },
        rule);
    EXPECT_DEATH(
        {
            CPacketManager::MemoryOperator op;
            CPacketManager::config(CPacketManager::policySystem, &op, NULL);
        },
        rule);
}

TEST_F(BrokenConfig, PoolBlockRefusedByTheOperator)
{
    // The standard assertion, on in every build type.
    EXPECT_DEATH(
        {
            CountingOperator::refuse() = true;
            CPacketManager::MemoryOperator op = CountingOperator::make();
            CPacketManager::config(CPacketManager::policyPool, &op, NULL);
            CPacketManager::instance();
        },
        "Src/Memory/Packet:203: .*Assertion `NULL != m_pOriginBuffer' failed");
}

} // namespace

// The buddy page pool on its own: against a model over random allocations
// and releases, the default-geometry walk, the small pools, the free-list
// dump, and broken releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <unistd.h>

#include "BuddyPoolCheck.h"
#include "Memory/BuddyPool.h"
#include "MemoryTestSupport.h"

using Olvex::Memory::BufferNode;
using Olvex::Memory::CBuddyPool;
using Olvex::Memory::highestBit;
using namespace BuddyTest;

namespace {

class BuddyPoolModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BuddyPoolModel, RandomAllocationsAndReleasesKeepEveryInvariant)
{
    const uint32_t n = GetParam();
    const uint32_t shift = 6; // 64-byte pages keep the patterns cheap
    const size_t page = size_t(1) << shift;
    Pages mem(n, shift);
    CBuddyPool pool;
    pool.build(mem.base, n, shift);
    const uint32_t m = pool.orderCount();
    ASSERT_EQ(m, highestBit(n) + 1);

    std::map<uint32_t, uint32_t> live; // first page -> order
    std::map<uint32_t, uint32_t> tags;
    std::mt19937 rng(12345 + n);
    uint32_t livePages = 0;
    uint32_t nextTag = 1;
    const int steps = n >= 2047 ? 1500 : 600;
    for (int step = 0; step < steps; ++step) {
        std::set<FreeRun> before = checkPool(pool, live);
        ASSERT_EQ(before, expectedFreeRuns(n, live)) << "step " << step;
        ASSERT_EQ(pool.freeSize(), size_t(n - livePages) * page);
        if (::testing::Test::HasFailure())
            return;

        bool doAlloc = live.empty() || (rng() % 100) < (livePages * 2 < n ? 65u : 40u);
        if (doAlloc) {
            // Mostly small requests; sometimes 0 bytes or more than the pool.
            uint32_t k = std::min<uint32_t>(m, rng() % 3 == 0 ? rng() % (m + 1) : rng() % 3);
            size_t lo = k == 0 ? 1 : (page << (k - 1)) + 1;
            size_t hi = page << k;
            size_t request = lo + rng() % (hi - lo + 1);
            if (rng() % 50 == 0)
                request = 0;
            size_t size = request;
            void* p = pool.allocate(&size);
            // Model: a run of order k exists at or above k.
            bool possible = request != 0 && k < m;
            uint32_t smallest = UINT32_MAX;
            for (const FreeRun& r : before)
                if (r.order >= k && r.order < smallest)
                    smallest = r.order;
            possible = possible && smallest != UINT32_MAX;
            if (!possible) {
                ASSERT_EQ(p, nullptr) << "step " << step << " request " << request;
                ASSERT_EQ(size, request) << "a failed request keeps its size";
                continue;
            }
            ASSERT_NE(p, nullptr) << "step " << step << " request " << request;
            ASSERT_EQ(size, page << k);
            size_t offset = static_cast<unsigned char*>(p) - pool.base();
            ASSERT_EQ(offset % page, 0u);
            uint32_t index = static_cast<uint32_t>(offset >> shift);
            // Taken from the top of a smallest free run that fits.
            bool fromSmallest = false;
            for (const FreeRun& r : before)
                if (r.order == smallest && index + (1u << k) == r.index + (1u << r.order))
                    fromSmallest = true;
            ASSERT_TRUE(fromSmallest) << "step " << step << " got page " << index;
            live[index] = k;
            tags[index] = nextTag;
            fillPattern(static_cast<unsigned char*>(p), size, nextTag++);
            livePages += 1u << k;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            unsigned char* p = pool.base() + (size_t(it->first) << shift);
            ASSERT_TRUE(checkPattern(p, page << it->second, tags[it->first]))
                << "run at page " << it->first << " was overwritten";
            pool.release(p);
            livePages -= 1u << it->second;
            tags.erase(it->first);
            live.erase(it);
        }
    }
    // Give everything back: the pool returns to its first shape.
    for (const auto& run : live)
        pool.release(pool.base() + (size_t(run.first) << shift));
    live.clear();
    EXPECT_EQ(checkPool(pool, live), expectedFreeRuns(n, live));
    EXPECT_TRUE(pool.allFree());
    EXPECT_EQ(pool.freeSize(), size_t(n) * page);
}

INSTANTIATE_TEST_SUITE_P(PageCounts, BuddyPoolModel, ::testing::Values(1u, 2u, 3u, 5u, 7u, 13u, 100u, 2047u, 2048u));

/// The pool's algorithm written out plainly, splitting and merging at once on
/// every call: the oracle for the exact lists (their order included) and the
/// exact runs handed out.
struct ReferencePool {
    explicit ReferencePool(uint32_t pages) : n(pages), m(highestBit(pages) + 1), order(pages, 0), lists(m)
    {
        uint32_t j = 0;
        for (uint32_t k = m; k-- > 0;)
            if (n & (1u << k)) {
                lists[k].push_back(j);
                order[j] = int32_t(k + 1);
                j += 1u << k;
            }
    }
    /// The first page of the run handed out, or -1.
    int64_t allocate(uint32_t k)
    {
        uint32_t j = k;
        while (j < m && lists[j].empty())
            ++j;
        if (j >= m)
            return -1;
        uint32_t index = lists[j].front();
        lists[j].erase(lists[j].begin());
        order[index] = 0;
        while (j > k) {
            --j;
            lists[j].insert(lists[j].begin(), index);
            order[index] = int32_t(j + 1);
            index += 1u << j;
        }
        order[index] = -int32_t(k + 1);
        freePages -= 1u << k;
        return index;
    }
    /// A run that merges into its lower buddy leaves its negative order on
    /// its first page.
    void release(uint32_t index)
    {
        uint32_t o = uint32_t(-order[index]);
        freePages += 1u << (o - 1);
        while (o < m) {
            uint32_t b = index ^ (1u << (o - 1));
            if (b >= n || order[b] != int32_t(o))
                break;
            lists[o - 1].erase(std::find(lists[o - 1].begin(), lists[o - 1].end(), b));
            order[b] = 0;
            index &= ~(1u << (o - 1));
            ++o;
        }
        lists[o - 1].insert(lists[o - 1].begin(), index);
        order[index] = int32_t(o);
    }
    uint32_t n;
    uint32_t m;
    std::vector<int32_t> order;
    std::vector<std::vector<uint32_t>> lists; ///< front first
    uint32_t freePages = n;
};

std::vector<uint32_t> listedIds(CBuddyPool& pool, uint32_t k)
{
    std::vector<uint32_t> ids;
    const BufferNode* head = pool.listHead(k);
    for (const BufferNode* node = head->next; node != head && ids.size() <= pool.pageCount(); node = node->next)
        ids.push_back(node->id);
    return ids;
}

class BuddyPoolOracle : public ::testing::TestWithParam<uint32_t> {};

// Most releases give back the run handed out last, often right after its
// allocation, requests of every order split runs of every size, and the lists
// are looked at only now and then: whatever the pool keeps unlinked or
// unmerged between two looks, what it hands out, its free size, its lists and
// the orders its nodes show must be those of splitting and merging at once.
// (A page that the reference clears may still show the negative order that a
// merged run left there, where the pool never linked the half it lies in.)
TEST_P(BuddyPoolOracle, RunsAndListsMatchAnImmediateSplitAndMerge)
{
    const uint32_t n = GetParam();
    const uint32_t shift = 6;
    Pages mem(n, shift);
    CBuddyPool pool;
    pool.build(mem.base, n, shift);
    ReferencePool ref(n);
    const uint32_t m = ref.m;
    std::vector<uint32_t> live; // first pages, in order of allocation
    std::mt19937 rng(777 + n);
    for (int step = 0; step < 6000; ++step) {
        const uint32_t pick = rng() % 100;
        if (live.empty() || pick < 45) {
            const uint32_t k = rng() % 4 == 0 ? rng() % m : rng() % std::min<uint32_t>(m, 3);
            size_t size = (size_t(1) << (k + shift)) - rng() % (size_t(1) << (k + shift - 1));
            void* p = pool.allocate(&size);
            const int64_t expected = ref.allocate(k);
            if (expected < 0) {
                ASSERT_EQ(p, nullptr) << "step " << step;
            } else {
                ASSERT_EQ(p, mem.base + (size_t(expected) << shift)) << "step " << step << " order " << k;
                ASSERT_EQ(size, size_t(1) << (k + shift));
                live.push_back(uint32_t(expected));
            }
        } else {
            // Mostly the latest run (often right after its allocation), else any.
            const size_t at = pick < 85 ? live.size() - 1 : rng() % live.size();
            const uint32_t index = live[at];
            live.erase(live.begin() + long(at));
            pool.release(mem.base + (size_t(index) << shift));
            ref.release(index);
        }
        ASSERT_EQ(pool.freeSize(), size_t(ref.freePages) << shift) << "step " << step;
        if (rng() % 9 == 0) {
            CBuddyPool::Inspection look(pool);
            for (uint32_t k = 0; k < m; ++k)
                ASSERT_EQ(listedIds(pool, k), ref.lists[k]) << "list " << k << " at step " << step;
            for (uint32_t i = 0; i < n; ++i) {
                if (ref.order[i] != 0) {
                    ASSERT_EQ(pool.node(i)->order, ref.order[i]) << "page " << i << " at step " << step;
                } else {
                    ASSERT_LE(pool.node(i)->order, 0) << "page " << i << " at step " << step;
                }
            }
        }
    }
    for (uint32_t index : live) {
        pool.release(mem.base + (size_t(index) << shift));
        ref.release(index);
    }
    for (uint32_t k = 0; k < m; ++k)
        EXPECT_EQ(listedIds(pool, k), ref.lists[k]) << "list " << k;
    EXPECT_TRUE(pool.allFree());
}

INSTANTIATE_TEST_SUITE_P(PageCounts, BuddyPoolOracle, ::testing::Values(1u, 3u, 13u, 100u, 2048u, 3000u));

struct DefaultPool : ::testing::Test {
    DefaultPool() : mem(2048, 10) { pool.build(mem.base, 2048, 10); }
    uint32_t indexOf(void* p) { return uint32_t((static_cast<unsigned char*>(p) - pool.base()) >> 10); }
    bool listHolds(uint32_t k, uint32_t index)
    {
        const BufferNode* head = pool.listHead(k);
        for (const BufferNode* n = head->next; n != head; n = n->next)
            if (n->id == index)
                return true;
        return false;
    }
    size_t listLength(uint32_t k)
    {
        size_t count = 0;
        const BufferNode* head = pool.listHead(k);
        for (const BufferNode* n = head->next; n != head; n = n->next)
            ++count;
        return count;
    }
    Pages mem;
    CBuddyPool pool;
};

TEST_F(DefaultPool, WalkOfTheDefaultGeometry)
{
    ASSERT_EQ(pool.pageCount(), 2048u);
    ASSERT_EQ(pool.orderCount(), 12u);
    EXPECT_TRUE(listHolds(11, 0));
    for (uint32_t k = 0; k < 11; ++k)
        EXPECT_EQ(listLength(k), 0u) << k;
    EXPECT_EQ(pool.freeSize(), 2097152u);

    // The first one-page request splits the big run: the lower halves go to
    // lists 10 down to 0, and the top page is handed out.
    size_t size = 1000;
    void* first = pool.allocate(&size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(indexOf(first), 2047u);
    uint32_t start = 0;
    for (uint32_t k = 11; k-- > 0;) {
        EXPECT_TRUE(listHolds(k, start)) << "list " << k << " page " << start;
        EXPECT_EQ(listLength(k), 1u);
        start += 1u << k;
    }
    EXPECT_EQ(listLength(11), 0u);
    EXPECT_EQ(pool.freeSize(), 2096128u);

    // The second takes page 2046 from list 0 without a split.
    size = 1024;
    void* second = pool.allocate(&size);
    EXPECT_EQ(indexOf(second), 2046u);
    EXPECT_EQ(listLength(0), 0u);
    pool.release(second);

    // Releasing 2047 merges all the way back to one run of 2048 pages.
    pool.release(first);
    EXPECT_TRUE(listHolds(11, 0));
    for (uint32_t k = 0; k < 11; ++k)
        EXPECT_EQ(listLength(k), 0u) << k;
    EXPECT_EQ(pool.freeSize(), 2097152u);

    struct { size_t request; size_t granted; } table[] = {
        {1, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096}, {4096, 4096},
        {4097, 8192}, {1048577, 2097152}, {2097152, 2097152},
    };
    for (const auto& row : table) {
        size_t s = row.request;
        void* p = pool.allocate(&s);
        ASSERT_NE(p, nullptr) << row.request;
        EXPECT_EQ(s, row.granted) << row.request;
        EXPECT_EQ(indexOf(p) % (row.granted / 1024), 0u);
        pool.release(p);
    }
    EXPECT_EQ(pool.freeSize(), 2097152u);
}

TEST_F(DefaultPool, RequestsWithoutARunFailAndSayNoFreeSpace)
{
    MemoryTest::LogCapture capture;
    // 0 bytes wraps to the largest request; above the pool there is no run;
    // 2^41 + 1 must not fold into a small order in 32-bit arithmetic.
    const size_t requests[] = {0, 2097153, (size_t(1) << 41) + 1, (size_t(1) << 42) + 1024, SIZE_MAX};
    for (size_t request : requests) {
        MemoryTest::LogCapture::clear();
        size_t size = request;
        EXPECT_EQ(pool.allocate(&size), nullptr) << request;
        EXPECT_EQ(size, request);
        EXPECT_EQ(MemoryTest::LogCapture::text(), "info  CPacket No Free Space\n");
    }
    EXPECT_EQ(pool.freeSize(), 2097152u);
}

TEST_F(DefaultPool, DumpListsEveryFreeRun)
{
    size_t size = 1;
    void* p = pool.allocate(&size);
    MemoryTest::LogCapture capture;
    pool.dumpFreeList();
    std::string text = MemoryTest::LogCapture::text();
    const BufferNode* head = pool.listHead(0);
    const BufferNode* node = pool.node(2046);
    std::string expected =
        MemoryTest::format("info  BufferList id:%d, order(%d) head(%p), headpre(%p)next(%p)\n", 0, 1,
                           static_cast<const void*>(head), static_cast<const void*>(head->pre),
                           static_cast<const void*>(head->next)) +
        MemoryTest::format("info  bufflist(%d)id: %d, realIdx(%d)self(%p)order(%d) pre(%p), next(%p)\n", 0, 0, 2046,
                           static_cast<const void*>(node), 1, static_cast<const void*>(node->pre),
                           static_cast<const void*>(node->next));
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // One sentinel line per order and one line per run: 12 + 11.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
    pool.release(p);
}

TEST_F(DefaultPool, ARunGivenBackRightAwayLeavesTheDumpAsBefore)
{
    size_t size = 1;
    void* kept = pool.allocate(&size); // lists 0 to 10 hold one run each
    MemoryTest::LogCapture capture;
    pool.dumpFreeList();
    const std::string before = MemoryTest::LogCapture::text();
    const size_t freeBefore = pool.freeSize();
    for (size_t request : {size_t(1), size_t(5000), size_t(1)}) {
        size = request;
        void* p = pool.allocate(&size);
        ASSERT_NE(p, nullptr);
        pool.release(p);
        EXPECT_EQ(pool.freeSize(), freeBefore) << request;
        MemoryTest::LogCapture::clear();
        pool.dumpFreeList();
        EXPECT_EQ(MemoryTest::LogCapture::text(), before) << request;
    }
    pool.release(kept);
    EXPECT_TRUE(pool.allFree());
}

TEST_F(DefaultPool, ARequestOfAnotherOrderAfterARunCameBackSeesTheMergedLists)
{
    // Page 2047 comes back at once: the pool is one 2048-page run again, so
    // two pages come from the top of that run, not from the half of order 1
    // that the first split made.
    size_t size = 1;
    void* first = pool.allocate(&size);
    ASSERT_EQ(indexOf(first), 2047u);
    pool.release(first);
    size = 2048;
    void* second = pool.allocate(&size);
    EXPECT_EQ(indexOf(second), 2046u);
    EXPECT_EQ(pool.freeSize(), 2097152u - 2048u);
    pool.release(second);
    // And a one-page request right after gets page 2047 again.
    size = 1;
    EXPECT_EQ(indexOf(pool.allocate(&size)), 2047u);
}

/// A log printer that takes a page from the pool and gives it back for every
/// line, and reads the free size, as a printer that sends its lines in
/// packets would.
struct PoolUsingPrinter {
    static CBuddyPool*& pool()
    {
        static CBuddyPool* p = nullptr;
        return p;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    static void print(const char* line)
    {
        size_t size = 1;
        void* p = pool()->allocate(&size);
        text() += MemoryTest::format("[%zu free] ", pool()->freeSize()) + line;
        pool()->release(p);
    }
};

TEST_F(DefaultPool, APrinterThatUsesThePoolDuringTheDumpSeesTheDumpUnchanged)
{
    size_t size = 3000;
    void* kept = pool.allocate(&size);
    size = 1;
    void* again = pool.allocate(&size);
    pool.release(again); // given back right after it was taken
    std::string plain;
    {
        MemoryTest::LogCapture capture(6, TestCommon::LogCapture::Bare);
        pool.dumpFreeList();
        plain = MemoryTest::LogCapture::text();
    }
    // In a child with an alarm: a pool that waited for its own lock would hang.
    EXPECT_EXIT(
        {
            alarm(30);
            MemoryTest::LogCapture capture(6, TestCommon::LogCapture::Bare);
            PoolUsingPrinter::pool() = &pool;
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&PoolUsingPrinter::print));
            pool.dumpFreeList();
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
            // Every line as without the printer's use of the pool, each with
            // the free size during the dump, the printer's page taken.
            std::string expected;
            const std::string prefix = MemoryTest::format("[%zu free] ", size_t(2097152 - 4096 - 1024));
            for (size_t at = 0; at < plain.size();) {
                size_t end = plain.find('\n', at) + 1;
                expected += prefix + plain.substr(at, end - at);
                at = end;
            }
            std::exit(PoolUsingPrinter::text() == expected && pool.freeSize() == 2097152 - 4096 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    pool.release(kept);
    EXPECT_TRUE(pool.allFree());
}

/// A log printer that, on the first line of list 0's runs, takes the two
/// one-page runs listed there (13, the line's own, then 15) and gives back
/// page 14, then page 15, which so merges into its lower buddy 14; it keeps
/// 13. The dump then walks on from 13 to 15, the next node 13 had when it
/// was taken.
struct RunTakingPrinter {
    static CBuddyPool* pool;
    static unsigned char* page14;
    static void* kept;
    static std::string text;
    static void print(const char* line)
    {
        text += line;
        if (kept != nullptr || std::strncmp(line, "bufflist(0)", 11) != 0)
            return;
        size_t size = 1;
        kept = pool->allocate(&size);
        size = 1;
        void* fifteen = pool->allocate(&size);
        pool->release(page14);
        pool->release(fifteen);
    }
};
CBuddyPool* RunTakingPrinter::pool = nullptr;
unsigned char* RunTakingPrinter::page14 = nullptr;
void* RunTakingPrinter::kept = nullptr;
std::string RunTakingPrinter::text;

TEST(BuddyPoolDump, ARunMergedIntoItsLowerBuddyDuringTheDumpShowsItsNegativeOrder)
{
    Pages mem(16, 10);
    CBuddyPool pool;
    pool.build(mem.base, 16, 10);
    std::vector<void*> pages; // 15 down to 8, one page each
    for (int i = 0; i < 8; ++i) {
        size_t size = 1;
        pages.push_back(pool.allocate(&size));
        ASSERT_EQ(pages.back(), mem.base + size_t(15 - i) * 1024);
    }
    pool.release(pages[0]); // 15: its buddy 14 is out
    pool.release(pages[2]); // 13: its buddy 12 is out
    {
        CBuddyPool::Inspection look(pool);
        ASSERT_EQ(listedIds(pool, 0), (std::vector<uint32_t>{13, 15}));
        ASSERT_EQ(listedIds(pool, 3), (std::vector<uint32_t>{0}));
    }
    auto head = [&](uint32_t k) { return static_cast<const void*>(pool.listHead(k)); };
    auto node = [&](uint32_t i) { return static_cast<const void*>(pool.node(i)); };
    auto sentinel = [&](uint32_t k, const void* pre, const void* next) {
        return MemoryTest::format("BufferList id:%d, order(%d) head(%p), headpre(%p)next(%p)\n", int(k), int(k + 1),
                                  head(k), pre, next);
    };
    auto run = [&](uint32_t k, int at, uint32_t i, int order, const void* pre, const void* next) {
        return MemoryTest::format("bufflist(%d)id: %d, realIdx(%d)self(%p)order(%d) pre(%p), next(%p)\n", int(k), at,
                                  int(i), node(i), order, pre, next);
    };
    // List 0 as it was when its lines began, then 15 as the printer left
    // it: handed out and merged into its lower buddy, so it keeps -1, with
    // the neighbours it had when it was taken (list 0 was [15] then).
    const std::string expected = sentinel(0, node(15), node(13)) + run(0, 0, 13, 1, head(0), node(15)) +
                                 run(0, 1, 15, -1, head(0), head(0)) + sentinel(1, node(14), node(14)) +
                                 run(1, 0, 14, 2, head(1), head(1)) + sentinel(2, head(2), head(2)) +
                                 sentinel(3, node(0), node(0)) + run(3, 0, 0, 4, head(3), head(3)) +
                                 sentinel(4, head(4), head(4));
    // In a child with an alarm: a dump that lost its way in the lists would
    // not end.
    EXPECT_EXIT(
        {
            alarm(30);
            MemoryTest::LogCapture capture(6, TestCommon::LogCapture::Bare);
            RunTakingPrinter::pool = &pool;
            RunTakingPrinter::page14 = static_cast<unsigned char*>(pages[1]);
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&RunTakingPrinter::print));
            pool.dumpFreeList();
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
            if (RunTakingPrinter::text != expected)
                std::fprintf(stderr, "dump:\n%sexpected:\n%s", RunTakingPrinter::text.c_str(), expected.c_str());
            // Everything goes back: the pool is whole again.
            pool.release(RunTakingPrinter::kept);
            for (int i = 3; i < 8; ++i)
                pool.release(pages[size_t(i)]);
            std::exit(RunTakingPrinter::text == expected && pool.allFree() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BuddyPoolSmall, ThreePagesDoNotMergeBeyondThePool)
{
    Pages mem(3, 10);
    CBuddyPool pool;
    pool.build(mem.base, 3, 10);
    EXPECT_EQ(pool.orderCount(), 2u);
    EXPECT_EQ(pool.listHead(1)->next->id, 0u);
    EXPECT_EQ(pool.listHead(0)->next->id, 2u);
    size_t size = 1024;
    void* p = pool.allocate(&size);
    EXPECT_EQ(p, mem.base + 2048);
    pool.release(p);
    EXPECT_EQ(pool.listHead(0)->next->id, 2u);
    EXPECT_EQ(pool.listHead(1)->next->id, 0u);
    EXPECT_EQ(pool.freeSize(), 3072u);
    EXPECT_TRUE(pool.releaseIfAllFree());
    size = 1;
    EXPECT_EQ(pool.allocate(&size), nullptr) << "a released pool hands out nothing";
    EXPECT_EQ(pool.freeSize(), 0u);
}

TEST(BuddyPoolSmall, ReleaseIfAllFreeKeepsAPoolInUse)
{
    Pages mem(8, 10);
    CBuddyPool pool;
    pool.build(mem.base, 8, 10);
    size_t size = 1;
    void* p = pool.allocate(&size);
    EXPECT_FALSE(pool.releaseIfAllFree());
    pool.release(p); // still works: nothing was released
    EXPECT_TRUE(pool.allFree());
}

TEST(BuddyPoolSmall, HighestBit)
{
    struct { uint32_t x; unsigned int bit; } table[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {2048, 11}, {0x80000000u, 31}, {0xFFFFFFFFu, 31},
    };
    for (const auto& row : table)
        EXPECT_EQ(highestBit(row.x), row.bit) << row.x;
    EXPECT_EQ(Olvex::Memory::highestBit64(uint64_t(1) << 41), 41u);
}

// Broken releases are reported through the assertion routine.
struct BrokenRelease : ::testing::Test {
    BrokenRelease() : mem(16, 10) { pool.build(mem.base, 16, 10); }
    Pages mem;
    CBuddyPool pool;
};

TEST_F(BrokenRelease, DoubleReleaseOfARun)
{
    EXPECT_DEATH(
        {
            size_t size = 2048;
            void* p = pool.allocate(&size);
            pool.release(p);
            pool.release(p);
        },
        "assertion \\(isHandedOut\\(id\\)\\) failed in .*Src/Memory/Packet\\(472\\)");
}

TEST_F(BrokenRelease, DoubleReleaseAfterAMerge)
{
    EXPECT_DEATH(
        {
            size_t a = 1024;
            size_t b = 1024;
            void* p = pool.allocate(&a);
            void* q = pool.allocate(&b);
            pool.release(q);
            pool.release(p); // merges with q's page
            pool.release(q);
        },
        "assertion \\(isHandedOut\\(id\\)\\) failed");
}

// A run that merged into its lower buddy keeps its negative order on its
// first page; a release of that page, now free or inside another run, is
// still caught.
TEST_F(BrokenRelease, ReleasesOfAPageThatKeptTheOrderOfAMergedRun)
{
    size_t a = 1024;
    size_t b = 1024;
    unsigned char* p = static_cast<unsigned char*>(pool.allocate(&a)); // page 15
    unsigned char* q = static_cast<unsigned char*>(pool.allocate(&b)); // page 14
    ASSERT_EQ(p, mem.base + 15 * 1024);
    pool.release(q);
    pool.release(p); // merges into its lower buddy 14, and on up to one run
    ASSERT_EQ(pool.node(15)->order, -1);
    ASSERT_TRUE(pool.allFree());
    EXPECT_DEATH(pool.release(p), "assertion \\(isHandedOut\\(id\\)\\) failed");
    size_t all = 16 * 1024;
    ASSERT_EQ(pool.allocate(&all), mem.base);
    ASSERT_EQ(pool.node(15)->order, -1) << "inside the run handed out";
    EXPECT_DEATH(pool.release(p), "assertion \\(isHandedOut\\(id\\)\\) failed");
    pool.release(mem.base);
    EXPECT_TRUE(pool.allFree());
}

TEST_F(BrokenRelease, PointerInsideARun)
{
    EXPECT_DEATH(
        {
            size_t size = 4096;
            unsigned char* p = static_cast<unsigned char*>(pool.allocate(&size));
            pool.release(p + 1024);
        },
        "assertion \\(isHandedOut\\(id\\)\\) failed");
}

TEST_F(BrokenRelease, PointerNotOnAPageStart)
{
    EXPECT_DEATH(
        {
            size_t size = 1024;
            unsigned char* p = static_cast<unsigned char*>(pool.allocate(&size));
            pool.release(p + 8);
        },
        "assertion \\(\\(offset & \\(pageSize - 1\\)\\) == 0\\) failed in .*Src/Memory/Packet\\(471\\)");
}

TEST_F(BrokenRelease, PointerBelowThePool)
{
    EXPECT_DEATH(pool.release(mem.base - 4096), "assertion \\(id >= 0\\) failed in .*Src/Memory/Packet\\(469\\)");
}

TEST_F(BrokenRelease, PointerBeyondThePool)
{
    EXPECT_DEATH(pool.release(mem.base + 16 * 1024), "assertion \\(id < m_pageCount\\) failed in .*Src/Memory/Packet\\(470\\)");
    // Far away: would fold into a small index if cut to 32 bits.
    EXPECT_DEATH(pool.release(mem.base + (size_t(1) << 42)), "assertion \\(id < m_pageCount\\) failed");
}

} // namespace

// Checks of a buddy pool's lists and nodes, shared by the pool tests: the
// free runs a pool must hold for a set of handed-out runs, a walk that checks
// every structural invariant, and page patterns that show an overwrite.
#ifndef ZAROROVE_TESTS_MEMORY_BUDDYPOOLCHECK_H
#define ZAROROVE_TESTS_MEMORY_BUDDYPOOLCHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Memory/BuddyPool.h"

namespace BuddyTest {

using Olvex::Memory::BufferNode;
using Olvex::Memory::CBuddyPool;

/// Raw page memory for a pool, page-aligned.
struct Pages {
    Pages(uint32_t count, uint32_t shift)
        : bytes((static_cast<size_t>(count) + 1) << shift),
          base(static_cast<unsigned char*>(std::aligned_alloc(size_t(1) << shift, bytes)))
    {
    }
    ~Pages() { std::free(base); }
    size_t bytes;
    unsigned char* base;
};

struct FreeRun {
    uint32_t index;
    uint32_t order;
    bool operator<(const FreeRun& o) const { return index != o.index ? index < o.index : order < o.order; }
    bool operator==(const FreeRun& o) const { return index == o.index && order == o.order; }
};

/// The free runs that a buddy pool with full merging must hold when exactly
/// the runs in `live` are handed out: each top run (a set bit of n, largest
/// at page 0) is free when nothing in it is live, and is split otherwise.
inline void expectedFree(uint32_t index, uint32_t order, const std::map<uint32_t, uint32_t>& live, std::set<FreeRun>& out)
{
    auto it = live.lower_bound(index);
    bool any = it != live.end() && it->first < index + (1u << order);
    if (!any) {
        out.insert(FreeRun{index, order});
        return;
    }
    if (it->first == index && it->second == order)
        return; // the whole run is handed out
    ASSERT_GT(order, 0u) << "a live run overlaps page " << index;
    expectedFree(index, order - 1, live, out);
    expectedFree(index + (1u << (order - 1)), order - 1, live, out);
}

inline std::set<FreeRun> expectedFreeRuns(uint32_t n, const std::map<uint32_t, uint32_t>& live)
{
    std::set<FreeRun> out;
    uint32_t j = 0;
    for (uint32_t k = 32; k-- > 0;)
        if (n & (1u << k)) {
            expectedFree(j, k, live, out);
            j += 1u << k;
        }
    return out;
}

/// Walks the pool's lists and nodes and checks every structural invariant;
/// returns the listed free runs.
inline std::set<FreeRun> checkPool(CBuddyPool& pool, const std::map<uint32_t, uint32_t>& live)
{
    CBuddyPool::Inspection guard(pool);
    const uint32_t n = pool.pageCount();
    const uint32_t m = pool.orderCount();
    std::vector<int> owner(n, 0);
    std::vector<uint32_t> runOrder(n, 0); // of the run each page belongs to
    std::set<FreeRun> listed;
    for (uint32_t k = 0; k < m; ++k) {
        const BufferNode* head = pool.listHead(k);
        EXPECT_EQ(head->order, int32_t(k + 1));
        EXPECT_EQ(head->page, nullptr);
        uint32_t guardCount = 0;
        for (const BufferNode* node = head->next; node != head; node = node->next) {
            EXPECT_EQ(node->next->pre, node);
            EXPECT_EQ(node->pre->next, node);
            EXPECT_EQ(node->order, int32_t(k + 1)) << "node " << node->id << " in list " << k;
            EXPECT_EQ(node->id % (1u << k), 0u) << "run not aligned to its size";
            EXPECT_LE(node->id + (1u << k), n);
            EXPECT_EQ(node, pool.node(node->id));
            listed.insert(FreeRun{node->id, k});
            for (uint32_t p = node->id; p < node->id + (1u << k) && p < n; ++p) {
                ++owner[p];
                runOrder[p] = k;
            }
            if (++guardCount > n + 1) {
                ADD_FAILURE() << "list " << k << " does not close";
                return listed;
            }
        }
    }
    for (const auto& run : live) {
        EXPECT_EQ(pool.node(run.first)->order, -int32_t(run.second + 1));
        EXPECT_EQ(run.first % (1u << run.second), 0u);
        for (uint32_t p = run.first; p < run.first + (1u << run.second); ++p) {
            ++owner[p];
            runOrder[p] = run.second;
        }
    }
    for (uint32_t p = 0; p < n; ++p) {
        EXPECT_EQ(owner[p], 1) << "page " << p << " belongs to " << owner[p] << " runs";
        const BufferNode* node = pool.node(p);
        EXPECT_EQ(node->id, p);
        EXPECT_EQ(node->page, pool.base() + (size_t(p) << pool.pageShift()));
        bool head = live.count(p) != 0 || listed.count(FreeRun{p, uint32_t(node->order > 0 ? node->order - 1 : 0)});
        if (!head) {
            // 0, or the negative order of a run of a lower order that began
            // here and merged into its lower buddy.
            EXPECT_LE(node->order, 0) << "inner page " << p;
            EXPECT_GE(node->order, -int32_t(runOrder[p])) << "inner page " << p;
        }
    }
    // No two free buddies of one order are both listed.
    for (const FreeRun& r : listed) {
        if (r.order + 1 >= m)
            continue;
        FreeRun buddy{r.index ^ (1u << r.order), r.order};
        EXPECT_FALSE(buddy.index < n && listed.count(buddy)) << "free buddies " << r.index << "/" << buddy.index;
    }
    return listed;
}

inline void fillPattern(unsigned char* p, size_t bytes, uint32_t tag)
{
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t v = tag * 2654435761u + static_cast<uint32_t>(i);
        std::memcpy(p + i, &v, 4);
    }
}

inline bool checkPattern(const unsigned char* p, size_t bytes, uint32_t tag)
{
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t v = tag * 2654435761u + static_cast<uint32_t>(i), got;
        std::memcpy(&got, p + i, 4);
        if (got != v)
            return false;
    }
    return true;
}

} // namespace BuddyTest

#endif

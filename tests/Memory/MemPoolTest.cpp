// Detail::CMemPool: block size and chunks, LIFO reuse, unaligned link words,
// broken preconditions, and unique hand-outs under 8 threads.
// test-label: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Zarorove/Memory/MemPool.h"

using Olvex::Memory::Detail::CMemPool;

namespace {

// Checks CMemPool by the addresses it hands out and by patterns written over whole blocks. Tests
// with one thread pin the order of reuse, the block spacing and the argument limits; the last has
// eight threads share one pool. A holder fills its block with a tag and reads it back later, so a
// link word or another holder's bytes landing in a live block show up as a mismatch.
TEST(MemPool, BlockSizeChunksAndReuse)
{
    CMemPool pool(3, 4);
    unsigned char* a = static_cast<unsigned char*>(pool.malloc());
    unsigned char* b = static_cast<unsigned char*>(pool.malloc());
    unsigned char* c = static_cast<unsigned char*>(pool.malloc());
    unsigned char* d = static_cast<unsigned char*>(pool.malloc());
    EXPECT_EQ(b - a, 8) << "a block size of 3 gives 8-byte blocks";
    EXPECT_EQ(c - b, 8);
    EXPECT_EQ(d - c, 8);
    // Four blocks of 8 bytes make a chunk of 32, from a to a + 32; the fifth address has to lie
    // outside it.
    unsigned char* e = static_cast<unsigned char*>(pool.malloc());
    EXPECT_TRUE(e < a || e >= a + 32) << "the fifth block comes from a second chunk";
    std::memset(a, 1, 8);
    pool.free(b);
    EXPECT_EQ(pool.malloc(), b);
    pool.free(c);
    pool.free(d);
    EXPECT_EQ(pool.malloc(), d) << "last in, first out";
    EXPECT_EQ(pool.malloc(), c);
    pool.free(NULL); // ignored
    // Had the null been put on the free list, this call could return it.
    void* f = pool.malloc();
    EXPECT_NE(f, nullptr);
    EXPECT_NE(f, d);
}

TEST(MemPool, OddBlockSizesKeepTheirContents)
{
    // 9-byte blocks: every link word but the first is unaligned.
    for (unsigned int size : {9u, 13u, 8u, 100u}) {
        CMemPool pool(size, 7);
        std::mt19937 rng(size);
        std::vector<std::pair<unsigned char*, unsigned char>> live;
        // Two steps in three allocate, so roughly 1000 blocks are live at the end.
        for (int i = 0; i < 3000; ++i) {
            if (live.empty() || rng() % 3 != 0) {
                unsigned char* p = static_cast<unsigned char*>(pool.malloc());
                unsigned char tag = static_cast<unsigned char>(rng());
                std::memset(p, tag, size);
                live.emplace_back(p, tag);
            } else {
                size_t k = rng() % live.size();
                unsigned char* p = live[k].first;
                for (unsigned int j = 0; j < size; ++j)
                    ASSERT_EQ(p[j], live[k].second) << "block overwritten";
                pool.free(p);
                live.erase(live.begin() + k);
            }
        }
        std::set<unsigned char*> unique;
        for (auto& l : live)
            unique.insert(l.first);
        EXPECT_EQ(unique.size(), live.size());
    }
}

TEST(MemPool, BrokenPreconditions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A regular expression, hence the escapes. The 38 is the assertion's line in MemPool, so
    // moving that line means changing it here.
    const char* rule = "assertion \\(count >= 1 && size \\* count < 0x100000000ull\\) failed in .*Src/Memory/MemPool\\(38\\)";
    EXPECT_DEATH(CMemPool(16, 0), rule);
    EXPECT_DEATH(CMemPool(0x80000000u, 2), rule);
    // The product uses the rounded block size: 3 x 2^29 would be below 2^32 and pass.
    EXPECT_DEATH(CMemPool(3, 0x20000000u), rule) << "8 x 2^29 is 2^32";
    // 8 x 0x1FFFFFFF is 2^32 - 8, the largest product allowed with 8-byte blocks.
    CMemPool fits(3, 0x1FFFFFFFu); // below 2^32: accepted (no chunk is made yet)
}

TEST(MemPool, UniqueHandOutsUnderEightThreads)
{
    CMemPool pool(24, 64);
    const int kThreads = 8;
    const int kRounds = 3000;
    // Each thread writes only its own slot, and the slots exist before the threads start, so
    // neither vector needs a lock.
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<int> corrupted(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> live;
            std::mt19937 rng(t);
            for (int i = 0; i < kRounds; ++i) {
                unsigned char* p = static_cast<unsigned char*>(pool.malloc());
                std::memset(p, t + 1, 24);
                live.push_back(p);
                if (rng() % 2 == 0) {
                    size_t k = rng() % live.size();
                    for (int j = 0; j < 24; ++j)
                        if (live[k][j] != t + 1)
                            ++corrupted[t];
                    pool.free(live[k]);
                    live.erase(live.begin() + k);
                }
            }
            for (unsigned char* p : live) {
                for (int j = 0; j < 24; ++j)
                    if (p[j] != t + 1)
                        ++corrupted[t];
                // Kept blocks are not freed: reuse after a free could rightly give one address to
                // two threads and spoil the count below.
                kept[t].push_back(p);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<void*> all;
    size_t count = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(corrupted[t], 0) << "thread " << t;
        count += kept[t].size();
        all.insert(kept[t].begin(), kept[t].end());
    }
    EXPECT_EQ(all.size(), count) << "no block handed to two holders";
}

} // namespace

// The previous generation's semaphore, block pool, character-set functions,
// integer logarithm and thread exit.
// test-needs: Memory Utils
// test-label: threaded
#include <gtest/gtest.h>

#include "Legacy/Charset.h"
#include "Legacy/MemPool.h"
#include "Legacy/Process.h"
#include "Legacy/Semaphore.h"
#include "Memory/BuddyPool.h"
#include "Platform/Thread.h"
#include "Zarorove/Utils/Charset.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// ---- semaphore -------------------------------------------------------------------------------

TEST(LegacySemaphore, CountsAndBlocks) {
    CSemaphore semaphore(2);
    EXPECT_EQ(0, semaphore.pend());
    EXPECT_EQ(0, semaphore.pend());
    std::atomic<bool> passed(false);
    std::thread waiter([&] {
        EXPECT_EQ(0, semaphore.pend());
        passed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed.load()); // no unit left: still waiting
    EXPECT_NE(0, semaphore.post());
    waiter.join();
    EXPECT_TRUE(passed.load());
}

TEST(LegacySemaphore, PostsFromManyThreads) {
    CSemaphore semaphore(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 250; ++j)
                EXPECT_NE(0, semaphore.post());
        });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0, semaphore.pend());
    for (std::thread& t : threads)
        t.join();
}

TEST(LegacySemaphore, PostAtTheMaximumFails) {
    CSemaphore full(0x7FFFFFFFu);
    EXPECT_EQ(0, full.post());
    EXPECT_EQ(0, full.pend());
    EXPECT_NE(0, full.post());
}

TEST(LegacySemaphoreDeathTest, CountAboveTheMaximumIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ CSemaphore broken(0x80000000u); }, "m_internal->m_handle");
}

// ---- block pool ------------------------------------------------------------------------------

TEST(LegacyMemPool, SmallBlocksAreEightBytes) {
    CMemPool pool(4, 16);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 40; ++i) { // more than one chunk
        unsigned char* b = static_cast<unsigned char*>(pool.malloc());
        ASSERT_NE(nullptr, b);
        std::memset(b, i, 8);
        blocks.push_back(b);
    }
    std::set<unsigned char*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks.size(), distinct.size());
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            const intptr_t gap = blocks[i] - blocks[j];
            EXPECT_GE(gap < 0 ? -gap : gap, 8);
        }
    for (int i = 0; i < 40; ++i)
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(i, blocks[i][k]);
    unsigned char* last = blocks.back();
    pool.free(last);
    pool.free(NULL);
    EXPECT_EQ(last, pool.malloc()); // the freed block comes back first
    for (unsigned char* b : blocks)
        pool.free(b);
}

TEST(LegacyMemPool, UniqueBlocksAcrossThreads) {
    CMemPool pool(24, 32);
    std::vector<std::vector<void*>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                got[t].push_back(pool.malloc());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<void*> all;
    for (const std::vector<void*>& v : got)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(1600u, all.size());
    for (void* p : all)
        pool.free(p);
}

// ---- integer logarithm -----------------------------------------------------------------------

TEST(LegacyFloorLog2, HighestSetBit) {
    const struct {
        unsigned int x;
        int log;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(c.log, floorLog2(c.x)) << c.x;
    for (uint64_t x = 2; x <= 0xFFFFFFFFu; x = x * 3 + 1) {
        const unsigned int v = static_cast<unsigned int>(x);
        EXPECT_EQ(31 - __builtin_clz(v), floorLog2(v)) << v;
        EXPECT_EQ(static_cast<int>(Olvex::Memory::highestBit(v)), floorLog2(v)) << v;
    }
}

// ---- character sets --------------------------------------------------------------------------

TEST(LegacyCharset, ForwardersGiveTheSameResults) {
    // "中文" in GBK and in UTF-8.
    char gb[] = "\xD6\xD0\xCE\xC4";
    unsigned char utf8[] = "\xE4\xB8\xAD\xE6\x96\x87";

    unsigned char outUtf8[16];
    EXPECT_EQ(6, Gb2312TUtf8(gb, outUtf8, sizeof outUtf8));
    EXPECT_EQ(0, std::memcmp(outUtf8, utf8, 7));

    char outGb[16];
    EXPECT_EQ(Olvex::Utils::utf8TGb2312(utf8, outGb, 6, sizeof outGb), utf8TGb2312(utf8, outGb, 6, sizeof outGb));
    EXPECT_EQ(0, std::memcmp(outGb, gb, 5));
    // inLen and gbLen in their places: only the first character fits 3 bytes.
    char small[3];
    EXPECT_EQ(Olvex::Utils::utf8TGb2312(utf8, small, 6, 3), utf8TGb2312(utf8, small, 6, 3));

    unsigned short uni[8];
    EXPECT_EQ(2, Gb2312ToUni(gb, uni, 8));
    EXPECT_EQ(0x4E2D, uni[0]);
    EXPECT_EQ(0x6587, uni[1]);
    char back[8];
    EXPECT_EQ(2, UniTGb2312(uni, 2, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, gb, 5));

    unsigned char two[2];
    EXPECT_EQ(2, uni2char(0x4E2D, two, 2));
    EXPECT_EQ(0, std::memcmp(two, gb, 2));
    unsigned short wc = 0;
    EXPECT_EQ(2, char2uni(reinterpret_cast<const unsigned char*>(gb), 4, &wc));
    EXPECT_EQ(0x4E2D, wc);

    EXPECT_EQ(3, utf8_mbtowc(&wc, utf8 + 3, 3));
    EXPECT_EQ(0x6587, wc);
    unsigned short units[4] = {};
    EXPECT_EQ(2, utf8_mbstowcs(units, utf8, 6));
    EXPECT_EQ(0x4E2D, units[0]);
    unsigned char three[3];
    EXPECT_EQ(3, utf8_wctomb(three, 0x4E2D, 3));
    EXPECT_EQ(0, std::memcmp(three, utf8, 3));
    EXPECT_EQ(-1, utf8_wctomb(three, 0x4E2D, 2));
    const unsigned short w[] = {0x4E2D, 0x6587, 0};
    unsigned char wout[8];
    EXPECT_EQ(6, utf8_wcstombs(wout, w, sizeof wout));
    EXPECT_EQ(0, std::memcmp(wout, utf8, 6));
    int len = 0;
    EXPECT_EQ(0x4E2D, GetUnicodeFromUtf8(reinterpret_cast<const char*>(utf8), &len));
    EXPECT_EQ(3, len);
}

// ---- thread exit -----------------------------------------------------------------------------

std::atomic<bool> s_unwound(false);
std::atomic<bool> s_pastExit(false);

struct Unwound {
    ~Unwound() { s_unwound = true; }
};

void exitingEntry(void*) {
    Unwound guard;
    exitThread(&guard);
    s_pastExit = true; // never reached
}

TEST(LegacyExitThread, EndsTheCallingThread) {
    int error = 0;
    Olvex::Platform::ThreadHandle* handle = Olvex::Platform::startThread(&exitingEntry, NULL, 0, &error);
    ASSERT_NE(nullptr, handle) << error;
    EXPECT_TRUE(Olvex::Platform::waitThread(handle, 60000));
    EXPECT_FALSE(Olvex::Platform::threadActive(handle));
    Olvex::Platform::releaseThread(handle, true);
    EXPECT_TRUE(s_unwound.load());
    EXPECT_FALSE(s_pastExit.load());
}

} // namespace

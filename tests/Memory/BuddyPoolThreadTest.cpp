// The buddy pool under eight threads: runs taken and given back at once, held
// for a while, and given back out of order, while another thread reads the
// free size and dumps the lists. No page may belong to two runs at once, no
// run's bytes may change under its holder, and between phases and at the end
// the free size and the lists are exactly those of the runs still held.
// test-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "BuddyPoolCheck.h"
#include "Memory/BuddyPool.h"

using Olvex::Memory::CBuddyPool;
using namespace BuddyTest;

namespace {

const int kThreads = 8;
const uint32_t kPages = 1000; // not a power of two: the top runs are 512, 256, 128, 64, 32, 8
const uint32_t kShift = 6;    // 64-byte pages keep the patterns cheap
const size_t kPage = size_t(1) << kShift;

struct HeldRun {
    uint32_t index;
    uint32_t order;
    uint32_t tag;
};

struct Shared {
    explicit Shared(unsigned char* base) : base(base), owner(kPages) {}
    unsigned char* base;
    /// The thread (1 to 8) that holds each page, 0 when none does.
    std::vector<std::atomic<int>> owner;
    std::atomic<int> sharedPages{0};
    std::atomic<int> wrongOwners{0};
    std::atomic<int> overwritten{0};
    std::atomic<int> wrongSizes{0};
    std::atomic<int> made{0};
};

bool take(Shared& s, const HeldRun& run, int me)
{
    bool alone = true;
    for (uint32_t p = run.index; p < run.index + (1u << run.order); ++p) {
        int expected = 0;
        if (!s.owner[p].compare_exchange_strong(expected, me)) {
            ++s.sharedPages;
            alone = false;
        }
    }
    return alone;
}

void giveBack(Shared& s, const HeldRun& run, int me)
{
    for (uint32_t p = run.index; p < run.index + (1u << run.order); ++p)
        if (s.owner[p].exchange(0) != me)
            ++s.wrongOwners;
}

/// One phase of one worker: `steps` requests and releases; the runs it still
/// holds at the end stay in `held`.
void work(CBuddyPool& pool, Shared& s, int me, int phase, int steps, std::vector<HeldRun>& held)
{
    std::mt19937 rng(1000u * uint32_t(phase) + uint32_t(me));
    uint32_t nextTag = uint32_t(me) << 24;
    for (int i = 0; i < steps; ++i) {
        const uint32_t pick = rng() % 100;
        if (pick < 55 || held.empty()) {
            const uint32_t k = rng() % 8 == 0 ? rng() % 6 : rng() % 2;
            size_t size = (kPage << k) - rng() % (kPage << k) / 2;
            void* p = pool.allocate(&size);
            if (p == nullptr)
                continue;
            ++s.made;
            HeldRun run{uint32_t((static_cast<unsigned char*>(p) - s.base) >> kShift), k, ++nextTag};
            if (size != (kPage << k))
                ++s.wrongSizes;
            if (!take(s, run, me))
                continue; // counted; the run is neither written nor given back
            fillPattern(static_cast<unsigned char*>(p), size, run.tag);
            if (pick < 25) {
                // Given back at once.
                if (!checkPattern(static_cast<unsigned char*>(p), size, run.tag))
                    ++s.overwritten;
                giveBack(s, run, me);
                pool.release(p);
            } else {
                held.push_back(run);
            }
        }
        if (held.size() > 6 || (pick >= 55 && !held.empty())) {
            // The newest more often than any other.
            const size_t at = rng() % 2 == 0 ? held.size() - 1 : rng() % held.size();
            const HeldRun run = held[at];
            held.erase(held.begin() + long(at));
            unsigned char* p = s.base + (size_t(run.index) << kShift);
            if (!checkPattern(p, kPage << run.order, run.tag))
                ++s.overwritten;
            giveBack(s, run, me);
            pool.release(p);
        }
    }
}

TEST(BuddyPoolThreads, RunsAreNeverSharedAndEveryFigureComesBack)
{
    Pages mem(kPages, kShift);
    CBuddyPool pool;
    pool.build(mem.base, kPages, kShift);
    const std::map<uint32_t, uint32_t> none;
    const std::set<FreeRun> initial = checkPool(pool, none);
    ASSERT_EQ(initial, expectedFreeRuns(kPages, none));
    const size_t total = size_t(kPages) * kPage;
    ASSERT_EQ(pool.freeSize(), total);

    Shared s(mem.base);
    std::vector<std::vector<HeldRun>> held(kThreads);
    std::atomic<int> badFreeSizes(0);
    for (int phase = 0; phase < 4; ++phase) {
        std::atomic<bool> workersDone(false);
        // Reads the figures while the workers run: every one a whole number
        // of pages within the pool.
        std::thread observer([&] {
            int rounds = 0;
            while (!workersDone.load()) {
                const size_t free = pool.freeSize();
                if (free > total || free % kPage != 0)
                    ++badFreeSizes;
                if (++rounds % 64 == 0)
                    pool.dumpFreeList(); // below the print level: walks the lists, prints nothing
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&, t] { work(pool, s, t + 1, phase, 4000, held[t]); });
        for (auto& w : workers)
            w.join();
        workersDone.store(true);
        observer.join();

        // Between phases: the lists and the free size are exactly those of
        // the runs still held.
        std::map<uint32_t, uint32_t> live;
        size_t livePages = 0;
        for (const auto& runs : held)
            for (const HeldRun& run : runs) {
                live[run.index] = run.order;
                livePages += size_t(1) << run.order;
            }
        EXPECT_EQ(checkPool(pool, live), expectedFreeRuns(kPages, live)) << "phase " << phase;
        EXPECT_EQ(pool.freeSize(), total - livePages * kPage) << "phase " << phase;
    }
    for (int t = 0; t < kThreads; ++t)
        for (const HeldRun& run : held[t]) {
            unsigned char* p = mem.base + (size_t(run.index) << kShift);
            EXPECT_TRUE(checkPattern(p, kPage << run.order, run.tag));
            giveBack(s, run, t + 1);
            pool.release(p);
        }

    EXPECT_EQ(s.sharedPages.load(), 0) << "a page was handed out to two runs at once";
    EXPECT_EQ(s.wrongOwners.load(), 0);
    EXPECT_EQ(s.wrongSizes.load(), 0);
    EXPECT_EQ(s.overwritten.load(), 0) << "a held run's bytes changed";
    EXPECT_EQ(badFreeSizes.load(), 0);
    EXPECT_GT(s.made.load(), 10000);
    EXPECT_EQ(pool.freeSize(), total) << "every page came back";
    EXPECT_TRUE(pool.allFree());
    EXPECT_EQ(checkPool(pool, none), initial) << "the lists are those of the fresh pool";
}

} // namespace

// Packets shared between threads: copies made and dropped on 8 threads, and
// packets made and released concurrently from the pool, none of them sharing
// a page with another live packet.
// test-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using MemoryTest::ReleaseRecorder;

namespace {

// The initializer runs during static initialization, so the pool policy is chosen before a test
// body asks for the manager. The manager is shared by the tests in this process, which is why they
// compare its free size only after joining their threads.
const bool s_configured = [] {
    CPacketManager::config(CPacketManager::policyPool, NULL, NULL);
    return true;
}();

const int kThreads = 8;

TEST(PacketThreads, CopiesOnEightThreadsReleaseOnce)
{
    ASSERT_TRUE(s_configured);
    ReleaseRecorder recorder;
    static unsigned char buffer[256];
    std::memset(buffer, 0x42, sizeof buffer);
    for (int round = 0; round < 20; ++round) {
        CPacket shared(buffer, sizeof buffer, recorder.delegate());
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        std::atomic<int> wrongReads(0);
        for (int t = 0; t < kThreads; ++t) {
            // Each thread gets its own handle, copied here.
            threads.emplace_back([mine = CPacket(shared), &go, &wrongReads, t] {
                // Holding the threads here until all are started makes their copying overlap with
                // each other and with the creator's reset.
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                std::vector<CPacket> copies;
                for (int i = 0; i < 2000; ++i) {
                    copies.push_back(mine);
                    CPacket again;
                    again = copies.back();
                    if (again.getBuffer()[i % 256] != 0x42)
                        ++wrongReads;
                    // Drops the oldest copy, so the vector never keeps more than 16 between steps.
                    // Adding t staggers the threads: at i = 0, threads 0, 3 and 6 erase while the
                    // others grow.
                    if (copies.size() > 16 || (i + t) % 3 == 0)
                        copies.erase(copies.begin());
                }
            });
        }
        go.store(true, std::memory_order_release);
        // The creator drops its handle while the threads still copy theirs.
        shared.reset();
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(wrongReads.load(), 0);
        // The recorder outlives the rounds, so its count accumulates: 1 after round 0, 20 after
        // the last.
        ASSERT_EQ(recorder.count(), size_t(round + 1)) << "the release function runs exactly once, after the last copy";
    }
}

TEST(PacketThreads, PoolPacketsFromEightThreads)
{
    CPacketManager* pm = CPacketManager::instance();
    const size_t total = pm->getBufferSize();
    std::vector<std::thread> threads;
    std::atomic<int> corrupted(0);
    std::atomic<int> made(0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &corrupted, &made] {
            std::vector<CPacket> mine;
            for (int i = 0; i < 1500; ++i) {
                // Sizes run from 1 to 9000; thread 1 at i = 2 asks for 1 + 175 = 176 bytes.
                size_t size = size_t(1 + (i * 37 + t * 101) % 9000);
                CPacket p(size, (i % 4) * 40);
                // A request may yield no valid packet under load; that step is skipped, not
                // counted as an error.
                if (p.valid()) {
                    ++made;
                    // The fill is the thread's own value, 1 to 8, so a write by another thread
                    // into this run shows up when it is read back.
                    std::memset(p.getBuffer(), t + 1, p.size());
                    mine.push_back(p);
                }
                if (mine.size() > 12 || (i % 5 == 0 && !mine.empty())) {
                    const CPacket& old = mine.front();
                    for (size_t j = 0; j < old.size(); ++j)
                        if (old.getBuffer()[j] != static_cast<unsigned char>(t + 1)) {
                            // Counts a damaged packet once, however many bytes differ.
                            ++corrupted;
                            break;
                        }
                    // Must follow the check, because old refers to the element erased here.
                    mine.erase(mine.begin());
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(corrupted.load(), 0);
    // Out of 12000 attempts; keeps the test from passing when hardly any packet was made.
    EXPECT_GT(made.load(), 1000);
    // Holds only if nothing else in the process has a pool packet at this point.
    EXPECT_EQ(pm->getFreeSize(), total) << "every run came back";
}

TEST(PacketThreads, LivePoolPacketsNeverShareAPage)
{
    CPacketManager* pm = CPacketManager::instance();
    const size_t total = pm->getBufferSize();
    const size_t freeAtStart = pm->getFreeSize();
    Olvex::Memory::CBuddyPool& pool = Olvex::Memory::PacketManagerInternal::instance()->pool();
    const size_t page = size_t(1) << pool.pageShift();
    // One entry per pool page: 0 when unclaimed, otherwise the number, 1 to 8, of the thread whose
    // live packet covers it.
    std::vector<std::atomic<int>> owner(pool.pageCount());
    std::atomic<int> shared(0);
    std::atomic<int> made(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, me = t + 1] {
            std::mt19937 rng(static_cast<unsigned>(me));
            std::vector<CPacket> held;
            // Moves each page of the packet's run from one owner to another and counts every page
            // whose entry was not the expected one. Claim after the packet is made and clear while
            // it is still held; clearing later could hit a page already handed to another thread.
            auto pagesOf = [&](const CPacket& p, int from, int to) {
                // The run: the capacity, then the extra area and the record.
                const size_t header = (p.getExtraSize() + Olvex::Memory::kPacketRecordSize + 3) & ~size_t(3);
                const size_t first = size_t(p.getBuffer() - pool.base()) / page;
                const size_t count = (p.capacity() + header) / page;
                for (size_t i = first; i < first + count; ++i) {
                    int expected = from;
                    // The strong form is needed, as a spurious failure would be counted as a
                    // shared page.
                    if (!owner[i].compare_exchange_strong(expected, to))
                        ++shared;
                }
            };
            for (int i = 0; i < 3000; ++i) {
                CPacket p(size_t(1 + rng() % (rng() % 8 == 0 ? 6000 : 700)), (rng() % 3) * 60);
                if (p.valid()) {
                    ++made;
                    pagesOf(p, 0, me);
                    if (rng() % 3 == 0)
                        held.push_back(p);
                    else
                        pagesOf(p, me, 0); // released at the end of the step
                }
                if (held.size() > 10 || (rng() % 4 == 0 && !held.empty())) {
                    // A random position frees runs out of the order they were made in.
                    const size_t at = rng() % held.size();
                    pagesOf(held[at], me, 0);
                    held.erase(held.begin() + long(at));
                }
            }
            // Clears the remaining claims before held is destroyed and its runs go back.
            for (const CPacket& p : held)
                pagesOf(p, me, 0);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared.load(), 0) << "two live packets shared a page";
    EXPECT_GT(made.load(), 10000);
    // Compared with the free size at the start, not the total, so packets held elsewhere
    // beforehand do not matter.
    EXPECT_EQ(pm->getFreeSize(), freeAtStart) << "every run came back";
    EXPECT_LE(freeAtStart, total);
}

} // namespace

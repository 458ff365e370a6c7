// Packets under the default configuration, the system policy over the
// runtime heap: the layout of their blocks, the sizes refused, and packets
// made on one thread and dropped on another (the last holder of a record
// frees it, on whichever thread, after everything the others did with it).
// test-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <vector>

#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::PacketManagerInternal;
using Olvex::Memory::kPacketRecordSize;
using MemoryTest::LogCapture;

namespace {

size_t alignUp4(size_t n) { return (n + 3) & ~size_t(3); }

TEST(PacketHeap, DefaultConfigurationTakesTheHeapPath)
{
    CPacket first(1, 0);
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(PacketManagerInternal::instance()->systemHeap());
    EXPECT_EQ(PacketManagerInternal::instance()->alignment(), 4u);
}

TEST(PacketHeap, RecordLayoutTable)
{
    const size_t sizes[] = {0, 1, 3, 4, 5, 10, 12, 13, 63, 64, 100, 1000, 1024, 4095, 65536};
    const size_t extras[] = {0, 1, 3, 4, 7, 10, 128, 254, 255, 256, 1000};
    for (size_t size : sizes) {
        for (size_t ext : extras) {
            CPacket p(size, ext);
            ASSERT_TRUE(p.valid()) << size << "/" << ext;
            const size_t keptExt = ext > 255 ? 255 : ext;
            EXPECT_EQ(p.size(), size);
            EXPECT_EQ(p.capacity(), alignUp4(size)) << size << "/" << ext;
            EXPECT_EQ(p.getExtraSize(), keptExt);
            unsigned char* data = p.getBuffer();
            ASSERT_NE(data, nullptr);
            if (keptExt == 0)
                EXPECT_EQ(p.getExtraData(), nullptr);
            else
                EXPECT_EQ(p.getExtraData(), data + p.capacity()) << "extra area right after the capacity";
            // The record lies in the heap block, after the extra area,
            // aligned for its 64-bit count and pointers.
            const unsigned char* record = static_cast<const unsigned char*>(MemoryTest::recordOf(p));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(Olvex::Memory::OldPacketInternal), 0u)
                << size << "/" << ext;
            EXPECT_GE(record, data + p.capacity() + keptExt) << size << "/" << ext;
            EXPECT_LE(record + kPacketRecordSize, data + malloc_usable_size(data)) << size << "/" << ext;
            // The whole capacity and extra area are usable, and the record
            // survives their filling.
            std::memset(data, 0xAB, p.capacity());
            if (keptExt)
                std::memset(p.getExtraData(), 0xCD, keptExt);
            EXPECT_EQ(p.size(), size);
            EXPECT_EQ(p.capacity(), alignUp4(size));
            EXPECT_EQ(p.getBuffer(), data);
            EXPECT_EQ(p.getExtraSize(), keptExt);
            // The block is still released correctly through a copy.
            CPacket copy(p);
            p.reset();
            EXPECT_EQ(copy.getBuffer(), data);
        }
    }
}

TEST(PacketHeap, RefusedSizesAreLogged)
{
    // Sizes whose capacity does not fit 32 bits, and sizes that would wrap.
    const size_t refused[] = {0xFFFFFFFDu, 0xFFFFFFFFu, size_t(1) << 32, SIZE_MAX - 2, SIZE_MAX};
    for (size_t size : refused) {
        LogCapture capture;
        CPacket p(size, 10);
        EXPECT_FALSE(p.valid()) << size;
        EXPECT_EQ(LogCapture::text(),
                  MemoryTest::format("info  PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size,
                                     size_t(10)))
            << size;
    }
    // An extra size above 255 is clamped, also in the refusal line.
    LogCapture capture;
    EXPECT_FALSE(CPacket(SIZE_MAX, 1000).valid());
    EXPECT_EQ(LogCapture::text(), "info  PacketInternal::create(): NO enough, need size(18446744073709551615) ext(255)\n");
}

// Producers make packets, fill data and extra area, hand a copy over and
// drop their own handle at once or after the consumer may already have
// dropped its own; consumers check the bytes, write into the extra area
// and drop theirs. Whichever side lets go last frees the block, and
// ThreadSanitizer checks that the other side's accesses come before it.
TEST(PacketHeap, PacketsHandedBetweenThreads)
{
    const int kPairs = 4;
    const int kPackets = 3000;
    std::mutex mutex;
    std::deque<CPacket> queue;
    std::atomic<int> wrong(0);
    std::atomic<int> consumed(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kPairs; ++t) {
        threads.emplace_back([&, t] {
            std::vector<CPacket> kept;
            for (int i = 0; i < kPackets; ++i) {
                const size_t size = size_t(1 + (i * 53 + t * 7) % 1500);
                CPacket p(size, size_t(i % 3) * 40);
                if (!p.valid()) {
                    ++wrong;
                    continue;
                }
                std::memset(p.getBuffer(), (t * 31 + i) & 0xFF, p.size());
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    queue.push_back(p);
                }
                if (i % 2 == 0)
                    kept.push_back(p);
                if (kept.size() > 8)
                    kept.erase(kept.begin());
            }
        });
        threads.emplace_back([&] {
            while (consumed.load() < kPairs * kPackets) {
                CPacket p;
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    if (!queue.empty()) {
                        p = queue.front();
                        queue.pop_front();
                    }
                }
                if (!p.valid()) {
                    std::this_thread::yield();
                    continue;
                }
                const unsigned char first = p.getBuffer()[0];
                for (size_t j = 0; j < p.size(); ++j)
                    if (p.getBuffer()[j] != first) {
                        ++wrong;
                        break;
                    }
                if (p.getExtraSize() > 0)
                    std::memset(p.getExtraData(), 0x5A, p.getExtraSize());
                ++consumed;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(consumed.load(), kPairs * kPackets);
}

// The only ordering between the other thread's writes and the free is the
// reference count itself: the maker waits on a relaxed flag, which orders
// nothing, then drops the last reference. ThreadSanitizer reports a race
// unless reading the count as the sole owner orders the other thread's
// accesses before the free.
TEST(PacketHeap, LastHolderFreesAfterTheOtherThreadsWrites)
{
    for (int round = 0; round < 50; ++round) {
        CPacket mine(100 + round, 16);
        std::atomic<bool> dropped(false);
        std::thread other([theirs = CPacket(mine), &dropped]() mutable {
            std::memset(theirs.getBuffer(), 0x11, theirs.size());
            std::memset(theirs.getExtraData(), 0x22, theirs.getExtraSize());
            theirs.reset();
            dropped.store(true, std::memory_order_relaxed);
        });
        while (!dropped.load(std::memory_order_relaxed))
            std::this_thread::yield();
        mine.reset();
        other.join();
    }
}

// One packet shared by 8 threads, each copying and dropping its own handles
// and writing its own bytes, while the maker drops its handle early.
TEST(PacketHeap, OnePacketSharedByEightThreads)
{
    for (int round = 0; round < 20; ++round) {
        CPacket shared(64, 8);
        std::memset(shared.getBuffer(), 0, 64);
        std::atomic<bool> go(false);
        std::atomic<int> wrong(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([mine = CPacket(shared), &go, &wrong, t] {
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                std::vector<CPacket> copies;
                for (int i = 0; i < 500; ++i) {
                    copies.push_back(mine);
                    copies.back().getBuffer()[t * 8 + i % 8] = static_cast<unsigned char>(i);
                    if (copies.back().size() != 64)
                        ++wrong;
                    if (copies.size() > 4)
                        copies.erase(copies.begin());
                }
            });
        }
        go.store(true, std::memory_order_release);
        shared.reset();
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

} // namespace

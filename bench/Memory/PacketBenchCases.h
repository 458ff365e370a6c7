// Packet create/release and handle-copy cases, shared by the per-policy
// benchmark programs (the policy is configured once per process, so each
// policy has its own program). Each program defines its policy and a case
// prefix, then calls registerPacketCases(prefix, ...).
//
// The peers of create/release do the work a packet does: one counted block
// that holds the data and the extra area.
//   malloc_free  malloc, a counter placed in the block, free on the last release
//   shared_ptr   std::make_shared_for_overwrite<unsigned char[]> (one
//                allocation for the count and the bytes, no zero fill)
//   poco_pool    std::allocate_shared_for_overwrite over one Poco::MemoryPool
//                that every thread of the case shares (its own mutex guards
//                it, as one lock guards the packet pool)
#ifndef ZAROROVE_BENCH_MEMORY_PACKETBENCHCASES_H
#define ZAROROVE_BENCH_MEMORY_PACKETBENCHCASES_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#if __has_include(<Poco/MemoryPool.h>)
#include <Poco/MemoryPool.h>
#define ZAROROVE_BENCH_HAVE_POCO 1
#endif

#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

namespace PacketBench {

using Olvex::Memory::CPacket;

/// The peer's block: the data and extra area plus a header of the size a
/// packet record takes, with a counter in it (malloc/free plus a counted
/// handle).
const size_t kPeerHeader = 160;

inline void createRelease(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t ext = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        CPacket p(size, ext);
        benchmark::DoNotOptimize(p.getBuffer());
    }
    if (!CPacket(size, ext).valid())
        state.SkipWithError("packet not made");
}

inline void mallocFree(benchmark::State& state)
{
    const size_t total = static_cast<size_t>(state.range(0)) + static_cast<size_t>(state.range(1)) + kPeerHeader;
    for (auto _ : state) {
        void* block = std::malloc(total);
        std::atomic<long>* count = new (static_cast<char*>(block) + total - kPeerHeader) std::atomic<long>(1);
        benchmark::DoNotOptimize(block);
        if (count->fetch_sub(1, std::memory_order_acq_rel) == 1)
            std::free(block);
    }
}

inline void sharedForOverwrite(benchmark::State& state)
{
    const size_t total = static_cast<size_t>(state.range(0)) + static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        std::shared_ptr<unsigned char[]> p = std::make_shared_for_overwrite<unsigned char[]>(total);
        benchmark::DoNotOptimize(p.get());
    }
}

#ifdef ZAROROVE_BENCH_HAVE_POCO
/// Room for the shared_ptr control block beside the bytes in one pool block.
const size_t kPocoControlRoom = 64;

/// One pool per block size, made before the timed loop and shared by every
/// thread of a case.
inline Poco::MemoryPool& pocoPool(size_t blockSize)
{
    static std::mutex lock;
    static std::map<size_t, std::unique_ptr<Poco::MemoryPool>> pools;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<Poco::MemoryPool>& pool = pools[blockSize];
    if (!pool)
        pool.reset(new Poco::MemoryPool(blockSize, 64));
    return *pool;
}

template <class T>
struct PocoAllocator {
    typedef T value_type;
    explicit PocoAllocator(Poco::MemoryPool* p) : pool(p) {}
    template <class U>
    PocoAllocator(const PocoAllocator<U>& o) : pool(o.pool) {}
    T* allocate(size_t n)
    {
        if (n * sizeof(T) > pool->blockSize())
            std::abort();
        return static_cast<T*>(pool->get());
    }
    void deallocate(T* p, size_t) { pool->release(p); }
    template <class U>
    bool operator==(const PocoAllocator<U>& o) const { return pool == o.pool; }
    Poco::MemoryPool* pool;
};

inline void pocoPoolShared(benchmark::State& state)
{
    const size_t total = static_cast<size_t>(state.range(0)) + static_cast<size_t>(state.range(1));
    PocoAllocator<unsigned char> alloc(&pocoPool(total + kPocoControlRoom));
    for (auto _ : state) {
        std::shared_ptr<unsigned char[]> p = std::allocate_shared_for_overwrite<unsigned char[]>(alloc, total);
        benchmark::DoNotOptimize(p.get());
    }
}
#endif

/// Many live packets at once: the cost per packet must not grow with their number.
inline void liveBatch(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<CPacket> packets(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            packets[i] = CPacket(64, 0);
        for (size_t i = 0; i < n; ++i)
            packets[i].reset();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

inline void liveBatchMalloc(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            blocks[i] = std::malloc(64 + kPeerHeader);
        for (size_t i = 0; i < n; ++i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

inline CPacket& sharedPacket()
{
    static CPacket packet(64, 0);
    return packet;
}

inline std::shared_ptr<unsigned char>& sharedPointer()
{
    static std::shared_ptr<unsigned char> pointer(new unsigned char[64], std::default_delete<unsigned char[]>());
    return pointer;
}

inline void handleCopy(benchmark::State& state)
{
    const CPacket& original = sharedPacket();
    for (auto _ : state) {
        CPacket copy(original);
        benchmark::DoNotOptimize(copy.getBuffer());
    }
}

inline void sharedPtrCopy(benchmark::State& state)
{
    const std::shared_ptr<unsigned char>& original = sharedPointer();
    for (auto _ : state) {
        std::shared_ptr<unsigned char> copy(original);
        benchmark::DoNotOptimize(copy.get());
    }
}

/// "" for one thread, "_8threads" for eight.
inline std::string threadSuffix(int threads)
{
    return threads == 1 ? std::string() : "_" + std::to_string(threads) + "threads";
}

inline void registerPacketCases(const std::string& prefix, bool withHandleCopy, bool withPocoPool = false)
{
    // Fixed heap thresholds: otherwise glibc raises its trim threshold after
    // the first large block is freed, and whichever side runs later never
    // gives pages back and faults them in again, which skews the batches.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // The batches first, on a fresh heap, for both sides alike.
    const std::string live = prefix + "_live_batch";
    benchmark::RegisterBenchmark((live + ".zarorove").c_str(), &liveBatch)->Arg(1000)->Arg(10000)->MinTime(0.02);
    benchmark::RegisterBenchmark((live + ".malloc_free").c_str(), &liveBatchMalloc)->Arg(1000)->Arg(10000)->MinTime(0.02);
    const std::string create = prefix + "_create_release";
    struct Peer {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    std::vector<Peer> peers = {{"zarorove", &createRelease}, {"malloc_free", &mallocFree}, {"shared_ptr", &sharedForOverwrite}};
#ifdef ZAROROVE_BENCH_HAVE_POCO
    if (withPocoPool)
        peers.push_back(Peer{"poco_pool", &pocoPoolShared});
#else
    (void)withPocoPool;
#endif
    // Each case runs right beside its peers: glibc's cost for blocks above
    // its per-thread cache depends on the heap's layout at the time (whether
    // a block is split from a free chunk or from the top), so sides that run
    // far apart can meet different layouts and cost twice as much for the
    // same calls. Side by side they meet the same one. The thread count is
    // part of the case name, since the pairing leaves it out.
    for (int threads : {1, 8})
        for (int64_t size : {64, 1024, 4096, 65536})
            for (int64_t ext : {0, 128})
                for (const Peer& peer : peers)
                    benchmark::RegisterBenchmark((create + threadSuffix(threads) + "." + peer.name).c_str(), peer.fn)
                        ->Args({size, ext})->Threads(threads)->MinTime(0.02)->UseRealTime();
    if (withHandleCopy) {
        for (int threads : {1, 8}) {
            sharedPacket();
            sharedPointer();
            const std::string copy = "handle_copy" + threadSuffix(threads);
            benchmark::RegisterBenchmark((copy + ".zarorove").c_str(), &handleCopy)
                ->Threads(threads)->MinTime(0.02)->UseRealTime();
            benchmark::RegisterBenchmark((copy + ".shared_ptr").c_str(), &sharedPtrCopy)
                ->Threads(threads)->MinTime(0.02)->UseRealTime();
        }
    }
}

} // namespace PacketBench

#endif

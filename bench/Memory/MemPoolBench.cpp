// Detail::CMemPool beside Boost.Pool and POCO's MemoryPool: one block out
// and back, and a burst of 1000 blocks; CBuffer appends beside std::vector.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <boost/pool/pool.hpp>
#if __has_include(<Poco/MemoryPool.h>)
#include <Poco/MemoryPool.h>
// Defined only when the POCO header is found; the two POCO cases below are compiled and registered
// under the same macro.
#define ZAROROVE_BENCH_HAVE_POCO 1
#endif

#include "Zarorove/Memory/Buffer.h"
#include "Zarorove/Memory/MemPool.h"

namespace {

const unsigned int kBlock = 64;
// Larger than the 256 given to each pool's constructor, so a burst also covers blocks beyond that
// first figure.
const int kBurst = 1000;

void memPoolOne(benchmark::State& state)
{
    // The pool outlives the timed loop, so its construction and destruction are not measured.
    Olvex::Memory::Detail::CMemPool pool(kBlock, 256);
    for (auto _ : state) {
        void* p = pool.malloc();
        benchmark::DoNotOptimize(p);
        pool.free(p);
    }
}
BENCHMARK(memPoolOne)->Name("mempool_one.zarorove")->MinTime(0.02);

void boostPoolOne(benchmark::State& state)
{
    // 256 is the number of chunks Boost requests at the first malloc. free puts the chunk at the
    // head of the free list, so each later malloc returns the same one.
    boost::pool<> pool(kBlock, 256);
    for (auto _ : state) {
        void* p = pool.malloc();
        benchmark::DoNotOptimize(p);
        pool.free(p);
    }
}
BENCHMARK(boostPoolOne)->Name("mempool_one.boost_pool")->MinTime(0.02);

void memPoolBurst(benchmark::State& state)
{
    Olvex::Memory::Detail::CMemPool pool(kBlock, 256);
    // Sized before the loop so that the vector's own allocation stays out of the timing.
    std::vector<void*> blocks(kBurst);
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            blocks[i] = pool.malloc();
        for (int i = 0; i < kBurst; ++i)
            pool.free(blocks[i]);
    }
}
BENCHMARK(memPoolBurst)->Name("mempool_burst.zarorove")->MinTime(0.02);

void boostPoolBurst(benchmark::State& state)
{
    boost::pool<> pool(kBlock, 256);
    std::vector<void*> blocks(kBurst);
    for (auto _ : state) {
        // Only the first pass makes the pool grow. Boost keeps its memory until the pool is
        // destroyed, so later passes draw on the free list alone.
        for (int i = 0; i < kBurst; ++i)
            blocks[i] = pool.malloc();
        // Blocks go back in the order they came, and the free list is last in, first out:
        // blocks[999], freed last, becomes blocks[0] of the next pass.
        for (int i = 0; i < kBurst; ++i)
            pool.free(blocks[i]);
    }
}
BENCHMARK(boostPoolBurst)->Name("mempool_burst.boost_pool")->MinTime(0.02);

#ifdef ZAROROVE_BENCH_HAVE_POCO
void pocoPoolOne(benchmark::State& state)
{
    // POCO allocates the 256 blocks in the constructor, outside the timing. get and release each
    // take the pool's own mutex, a cost boost::pool<> does not have.
    Poco::MemoryPool pool(kBlock, 256);
    for (auto _ : state) {
        void* p = pool.get();
        benchmark::DoNotOptimize(p);
        pool.release(p);
    }
}
BENCHMARK(pocoPoolOne)->Name("mempool_one.poco")->MinTime(0.02);

void pocoPoolBurst(benchmark::State& state)
{
    // No maximum is given, so the 257th get of the first pass allocates a further block instead of
    // throwing. Released blocks stay in the pool for the next pass.
    Poco::MemoryPool pool(kBlock, 256);
    std::vector<void*> blocks(kBurst);
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            blocks[i] = pool.get();
        for (int i = 0; i < kBurst; ++i)
            pool.release(blocks[i]);
    }
}
BENCHMARK(pocoPoolBurst)->Name("mempool_burst.poco")->MinTime(0.02);
#endif

void bufferAppends(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(piece, 0x5A);
    for (auto _ : state) {
        // A new buffer for each pass, so growth from empty and the final release are part of the
        // measured time. With pieces of 16 and 256 bytes a pass appends 16000 and 256000 bytes.
        Olvex::Memory::CBuffer buffer;
        buffer.setIncreasedSize(4096);
        for (int i = 0; i < 1000; ++i)
            buffer.putBuffer(data.data(), piece);
        benchmark::DoNotOptimize(buffer.getBuffer());
    }
}
BENCHMARK(bufferAppends)->Name("buffer_append.zarorove")->Arg(16)->Arg(256)->MinTime(0.02);

void vectorAppends(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(piece, 0x5A);
    for (auto _ : state) {
        std::vector<unsigned char> buffer;
        // With libstdc++ the capacity doubles from the first piece: 16, 32 and so on up to 16384
        // for 16-byte pieces, which is 11 allocations. Pieces of 256 bytes also need 11, ending at
        // 262144.
        for (int i = 0; i < 1000; ++i)
            buffer.insert(buffer.end(), data.begin(), data.end());
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(vectorAppends)->Name("buffer_append.vector")->Arg(16)->Arg(256)->MinTime(0.02);

void bufferAppendsNoStep(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(piece, 0x5A);
    for (auto _ : state) {
        Olvex::Memory::CBuffer buffer;
        // Exactly the total the loop appends, so the factor 1000 has to follow the loop count if
        // that changes.
        buffer.reserve(1000 * piece);
        for (int i = 0; i < 1000; ++i)
            buffer.putBuffer(data.data(), piece);
        benchmark::DoNotOptimize(buffer.getBuffer());
    }
}
BENCHMARK(bufferAppendsNoStep)->Name("buffer_append_reserved.zarorove")->Arg(16)->Arg(256)->MinTime(0.02);

void vectorAppendsReserved(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(piece, 0x5A);
    for (auto _ : state) {
        std::vector<unsigned char> buffer;
        // After this the standard guarantees no reallocation up to the reserved size, so the
        // inserts only copy bytes and move the end.
        buffer.reserve(1000 * piece);
        for (int i = 0; i < 1000; ++i)
            buffer.insert(buffer.end(), data.begin(), data.end());
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(vectorAppendsReserved)->Name("buffer_append_reserved.vector")->Arg(16)->Arg(256)->MinTime(0.02);

} // namespace

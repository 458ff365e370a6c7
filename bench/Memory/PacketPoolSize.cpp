// The cost of the pool policy against the size of the pool: the same packet
// work on an engine over a 1 MiB pool and on one over a 1 GiB pool, in one
// process, so that the two run side by side.
//
// The policy and the pool are fixed once per process, so this program links
// the library's objects instead of the shared library, builds the second
// engine itself and points the packet paths at one engine or the other at
// the start of each case (the engine slot that the packet paths read).
// Everything else is the packet code as programs call it.
//
//   <case>.zarorove   the 1 GiB pool (1048576 pages, 21 orders)
//   <case>.pool_1MiB  the 1 MiB pool (1024 pages, 11 orders)
// so the ratio printed (our time over the peer's) is the growth of the cost
// from the small pool to the large one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Memory/PacketManagerInternal.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

namespace {

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;

struct Engines {
    PacketManagerInternal* small;
    PacketManagerInternal* large;
};

const Engines& engines()
{
    static const Engines e = [] {
        CPacketManager::PoolParameter param;
        param.totalSize = size_t(1) << 20;
        CPacketManager::config(CPacketManager::policyPool, NULL, &param);
        Engines made;
        made.small = PacketManagerInternal::engine();
        // The second engine reads the same settings; only the size differs.
        PacketManagerInternal::s_poolParameter.totalSize = size_t(1) << 30;
        made.large = new PacketManagerInternal();
        PacketManagerInternal::s_poolParameter.totalSize = param.totalSize;
        return made;
    }();
    return e;
}

void useEngine(PacketManagerInternal* pm) { PacketManagerInternal::s_engine.pointer.store(pm); }

/// One packet made and released at a time.
template <bool Large>
void createRelease(benchmark::State& state)
{
    useEngine(Large ? engines().large : engines().small);
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        CPacket p(size, 0);
        benchmark::DoNotOptimize(p.getBuffer());
    }
    if (!CPacket(size, 0).valid())
        state.SkipWithError("packet not made");
}

/// Two packets in flight, the older released first: a made, b made, a
/// released, b released. The second release finds its buddy free and, in a
/// pool otherwise unused, merges up to the largest run, which the next
/// packet splits again: a split and a merge through every order.
template <bool Large>
void twoInFlight(benchmark::State& state)
{
    useEngine(Large ? engines().large : engines().small);
    for (auto _ : state) {
        CPacket a(64, 0);
        CPacket b(64, 0);
        benchmark::DoNotOptimize(a.getBuffer());
        benchmark::DoNotOptimize(b.getBuffer());
        a.reset();
    }
}

/// 32 packets live at once; each step replaces the oldest with a new one of
/// a size from a fixed sequence (64 bytes to 2 KiB: runs of 1 to 4 pages, at
/// most a eighth of the small pool), so that runs of several orders are split
/// and merged in a pool that stays partly in use.
template <bool Large>
void churn(benchmark::State& state)
{
    useEngine(Large ? engines().large : engines().small);
    const size_t kLive = 32;
    std::vector<CPacket> ring(kLive);
    uint32_t seed = 12345;
    size_t at = 0;
    bool allMade = true;
    for (auto _ : state) {
        seed = seed * 1664525u + 1013904223u;
        const size_t size = size_t(64) << ((seed >> 24) % 6);
        ring[at] = CPacket(size, 0);
        allMade = allMade && ring[at].valid();
        at = at + 1 == kLive ? 0 : at + 1;
    }
    for (CPacket& p : ring)
        p.reset();
    if (!allMade)
        state.SkipWithError("packet not made");
}

const bool s_registered = [] {
    engines();
    for (int threads : {1, 8}) {
        // The thread count is part of the case name, since the pairing leaves it out.
        const std::string name = threads == 1 ? "pool_size_create_release" : "pool_size_create_release_8threads";
        benchmark::RegisterBenchmark((name + ".zarorove").c_str(), &createRelease<true>)
            ->Arg(64)->Threads(threads)->MinTime(0.05)->UseRealTime();
        benchmark::RegisterBenchmark((name + ".pool_1MiB").c_str(), &createRelease<false>)
            ->Arg(64)->Threads(threads)->MinTime(0.05)->UseRealTime();
    }
    benchmark::RegisterBenchmark("pool_size_two_in_flight.zarorove", &twoInFlight<true>)->MinTime(0.05);
    benchmark::RegisterBenchmark("pool_size_two_in_flight.pool_1MiB", &twoInFlight<false>)->MinTime(0.05);
    benchmark::RegisterBenchmark("pool_size_churn.zarorove", &churn<true>)->MinTime(0.05);
    benchmark::RegisterBenchmark("pool_size_churn.pool_1MiB", &churn<false>)->MinTime(0.05);
    return true;
}();

} // namespace

// The previous generation's packet handle beside the current one (the cost
// of its own heap handle) and beside a std::shared_ptr to a new array (two allocations, as the
// previous handle makes): create and release a
// packet of 64 and 1024 bytes with a 128-byte header, and copy a handle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Zarorove/Legacy/Packet.h"
#include "Zarorove/Memory/Packet.h"

namespace {

void legacyCreate(benchmark::State& state) {
    const unsigned long size = static_cast<unsigned long>(state.range(0));
    for (auto _ : state) {
        ::CPacket packet(size);
        benchmark::DoNotOptimize(packet.GetBuffer());
    }
}
BENCHMARK(legacyCreate)->Name("legacy_create.zarorove")->Arg(64)->Arg(1024)->MinTime(0.05);

void currentCreate(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Olvex::Memory::CPacket packet(size, 128);
        benchmark::DoNotOptimize(packet.getBuffer());
    }
}
BENCHMARK(currentCreate)->Name("legacy_create.current")->Arg(64)->Arg(1024)->MinTime(0.05);

void sharedCreate(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::shared_ptr<unsigned char> p(new unsigned char[size + 128], std::default_delete<unsigned char[]>());
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(sharedCreate)->Name("legacy_create.shared_ptr")->Arg(64)->Arg(1024)->MinTime(0.05);

void legacyCopy(benchmark::State& state) {
    ::CPacket packet(64);
    for (auto _ : state) {
        ::CPacket copy(packet);
        benchmark::DoNotOptimize(copy.GetBuffer());
    }
}
BENCHMARK(legacyCopy)->Name("legacy_copy.zarorove")->MinTime(0.05);

void sharedCopy(benchmark::State& state) {
    std::shared_ptr<unsigned char> p(new unsigned char[64 + 128], std::default_delete<unsigned char[]>());
    for (auto _ : state) {
        std::shared_ptr<unsigned char> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(sharedCopy)->Name("legacy_copy.shared_ptr")->MinTime(0.05);

} // namespace

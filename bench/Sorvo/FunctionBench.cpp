// A delegate call against std::function and a plain function pointer.
#include "Zarorove/Sorvo/Function.h"

#include <benchmark/benchmark.h>

#include <functional>

using Olvex::Sorvo::TFunction1;

namespace {

// noinline keeps a real call in every variant; otherwise the body could be merged into the loop.
__attribute__((noinline)) int plainTarget(int x) { return x + 1; }

struct Target {
    int base = 3;
    // Reads base, so the call depends on the object pointer as well as the argument.
    __attribute__((noinline)) int member(int x) { return x + base; }
    virtual int virt(int x) { return x * base; }
    virtual ~Target() {}
};

// Shared by the member and virtual cases; it outlives the callables, which hold only its address.
Target g_target;

void plainZarorove(benchmark::State& state) {
    TFunction1<int, int> f(&plainTarget);
    int x = 0;
    for (auto _ : state) {
        // Makes the compiler assume f may have changed, so it must load the target again on each
        // pass and cannot turn the call into a direct one.
        benchmark::DoNotOptimize(f);
        // The result is the next argument, so calls form a chain and cannot overlap freely. Here x
        // simply counts the passes.
        x = f(x);
        benchmark::DoNotOptimize(x);
    }
}
void plainStdFunction(benchmark::State& state) {
    std::function<int(int)> f(&plainTarget);
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        x = f(x);
        benchmark::DoNotOptimize(x);
    }
}
void plainPointer(benchmark::State& state) {
    int (*f)(int) = &plainTarget;
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        x = f(x);
        benchmark::DoNotOptimize(x);
    }
}

void memberZarorove(benchmark::State& state) {
    TFunction1<int, int> f(&Target::member, &g_target);
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        x = f(x);
        benchmark::DoNotOptimize(x);
    }
}
void memberStdFunction(benchmark::State& state) {
    Target* t = &g_target;
    // The lambda captures a single pointer, which libstdc++ stores inside the std::function
    // without a heap allocation.
    std::function<int(int)> f = [t](int x) { return t->member(x); };
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        x = f(x);
        benchmark::DoNotOptimize(x);
    }
}
void memberPointer(benchmark::State& state) {
    int (Target::*f)(int) = &Target::member;
    Target* t = &g_target;
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        // The object pointer is hidden from the compiler as well, since both it and f take part in
        // the call.
        benchmark::DoNotOptimize(t);
        x = (t->*f)(x);
        benchmark::DoNotOptimize(x);
    }
}

void virtualZarorove(benchmark::State& state) {
    TFunction1<int, int> f(&Target::virt, &g_target);
    // Starts at 1 because virt multiplies: from 0 the result would stay 0.
    int x = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        // The mask keeps the product from overflowing int. x runs 1, 3, 9 up to 59049; the next
        // product, 177147, is cut to 46075. No product exceeds 65535 * 3 = 196605.
        x = f(x) & 0xFFFF;
        benchmark::DoNotOptimize(x);
    }
}
void virtualStdFunction(benchmark::State& state) {
    Target* t = &g_target;
    // Two indirect steps: std::function reaches the lambda, which then calls virt through the
    // object.
    std::function<int(int)> f = [t](int x) { return t->virt(x); };
    int x = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f);
        x = f(x) & 0xFFFF;
        benchmark::DoNotOptimize(x);
    }
}

} // namespace

BENCHMARK(plainZarorove)->Name("call_plain.zarorove")->MinTime(0.05);
BENCHMARK(plainStdFunction)->Name("call_plain.std_function")->MinTime(0.05);
BENCHMARK(plainPointer)->Name("call_plain.pointer")->MinTime(0.05);
BENCHMARK(memberZarorove)->Name("call_member.zarorove")->MinTime(0.05);
BENCHMARK(memberStdFunction)->Name("call_member.std_function")->MinTime(0.05);
BENCHMARK(memberPointer)->Name("call_member.pointer")->MinTime(0.05);
BENCHMARK(virtualZarorove)->Name("call_virtual.zarorove")->MinTime(0.05);
BENCHMARK(virtualStdFunction)->Name("call_virtual.std_function")->MinTime(0.05);

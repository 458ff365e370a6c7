// Locks against their standard peers: uncontended and with 4 threads.
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Semaphore.h"

#include <benchmark/benchmark.h>

#include <semaphore.h>

#include <mutex>

using Olvex::Sorvo::CMutex;
using Olvex::Sorvo::CRecursiveMutex;
using Olvex::Sorvo::CSemaphore;

namespace {

// Each object on a cache line of its own, apart from the counter.
alignas(64) CMutex g_mutex;
alignas(64) std::mutex g_stdMutex;
alignas(64) CRecursiveMutex g_recursive;
alignas(64) std::recursive_mutex g_stdRecursive;
alignas(64) CSemaphore g_semaphore;
alignas(64) sem_t g_sem;
struct SemInit {
    SemInit() { sem_init(&g_sem, 0, 0); }
    ~SemInit() { sem_destroy(&g_sem); }
} g_semInit;

alignas(64) long g_counter = 0;

void mutexZarorove(benchmark::State& state) {
    for (auto _ : state) {
        g_mutex.enter();
        benchmark::DoNotOptimize(++g_counter);
        g_mutex.leave();
    }
}
void mutexStd(benchmark::State& state) {
    for (auto _ : state) {
        g_stdMutex.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_stdMutex.unlock();
    }
}

void recursiveZarorove(benchmark::State& state) {
    for (auto _ : state) {
        g_recursive.enter();
        benchmark::DoNotOptimize(++g_counter);
        g_recursive.leave();
    }
}
void recursiveStd(benchmark::State& state) {
    for (auto _ : state) {
        g_stdRecursive.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_stdRecursive.unlock();
    }
}

// Nested: the owner enters a second time.
void recursiveNestedZarorove(benchmark::State& state) {
    for (auto _ : state) {
        g_recursive.enter();
        g_recursive.enter();
        benchmark::DoNotOptimize(++g_counter);
        g_recursive.leave();
        g_recursive.leave();
    }
}
void recursiveNestedStd(benchmark::State& state) {
    for (auto _ : state) {
        g_stdRecursive.lock();
        g_stdRecursive.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_stdRecursive.unlock();
        g_stdRecursive.unlock();
    }
}

void semaphoreZarorove(benchmark::State& state) {
    for (auto _ : state) {
        g_semaphore.post();
        g_semaphore.pend();
    }
}
void semaphoreSem(benchmark::State& state) {
    for (auto _ : state) {
        sem_post(&g_sem);
        sem_wait(&g_sem);
    }
}

} // namespace

BENCHMARK(mutexZarorove)->Name("mutex.zarorove")->MinTime(0.05);
BENCHMARK(mutexStd)->Name("mutex.std")->MinTime(0.05);
BENCHMARK(mutexZarorove)->Name("mutex.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(mutexStd)->Name("mutex.std")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(recursiveZarorove)->Name("recursive_mutex.zarorove")->MinTime(0.05);
BENCHMARK(recursiveStd)->Name("recursive_mutex.std")->MinTime(0.05);
BENCHMARK(recursiveZarorove)->Name("recursive_mutex.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(recursiveStd)->Name("recursive_mutex.std")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(recursiveNestedZarorove)->Name("recursive_nested.zarorove")->MinTime(0.05);
BENCHMARK(recursiveNestedStd)->Name("recursive_nested.std")->MinTime(0.05);
BENCHMARK(semaphoreZarorove)->Name("semaphore.zarorove")->MinTime(0.05);
BENCHMARK(semaphoreSem)->Name("semaphore.sem_t")->MinTime(0.05);
BENCHMARK(semaphoreZarorove)->Name("semaphore.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(semaphoreSem)->Name("semaphore.sem_t")->Threads(4)->UseRealTime()->MinTime(0.1);

// Locks against their standard peers: uncontended and with 4 threads (the
// "_4threads" cases; both sides run 4 threads on one shared lock).
//
// Every case runs in a process that has started a thread. glibc's mutexes
// skip their atomic instructions while a process has never started one, so
// the single-thread cases would otherwise compare a lock without atomics
// (std::mutex) with ours, and only until the first threaded case has run.
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Semaphore.h"

#include <benchmark/benchmark.h>

#include <semaphore.h>
#include <time.h>

#include <mutex>
#include <thread>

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

struct ThreadedProcess {
    ThreadedProcess() { std::thread([] {}).join(); }
} g_threadedProcess;

// One lock under one interface: Lock::lock() and Lock::unlock().
struct OurMutex {
    static void lock() { g_mutex.enter(); }
    static void unlock() { g_mutex.leave(); }
};
struct StdMutex {
    static void lock() { g_stdMutex.lock(); }
    static void unlock() { g_stdMutex.unlock(); }
};
struct OurRecursive {
    static void lock() { g_recursive.enter(); }
    static void unlock() { g_recursive.leave(); }
};
struct StdRecursive {
    static void lock() { g_stdRecursive.lock(); }
    static void unlock() { g_stdRecursive.unlock(); }
};

template <class Lock>
void enterLeave(benchmark::State& state) {
    for (auto _ : state) {
        Lock::lock();
        benchmark::DoNotOptimize(++g_counter);
        Lock::unlock();
    }
}

// Nested: the owner enters a second time.
template <class Lock>
void enterTwice(benchmark::State& state) {
    for (auto _ : state) {
        Lock::lock();
        Lock::lock();
        benchmark::DoNotOptimize(++g_counter);
        Lock::unlock();
        Lock::unlock();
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

// A wait of at most one second that finds its unit there; the peer computes
// its deadline on the monotonic clock, as such a wait needs.
void semaphoreTimedZarorove(benchmark::State& state) {
    for (auto _ : state) {
        g_semaphore.post();
        g_semaphore.pend(1000u);
    }
}
void semaphoreTimedSem(benchmark::State& state) {
    for (auto _ : state) {
        sem_post(&g_sem);
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 1;
        sem_clockwait(&g_sem, CLOCK_MONOTONIC, &deadline);
    }
}

} // namespace

BENCHMARK(enterLeave<OurMutex>)->Name("mutex.zarorove")->MinTime(0.05);
BENCHMARK(enterLeave<StdMutex>)->Name("mutex.std")->MinTime(0.05);
BENCHMARK(enterLeave<OurMutex>)->Name("mutex_4threads.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(enterLeave<StdMutex>)->Name("mutex_4threads.std")->Threads(4)->UseRealTime()->MinTime(0.1);
// CMutex's own recursion against the standard recursive mutex.
BENCHMARK(enterTwice<OurMutex>)->Name("mutex_nested.zarorove")->MinTime(0.05);
BENCHMARK(enterTwice<StdRecursive>)->Name("mutex_nested.std")->MinTime(0.05);
BENCHMARK(enterLeave<OurRecursive>)->Name("recursive_mutex.zarorove")->MinTime(0.05);
BENCHMARK(enterLeave<StdRecursive>)->Name("recursive_mutex.std")->MinTime(0.05);
BENCHMARK(enterLeave<OurRecursive>)->Name("recursive_mutex_4threads.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(enterLeave<StdRecursive>)->Name("recursive_mutex_4threads.std")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(enterTwice<OurRecursive>)->Name("recursive_nested.zarorove")->MinTime(0.05);
BENCHMARK(enterTwice<StdRecursive>)->Name("recursive_nested.std")->MinTime(0.05);
BENCHMARK(semaphoreZarorove)->Name("semaphore.zarorove")->MinTime(0.05);
BENCHMARK(semaphoreSem)->Name("semaphore.sem_t")->MinTime(0.05);
BENCHMARK(semaphoreZarorove)->Name("semaphore_4threads.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(semaphoreSem)->Name("semaphore_4threads.sem_t")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(semaphoreTimedZarorove)->Name("semaphore_timed.zarorove")->MinTime(0.05);
BENCHMARK(semaphoreTimedSem)->Name("semaphore_timed.sem_t")->MinTime(0.05);

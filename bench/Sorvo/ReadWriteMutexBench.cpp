// The read/write lock in both modes against std::shared_mutex and
// pthread_rwlock: a read and a write hold uncontended, and reads from 4
// threads.
#include "Zarorove/Sorvo/ReadWriteMutex.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <shared_mutex>

using Olvex::Sorvo::CReadWriteMutex;

namespace {

// Each lock on a cache line of its own, apart from the counter.
alignas(64) CReadWriteMutex g_default(CReadWriteMutex::priorityDefault);
// The mode is set at construction, so each mode needs a lock object of its own.
alignas(64) CReadWriteMutex g_writeFirst(CReadWriteMutex::priorityWriteFirst);
alignas(64) std::shared_mutex g_shared;
// The static initializer gives default attributes, so no pthread_rwlock_init call has to run
// before the first benchmark.
alignas(64) pthread_rwlock_t g_rwlock = PTHREAD_RWLOCK_INITIALIZER;
// Shared by the cases of all the locks. A plain long is enough because the library runs registered
// benchmarks one after another and the write cases run on a single thread.
alignas(64) long g_counter = 0;

// The lock is a template argument, so its address is a compile-time constant in each
// instantiation, just as the peer functions name their global lock directly.
template <CReadWriteMutex* Lock>
void readZarorove(benchmark::State& state) {
    for (auto _ : state) {
        Lock->enterReading();
        benchmark::DoNotOptimize(g_counter);
        // The same leave() ends a reading and a writing hold, whereas std::shared_mutex needs the
        // unlock that matches its lock call.
        Lock->leave();
    }
}
template <CReadWriteMutex* Lock>
void writeZarorove(benchmark::State& state) {
    for (auto _ : state) {
        Lock->enterWriting();
        benchmark::DoNotOptimize(++g_counter);
        Lock->leave();
    }
}

void readShared(benchmark::State& state) {
    for (auto _ : state) {
        g_shared.lock_shared();
        benchmark::DoNotOptimize(g_counter);
        g_shared.unlock_shared();
    }
}
void writeShared(benchmark::State& state) {
    for (auto _ : state) {
        g_shared.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_shared.unlock();
    }
}

void readPthread(benchmark::State& state) {
    for (auto _ : state) {
        pthread_rwlock_rdlock(&g_rwlock);
        benchmark::DoNotOptimize(g_counter);
        pthread_rwlock_unlock(&g_rwlock);
    }
}
void writePthread(benchmark::State& state) {
    for (auto _ : state) {
        pthread_rwlock_wrlock(&g_rwlock);
        benchmark::DoNotOptimize(++g_counter);
        pthread_rwlock_unlock(&g_rwlock);
    }
}

} // namespace

// Default mode.
BENCHMARK(readZarorove<&g_default>)->Name("rwlock_read.zarorove")->MinTime(0.05);
BENCHMARK(readShared)->Name("rwlock_read.shared_mutex")->MinTime(0.05);
BENCHMARK(readPthread)->Name("rwlock_read.pthread_rwlock")->MinTime(0.05);
BENCHMARK(writeZarorove<&g_default>)->Name("rwlock_write.zarorove")->MinTime(0.05);
BENCHMARK(writeShared)->Name("rwlock_write.shared_mutex")->MinTime(0.05);
BENCHMARK(writePthread)->Name("rwlock_write.pthread_rwlock")->MinTime(0.05);
// Wall time is used because a thread blocked on the lock uses no CPU time, so a CPU measure would
// hide the waiting. The library adds the thread count to the reported name, which keeps this row
// apart from the single-threaded one.
BENCHMARK(readZarorove<&g_default>)->Name("rwlock_read.zarorove")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(readShared)->Name("rwlock_read.shared_mutex")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(readPthread)->Name("rwlock_read.pthread_rwlock")->Threads(4)->UseRealTime()->MinTime(0.1);

// Writer-preferring mode.
BENCHMARK(readZarorove<&g_writeFirst>)->Name("rwlock_writefirst_read.zarorove")->MinTime(0.05);
// The peers run again with the same locks as above, so that each writefirst name has its own
// figures to be compared with.
BENCHMARK(readShared)->Name("rwlock_writefirst_read.shared_mutex")->MinTime(0.05);
BENCHMARK(readPthread)->Name("rwlock_writefirst_read.pthread_rwlock")->MinTime(0.05);
BENCHMARK(writeZarorove<&g_writeFirst>)->Name("rwlock_writefirst_write.zarorove")->MinTime(0.05);
BENCHMARK(writeShared)->Name("rwlock_writefirst_write.shared_mutex")->MinTime(0.05);
BENCHMARK(writePthread)->Name("rwlock_writefirst_write.pthread_rwlock")->MinTime(0.05);
BENCHMARK(readZarorove<&g_writeFirst>)
    ->Name("rwlock_writefirst_read.zarorove")
    ->Threads(4)
    ->UseRealTime()
    ->MinTime(0.1);
BENCHMARK(readShared)->Name("rwlock_writefirst_read.shared_mutex")->Threads(4)->UseRealTime()->MinTime(0.1);
BENCHMARK(readPthread)->Name("rwlock_writefirst_read.pthread_rwlock")->Threads(4)->UseRealTime()->MinTime(0.1);

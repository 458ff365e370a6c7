// A thread's create and join against std::thread, and the calling thread's id
// against a raw gettid call.
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadLite.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

using namespace Olvex::Sorvo;

namespace {

void returnAtOnce(CThreadLite&) {}

void createJoinZarorove(benchmark::State& state) {
    CThreadLite thread(TFunction1<void, CThreadLite&>(&returnAtOnce), "bench");
    for (auto _ : state) {
        thread.createThread();
        thread.destroyThread(); // waits for the end and joins
    }
}

void createJoinStd(benchmark::State& state) {
    for (auto _ : state) {
        std::thread t([] {});
        t.join();
    }
}

void threadIdZarorove(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CThread::getCurrentThreadID());
}

void threadIdGettid(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(syscall(SYS_gettid));
}

} // namespace

BENCHMARK(createJoinZarorove)->Name("thread_create_join.zarorove")->MinTime(0.2)->UseRealTime();
BENCHMARK(createJoinStd)->Name("thread_create_join.std_thread")->MinTime(0.2)->UseRealTime();
BENCHMARK(threadIdZarorove)->Name("current_thread_id.zarorove")->MinTime(0.05);
BENCHMARK(threadIdGettid)->Name("current_thread_id.gettid")->MinTime(0.05);

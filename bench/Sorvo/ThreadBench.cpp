// Threads and the thread registry.
//
// - thread_create_join: a CThreadLite whose function returns at once, started
//   and destroyed (which waits for the end and joins), against std::thread
//   with an empty function, created and joined.
// - registry_*: the registry's per-thread lookups with 1,000 threads listed
//   (".zarorove") against the same call with 1 thread listed (".one_listed"),
//   so the ratio shows how the cost grows with the listing. The listed
//   threads are parked on a condition variable (no polling). The looked-up
//   thread is the first one started, which is the last in the list.
//   setCurrentTimeout runs on that listed thread itself (the only place it
//   finds a record); the others run on the benchmark's thread.
// - dump_threads_silent: dumpThreads at the default print level (warn), where
//   its info lines print nothing, with 1,000 and with 1 thread listed.
// - current_thread_id: the calling thread's id against a raw gettid call.
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadLite.h"
#include "Zarorove/Sorvo/ThreadManager.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// ---- a registry with many threads listed -----------------------------------------------------

const int kManyListed = 1000;
const int kStack = 64 * 1024;

// Threads that block until released; each is listed while it waits.
class Parked {
public:
    ~Parked() { resize(0); }

    /// Starts or ends parked threads until n are running.
    void resize(size_t n) {
        if (n < m_threads.size()) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_release = m_threads.size() - n; // the first waiters to wake leave
            }
            m_changed.notify_all();
            // Any n of them may stay: end the objects whose functions returned.
            while (m_threads.size() > n) {
                for (size_t i = 0; i < m_threads.size(); ++i) {
                    if (m_threads[i]->isThreadOver() || !m_threads[i]->looping()) {
                        m_threads[i].reset(); // joins
                        m_threads.erase(m_threads.begin() + static_cast<long>(i));
                        break;
                    }
                }
            }
            return;
        }
        while (m_threads.size() < n) {
            m_threads.emplace_back(
                new CThreadLite(TFunction1<void, CThreadLite&>(&Parked::park, this), "parked", 64, 0, kStack));
            m_threads.back()->createThread();
        }
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait(g, [&] { return m_waiting == m_threads.size(); });
    }

private:
    void park(CThreadLite& self) {
        std::unique_lock<std::mutex> g(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_release > 0; });
        --m_release;
        --m_waiting;
        self.cancelThread(); // lets resize() tell the leavers apart
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_waiting = 0;
    size_t m_release = 0;
    std::vector<std::unique_ptr<CThreadLite>> m_threads;
};

// The first listed thread: it runs batches of setCurrentTimeout calls on
// request and times them.
class Probe {
public:
    Probe() : m_thread(TFunction1<void, CThreadLite&>(&Probe::serve, this), "probe", 64, 0, kStack) {
        m_thread.createThread();
        while (m_thread.getThreadID() == -1)
            std::this_thread::yield();
    }
    ~Probe() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.destroyThread();
    }

    int id() { return m_thread.getThreadID(); }

    /// Seconds that `calls` calls of setCurrentTimeout took on the probe.
    double timeSetCurrentTimeout(int64_t calls) {
        std::unique_lock<std::mutex> g(m_lock);
        m_calls = calls;
        m_done = false;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_done; });
        return m_seconds;
    }

private:
    void serve(CThreadLite&) {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_changed.wait(g, [&] { return m_quit || m_calls > 0; });
            if (m_quit)
                return;
            int64_t calls = m_calls;
            m_calls = 0;
            g.unlock();
            auto start = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(CThread::setCurrentTimeout(60000));
            auto end = std::chrono::steady_clock::now();
            g.lock();
            m_seconds = std::chrono::duration<double>(end - start).count();
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_calls = 0;
    bool m_done = false;
    bool m_quit = false;
    double m_seconds = 0;
    CThreadLite m_thread;
};

// The probe, started first, and the parked threads listed after it.
class Listing {
public:
    static Listing& get() {
        static Listing listing;
        return listing;
    }
    /// n threads listed in all: the probe and n - 1 parked ones.
    void list(int n) { m_parked.resize(static_cast<size_t>(n - 1)); }
    Probe& probe() { return m_probe; }

private:
    Probe m_probe;
    Parked m_parked;
};

template <int Listed>
void setCurrentTimeoutListed(benchmark::State& state) {
    Listing& l = Listing::get();
    l.list(Listed);
    const int64_t batch = 1000;
    while (state.KeepRunningBatch(batch))
        state.SetIterationTime(l.probe().timeSetCurrentTimeout(batch));
}

template <int Listed>
void hasThreadListed(benchmark::State& state) {
    Listing& l = Listing::get();
    l.list(Listed);
    int id = l.probe().id();
    CThreadManager* manager = CThreadManager::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->hasThread(id));
}

template <int Listed>
void getThreadNameListed(benchmark::State& state) {
    Listing& l = Listing::get();
    l.list(Listed);
    int id = l.probe().id();
    CThreadManager* manager = CThreadManager::instance();
    String name;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->getThreadNameByID(id, name));
}

template <int Listed>
void dumpThreadsSilent(benchmark::State& state) {
    Listing& l = Listing::get();
    l.list(Listed);
    setPrintLogLevel(3); // warn: the info lines of the table print nothing
    CThreadManager* manager = CThreadManager::instance();
    for (auto _ : state)
        manager->dumpThreads();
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
BENCHMARK(setCurrentTimeoutListed<kManyListed>)->Name("registry_set_current_timeout.zarorove")->UseManualTime();
BENCHMARK(setCurrentTimeoutListed<1>)->Name("registry_set_current_timeout.one_listed")->UseManualTime();
BENCHMARK(hasThreadListed<kManyListed>)->Name("registry_has_thread.zarorove");
BENCHMARK(hasThreadListed<1>)->Name("registry_has_thread.one_listed");
BENCHMARK(getThreadNameListed<kManyListed>)->Name("registry_get_thread_name.zarorove");
BENCHMARK(getThreadNameListed<1>)->Name("registry_get_thread_name.one_listed");
BENCHMARK(dumpThreadsSilent<kManyListed>)->Name("dump_threads_silent.zarorove");
BENCHMARK(dumpThreadsSilent<1>)->Name("dump_threads_silent.one_listed");
BENCHMARK(threadIdZarorove)->Name("current_thread_id.zarorove")->MinTime(0.05);
BENCHMARK(threadIdGettid)->Name("current_thread_id.gettid")->MinTime(0.05);

// Timer dispatch lateness (from due time to callback start, median and 99th
// percentile) with 1, 1,000 and 10,000 periodic timers, against Boost.Asio
// steady_timer on a thread pool and raw timerfd with epoll (the floor); and
// timer start/stop throughput from 8 threads.
//
// The lateness cases report the lateness itself as their (manual) time, so
// the printed peer/ours ratio compares lateness directly. Our due time is the
// nominal one: the moment start() was called plus the delay plus whole
// periods (the manager counts from its last tick, up to one tick earlier).
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Time.h"
#include "Zarorove/Sorvo/Timer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Olvex::Sorvo;

namespace {

const int kPeriodMs = 100;
const int kWindowMs = 1200;
const int kPoolThreads = 4;

int64_t nowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Lateness samples, filled from many threads.
struct Samples {
    explicit Samples(size_t capacity) : values(capacity) {}
    std::vector<int64_t> values;
    std::atomic<size_t> count{0};
    void add(int64_t v) {
        size_t i = count.fetch_add(1, std::memory_order_relaxed);
        if (i < values.size())
            values[i] = v;
    }
    // Median and 99th percentile in seconds (negative lateness counts as 0).
    void report(benchmark::State& state, bool p99) {
        size_t n = std::min(count.load(), values.size());
        if (n == 0) {
            state.SkipWithError("no samples");
            return;
        }
        std::vector<int64_t> v(values.begin(), values.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        int64_t median = std::max<int64_t>(0, v[n / 2]);
        int64_t high = std::max<int64_t>(0, v[std::min(n - 1, n * 99 / 100)]);
        state.counters["median_ms"] = median / 1000.0;
        state.counters["p99_ms"] = high / 1000.0;
        state.counters["samples"] = static_cast<double>(n);
        // A floor of 1 us keeps the ratio finite.
        state.SetIterationTime(std::max<int64_t>(1, p99 ? high : median) / 1e6);
    }
};

size_t capacityFor(int timers) {
    return static_cast<size_t>(timers) * (kWindowMs / kPeriodMs + 2) + 1024;
}

// ---------------------------------------------------------------- Zarorove

struct OurTimer {
    CTimer timer{"bench"};
    int64_t firstDueUs = 0;
    std::atomic<int64_t> fired{0};
    Samples* samples = nullptr;
    void proc(unsigned long) {
        int64_t now = nowUs();
        int64_t k = fired.fetch_add(1, std::memory_order_relaxed);
        samples->add(now - (firstDueUs + k * kPeriodMs * 1000));
    }
};

void latencyZarorove(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n));
        std::vector<std::unique_ptr<OurTimer>> timers;
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new OurTimer);
            timers.back()->samples = &samples;
        }
        for (int i = 0; i < n; ++i) {
            OurTimer& t = *timers[i];
            unsigned delay = 20 + static_cast<unsigned>(i % kPeriodMs); // spread over the period
            t.firstDueUs = nowUs() + delay * 1000;
            t.timer.start(TFunction1<void, unsigned long>(&OurTimer::proc, &t), delay, kPeriodMs, 0, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        for (auto& t : timers)
            t->timer.stopAndWait();
        // A dropped firing (callback still running) would shift a timer's
        // count off its grid and show as a period late: none are expected.
        samples.report(state, p99);
    }
}

// -------------------------------------------------------------- Boost.Asio

struct AsioTimer {
    explicit AsioTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point due;
    Samples* samples = nullptr;
    std::atomic<bool>* stop = nullptr;
    void arm() {
        timer.expires_at(due);
        timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec || stop->load(std::memory_order_relaxed))
                return;
            auto now = std::chrono::steady_clock::now();
            samples->add(std::chrono::duration_cast<std::chrono::microseconds>(now - due).count());
            due += std::chrono::milliseconds(kPeriodMs);
            arm();
        });
    }
};

void latencyAsio(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n));
        std::atomic<bool> stop{false};
        boost::asio::io_context io;
        auto work = boost::asio::make_work_guard(io);
        std::vector<std::unique_ptr<AsioTimer>> timers;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new AsioTimer(io));
            AsioTimer& t = *timers.back();
            t.samples = &samples;
            t.stop = &stop;
            t.due = start + std::chrono::milliseconds(20 + i % kPeriodMs);
            t.arm();
        }
        std::vector<std::thread> pool;
        for (int i = 0; i < kPoolThreads; ++i)
            pool.emplace_back([&io] { io.run(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        stop = true;
        work.reset();
        io.stop();
        for (auto& th : pool)
            th.join();
        samples.report(state, p99);
    }
}

// ------------------------------------------------------ timerfd and epoll

void latencyTimerfd(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n));
        int ep = epoll_create1(EPOLL_CLOEXEC);
        std::vector<int> fds(n);
        std::vector<int64_t> firstDue(n), fired(n, 0);
        timespec base;
        clock_gettime(CLOCK_MONOTONIC, &base);
        int64_t baseUs = static_cast<int64_t>(base.tv_sec) * 1000000 + base.tv_nsec / 1000;
        bool ok = ep >= 0;
        for (int i = 0; i < n && ok; ++i) {
            fds[i] = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            if (fds[i] < 0) {
                ok = false;
                break;
            }
            firstDue[i] = baseUs + (20 + i % kPeriodMs) * 1000;
            itimerspec setting = {};
            setting.it_value.tv_sec = firstDue[i] / 1000000;
            setting.it_value.tv_nsec = (firstDue[i] % 1000000) * 1000;
            setting.it_interval.tv_nsec = kPeriodMs * 1000000L;
            timerfd_settime(fds[i], TFD_TIMER_ABSTIME, &setting, nullptr);
            epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.u32 = static_cast<uint32_t>(i);
            epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
        }
        if (!ok) {
            for (int fd : fds)
                if (fd > 0)
                    close(fd);
            if (ep >= 0)
                close(ep);
            state.SkipWithError("timerfd_create failed (descriptor limit?)");
            return;
        }
        int64_t end = nowUs() + kWindowMs * 1000;
        std::vector<epoll_event> events(1024);
        while (nowUs() < end) {
            int got = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
            int64_t now = nowUs();
            for (int e = 0; e < got; ++e) {
                int i = static_cast<int>(events[e].data.u32);
                uint64_t expirations = 0;
                if (read(fds[i], &expirations, sizeof expirations) != sizeof expirations)
                    continue;
                // The latest expiration is the one being served now.
                fired[i] += static_cast<int64_t>(expirations);
                samples.add(now - (firstDue[i] + (fired[i] - 1) * kPeriodMs * 1000));
            }
        }
        for (int fd : fds)
            close(fd);
        close(ep);
        samples.report(state, p99);
    }
}

// ------------------------------------------------- start/stop from 8 threads

void nothing(unsigned long) {}

void startStopZarorove(benchmark::State& state) {
    CTimer timer("startstop");
    TFunction1<void, unsigned long> proc(&nothing);
    for (auto _ : state) {
        timer.start(proc, 60000, 0, 0, 0);
        timer.stop(false);
    }
}

boost::asio::io_context* g_io = nullptr;

void startStopAsio(benchmark::State& state) {
    static std::unique_ptr<boost::asio::io_context> io;
    static std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    static std::thread runner;
    if (state.thread_index() == 0) {
        io.reset(new boost::asio::io_context);
        work.reset(new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io->get_executor()));
        runner = std::thread([] { io->run(); });
        g_io = io.get();
    }
    // Other threads wait until the context exists.
    while (!__atomic_load_n(&g_io, __ATOMIC_ACQUIRE))
        std::this_thread::yield();
    {
        boost::asio::steady_timer timer(*g_io);
        for (auto _ : state) {
            timer.expires_after(std::chrono::seconds(60));
            timer.async_wait([](const boost::system::error_code&) {});
            timer.cancel();
        }
    }
    if (state.thread_index() == 0) {
        work.reset();
        runner.join();
        __atomic_store_n(&g_io, nullptr, __ATOMIC_RELEASE);
        io.reset();
    }
}

void latencyZaroroveMedian(benchmark::State& s) { latencyZarorove(s, false); }
void latencyZaroroveP99(benchmark::State& s) { latencyZarorove(s, true); }
void latencyAsioMedian(benchmark::State& s) { latencyAsio(s, false); }
void latencyAsioP99(benchmark::State& s) { latencyAsio(s, true); }
void latencyTimerfdMedian(benchmark::State& s) { latencyTimerfd(s, false); }
void latencyTimerfdP99(benchmark::State& s) { latencyTimerfd(s, true); }

} // namespace

#define LATENCY(fn, name) \
    BENCHMARK(fn)->Name(name)->Arg(1)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

LATENCY(latencyZaroroveMedian, "timer_lateness_median.zarorove");
LATENCY(latencyAsioMedian, "timer_lateness_median.asio");
LATENCY(latencyTimerfdMedian, "timer_lateness_median.timerfd");
LATENCY(latencyZaroroveP99, "timer_lateness_p99.zarorove");
LATENCY(latencyAsioP99, "timer_lateness_p99.asio");
LATENCY(latencyTimerfdP99, "timer_lateness_p99.timerfd");

BENCHMARK(startStopZarorove)->Name("timer_start_stop.zarorove")->Threads(8)->MinTime(0.1)->UseRealTime();
BENCHMARK(startStopAsio)->Name("timer_start_stop.asio")->Threads(8)->MinTime(0.1)->UseRealTime();

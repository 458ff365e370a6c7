// Timers against Boost.Asio steady_timer (and raw timerfd with epoll, the
// floor of dispatch lateness). Every case runs the same work on both sides.
//
// - timer_lateness_median / timer_lateness_p99, 1, 1,000 and 10,000 periodic
//   timers: from the nominal due time (the moment just before start() plus the
//   delay plus whole periods) to the callback's start, as measured, negative
//   values included. A call before its nominal due time is early: the k-th
//   call serves the k-th period at the earliest, whatever periods were
//   skipped; early_count, early_pct and early_max_ms report them. The case's
//   (manual) time is the lateness itself, at least 1 us so that the ratio
//   stays finite; the counters are the figures to read.
// - timer_start_stop_before_waiting/N: start+stop, on one thread, of a timer
//   due before N waiting timers (N = 1,000, 10,000, 100,000).
// - timer_start_random/N: N stopped timers started with random due times
//   (the same for both sides); the time shown is per timer.
// - timer_churn: 100 periodic timers (period 50 ms, 2 s) while another thread
//   stops and restarts timers among 100,000 waiting ones as fast as it can
//   (restarts_per_s). due_per_delivered is the number of periods that came
//   due per callback delivered (1.0: no period lost), and the case's time is
//   that figure, in seconds; early calls are counted as above.
// - timer_cpu_per_firing/10000: process CPU time per delivered call with
//   10,000 periodic timers (period 100 ms), after a warm-up.
// - timer_start_stop (8 threads): start+stop of a timer of each thread.
// - timer_slow_pass_gap/1000: 1,000 periodic timers (100 ms) on one grid
//   whose callbacks sleep 50 ms, so that 1,000 slow callbacks come due at
//   once every 100 ms, and a 10 ms probe timer: the case's time is the
//   longest gap between two probe calls (ours: between two tick passes that
//   reach the probe), after a warm-up once the workers exist.
// - timer_slow_due_per_delivered/2000: the same load with 2,000 slow timers
//   for 2.4 s: periods due per call delivered (1.0: none lost), as the case's
//   time in seconds; delivered_pct, the lateness from the grid point each
//   call serves (late_median_ms, late_p99_ms) and the probe's longest gap
//   (probe_gap_ms) are counters.
// - timer_10ms_period: ten 10 ms periodic timers whose grids lie 0 to 9 ms
//   after the tick's readings (ours are started in a callback, just after a
//   reading); the case's time is the longest mean period among them (10 ms:
//   100 calls a second each); calls_per_s_min and _max are counters.
//
// Threads: ours runs its "TimerManager" tick and as many pooled workers as
// callbacks run at once; Asio runs its io_context on kPoolThreads (4) threads
// where timers fire (lateness, churn, CPU, the 10 ms period), on one thread
// in the start and stop cases, and on one thread for every slow callback
// that runs at once plus four (N + 4) in the slow cases, as many as our pool
// grows to; the timerfd floor runs on the measuring thread.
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
#include <functional>
#include <memory>
#include <mutex>
#include <random>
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

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t processCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void nothing(unsigned long) {}

// Random delays in [lowMs, highMs], the same sequence for ours and the peer.
std::vector<unsigned> randomDelays(size_t n, unsigned lowMs, unsigned highMs, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned> pick(lowMs, highMs);
    std::vector<unsigned> delays(n);
    for (unsigned& d : delays)
        d = pick(random);
    return delays;
}

// An io_context run by kPoolThreads threads, kept busy by a work guard.
struct AsioPool {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    explicit AsioPool(int count = kPoolThreads) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    // Ends the threads; the context stays until the destructor, so timers
    // can be destroyed in between.
    void join() {
        work.reset();
        io.stop();
        for (auto& th : threads)
            th.join();
        threads.clear();
    }
    ~AsioPool() { join(); }
};

// Lateness samples (microseconds, negative when early), filled from many
// threads.
struct Samples {
    explicit Samples(size_t capacity) : values(capacity) {}
    std::vector<int64_t> values;
    std::atomic<size_t> count{0};
    void add(int64_t v) {
        size_t i = count.fetch_add(1, std::memory_order_relaxed);
        if (i < values.size())
            values[i] = v;
    }
    // Median and 99th percentile as measured; early firings on their own.
    void report(benchmark::State& state, bool p99) {
        size_t n = std::min(count.load(), values.size());
        if (n == 0) {
            state.SkipWithError("no samples");
            return;
        }
        std::vector<int64_t> v(values.begin(), values.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        int64_t median = v[n / 2];
        int64_t high = v[std::min(n - 1, n * 99 / 100)];
        size_t early = static_cast<size_t>(std::lower_bound(v.begin(), v.end(), 0) - v.begin());
        state.counters["median_ms"] = median / 1000.0;
        state.counters["p99_ms"] = high / 1000.0;
        state.counters["samples"] = static_cast<double>(n);
        state.counters["early_count"] = static_cast<double>(early);
        state.counters["early_pct"] = 100.0 * static_cast<double>(early) / static_cast<double>(n);
        state.counters["early_max_ms"] = early ? -v[0] / 1000.0 : 0.0;
        // The ratio needs a positive time: 1 us at least.
        state.SetIterationTime(std::max<int64_t>(1, p99 ? high : median) / 1e6);
    }
};

size_t capacityFor(int timers, int windowMs, int periodMs) {
    return static_cast<size_t>(timers) * (windowMs / periodMs + 2) + 1024;
}

// ---------------------------------------------------------------- lateness

// A periodic timer of ours that records each callback's lateness against the
// nominal schedule: the k-th callback (from 0) serves the k-th period at the
// earliest, so coming before it is early whatever periods were skipped.
struct OurTimer {
    CTimer timer{"bench"};
    int64_t firstDueUs = 0;
    int periodMs = kPeriodMs;
    std::atomic<int64_t> fired{0};
    Samples* samples = nullptr;
    void proc(unsigned long) {
        int64_t now = nowUs();
        int64_t k = fired.fetch_add(1, std::memory_order_relaxed);
        if (samples)
            samples->add(now - (firstDueUs + k * periodMs * 1000));
    }
    // Nominal due time counted from just before the call: never later than
    // the real one, so "early" is never overstated.
    void start(unsigned delayMs) {
        firstDueUs = nowUs() + static_cast<int64_t>(delayMs) * 1000;
        timer.start(TFunction1<void, unsigned long>(&OurTimer::proc, this), delayMs, periodMs, 0, 0);
    }
};

void latencyZarorove(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n, kWindowMs, kPeriodMs));
        std::vector<std::unique_ptr<OurTimer>> timers;
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new OurTimer);
            timers.back()->samples = &samples;
        }
        for (int i = 0; i < n; ++i)
            timers[i]->start(20 + static_cast<unsigned>(i % kPeriodMs)); // spread over the period
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        for (auto& t : timers)
            t->timer.stopAndWait();
        samples.report(state, p99);
    }
}

struct AsioTimer {
    explicit AsioTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds period{kPeriodMs};
    Samples* samples = nullptr;
    std::atomic<int64_t>* delivered = nullptr; // callbacks for periods due up to countUntilUs
    int64_t countUntilUs = INT64_MAX;
    int64_t firstDueUs = 0;
    std::atomic<bool>* stop = nullptr;
    // steady_clock is CLOCK_MONOTONIC, the clock of nowUs().
    int64_t dueUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
    }
    void arm() {
        timer.expires_at(due);
        timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec || stop->load(std::memory_order_relaxed))
                return;
            int64_t now = nowUs();
            if (samples)
                samples->add(now - dueUs());
            if (delivered && dueUs() <= countUntilUs)
                delivered->fetch_add(1, std::memory_order_relaxed);
            due += period;
            arm();
        });
    }
};

void latencyAsio(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n, kWindowMs, kPeriodMs));
        std::atomic<bool> stop{false};
        {
            AsioPool pool;
            std::vector<std::unique_ptr<AsioTimer>> timers;
            for (int i = 0; i < n; ++i) {
                timers.emplace_back(new AsioTimer(pool.io));
                AsioTimer& t = *timers.back();
                t.samples = &samples;
                t.stop = &stop;
                t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + i % kPeriodMs);
                t.arm();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
            stop = true;
            pool.join();
        }
        samples.report(state, p99);
    }
}

void latencyTimerfd(benchmark::State& state, bool p99) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Samples samples(capacityFor(n, kWindowMs, kPeriodMs));
        int ep = epoll_create1(EPOLL_CLOEXEC);
        std::vector<int> fds(n, -1);
        std::vector<int64_t> firstDue(n), fired(n, 0);
        int64_t baseUs = nowUs();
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
                if (fd >= 0)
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
            for (int e = 0; e < got; ++e) {
                int i = static_cast<int>(events[e].data.u32);
                uint64_t expirations = 0;
                if (read(fds[i], &expirations, sizeof expirations) != sizeof expirations)
                    continue;
                // Read after the expirations: they all lie before it.
                int64_t now = nowUs();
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

// ------------------------------------- start+stop before N waiting timers

// N waiting timers due in 600 to 1200 s; the timer started and stopped is due
// in 60 s, before all of them. They are filed in the order of their due
// times, so that setting them up costs little however the timers are kept.
const unsigned kWaitLowMs = 600000, kWaitHighMs = 1200000, kBeforeMs = 60000;

std::vector<unsigned> waitingDelays(size_t n, unsigned seed) {
    std::vector<unsigned> delays = randomDelays(n, kWaitLowMs, kWaitHighMs, seed);
    std::sort(delays.begin(), delays.end());
    return delays;
}

struct OurWaiting {
    explicit OurWaiting(size_t n, unsigned seed = 1) {
        std::vector<unsigned> delays = waitingDelays(n, seed);
        TFunction1<void, unsigned long> proc(&nothing);
        for (size_t i = 0; i < n; ++i) {
            timers.emplace_back(new CTimer("waiting"));
            timers.back()->start(proc, delays[i], 0, 0, 0);
        }
    }
    ~OurWaiting() {
        for (auto& t : timers)
            t->stop();
    }
    std::vector<std::unique_ptr<CTimer>> timers;
};

struct AsioWaiting {
    AsioWaiting(boost::asio::io_context& io, size_t n, unsigned seed = 1) {
        std::vector<unsigned> delays = waitingDelays(n, seed);
        auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            timers.emplace_back(new boost::asio::steady_timer(io));
            timers.back()->expires_at(now + std::chrono::milliseconds(delays[i]));
            timers.back()->async_wait([](const boost::system::error_code&) {});
        }
    }
    ~AsioWaiting() {
        for (auto& t : timers)
            t->cancel();
    }
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
};

void startStopBeforeZarorove(benchmark::State& state) {
    OurWaiting waiting(static_cast<size_t>(state.range(0)));
    CTimer timer("before");
    TFunction1<void, unsigned long> proc(&nothing);
    for (auto _ : state) {
        timer.start(proc, kBeforeMs, 0, 0, 0);
        timer.stop(false);
    }
}

void startStopBeforeAsio(benchmark::State& state) {
    AsioPool pool(1);
    std::unique_ptr<AsioWaiting> waiting(new AsioWaiting(pool.io, static_cast<size_t>(state.range(0))));
    boost::asio::steady_timer timer(pool.io);
    for (auto _ : state) {
        timer.expires_after(std::chrono::milliseconds(kBeforeMs));
        timer.async_wait([](const boost::system::error_code&) {});
        timer.cancel();
    }
    waiting.reset();
}

// ------------------------------------------- N starts with random due times

int startIterations(long n) { return static_cast<int>(std::max(5L, 1000000L / n)); }

void startRandomZarorove(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<std::unique_ptr<CTimer>> timers;
    for (size_t i = 0; i < n; ++i)
        timers.emplace_back(new CTimer("random"));
    TFunction1<void, unsigned long> proc(&nothing);
    unsigned seed = 7;
    for (auto _ : state) {
        std::vector<unsigned> delays = randomDelays(n, 1000, kWaitHighMs, seed++);
        int64_t begin = nowNs();
        for (size_t i = 0; i < n; ++i)
            timers[i]->start(proc, delays[i], 0, 0, 0);
        int64_t end = nowNs();
        state.SetIterationTime(static_cast<double>(end - begin) / 1e9 / static_cast<double>(n));
        for (auto& t : timers)
            t->stop();
    }
}

void startRandomAsio(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    AsioPool pool(1);
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    for (size_t i = 0; i < n; ++i)
        timers.emplace_back(new boost::asio::steady_timer(pool.io));
    std::atomic<size_t> ended{0};
    auto handler = [&ended](const boost::system::error_code&) { ended.fetch_add(1, std::memory_order_relaxed); };
    unsigned seed = 7;
    for (auto _ : state) {
        std::vector<unsigned> delays = randomDelays(n, 1000, kWaitHighMs, seed++);
        ended = 0;
        int64_t begin = nowNs();
        auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            timers[i]->expires_at(now + std::chrono::milliseconds(delays[i]));
            timers[i]->async_wait(handler);
        }
        int64_t end = nowNs();
        state.SetIterationTime(static_cast<double>(end - begin) / 1e9 / static_cast<double>(n));
        for (auto& t : timers)
            t->cancel();
        while (ended.load(std::memory_order_relaxed) < n)
            std::this_thread::yield();
    }
}

// ------------------------------------------- periodic timers under churn

const int kChurnPeriodic = 100, kChurnPeriodMs = 50, kChurnWindowMs = 2000, kChurnWaiting = 100000;

// Counts the periods of each periodic timer that came due in the window and
// the callbacks delivered for them.
struct ChurnTally {
    std::atomic<int64_t> delivered{0};
    int64_t due = 0;
    // Grid points of a timer first due at firstDueUs in [.., endUs].
    void addDue(int64_t firstDueUs, int64_t endUs, int periodMs) {
        if (endUs >= firstDueUs)
            due += (endUs - firstDueUs) / (periodMs * 1000) + 1;
    }
    void report(benchmark::State& state, Samples& samples) {
        int64_t got = delivered.load();
        double ratio = got ? static_cast<double>(due) / static_cast<double>(got) : 0.0;
        state.counters["due"] = static_cast<double>(due);
        state.counters["delivered"] = static_cast<double>(got);
        state.counters["due_per_delivered"] = ratio;
        size_t n = std::min(samples.count.load(), samples.values.size());
        std::vector<int64_t> v(samples.values.begin(), samples.values.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        size_t early = static_cast<size_t>(std::lower_bound(v.begin(), v.end(), 0) - v.begin());
        state.counters["early_count"] = static_cast<double>(early);
        state.counters["early_max_ms"] = early ? -v[0] / 1000.0 : 0.0;
        if (got == 0)
            state.SkipWithError("no firings");
        else
            state.SetIterationTime(ratio);
    }
};

// The periodic timer of the churn case: counts callbacks whose nominal
// period lies in the window (callbacks come in order, one per period at most).
struct OurChurnTimer : OurTimer {
    ChurnTally* tally = nullptr;
    std::atomic<int64_t>* endUs = nullptr;
    void proc(unsigned long) {
        int64_t now = nowUs();
        int64_t k = fired.fetch_add(1, std::memory_order_relaxed);
        samples->add(now - (firstDueUs + k * periodMs * 1000));
        if (now - (now - firstDueUs) % (periodMs * 1000) <= endUs->load(std::memory_order_relaxed))
            tally->delivered.fetch_add(1, std::memory_order_relaxed);
    }
    void start(unsigned delayMs) {
        firstDueUs = nowUs() + static_cast<int64_t>(delayMs) * 1000;
        timer.start(TFunction1<void, unsigned long>(&OurChurnTimer::proc, this), delayMs, periodMs, 0, 0);
    }
};

void churnZarorove(benchmark::State& state) {
    for (auto _ : state) {
        OurWaiting waiting(kChurnWaiting, 3);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> restarts{0};
        int64_t churnStartUs = nowUs();
        std::thread churn([&] {
            std::mt19937 random(11);
            std::uniform_int_distribution<size_t> which(0, waiting.timers.size() - 1);
            std::uniform_int_distribution<unsigned> delay(kWaitLowMs, kWaitHighMs);
            TFunction1<void, unsigned long> proc(&nothing);
            while (!stop.load(std::memory_order_relaxed)) {
                CTimer& t = *waiting.timers[which(random)];
                t.stop();
                t.start(proc, delay(random), 0, 0, 0);
                restarts.fetch_add(1, std::memory_order_relaxed);
            }
        });
        Samples samples(capacityFor(kChurnPeriodic, kChurnWindowMs * 2, kChurnPeriodMs));
        ChurnTally tally;
        std::atomic<int64_t> endUs{INT64_MAX};
        std::vector<std::unique_ptr<OurChurnTimer>> timers;
        for (int i = 0; i < kChurnPeriodic; ++i) {
            timers.emplace_back(new OurChurnTimer);
            OurChurnTimer& t = *timers.back();
            t.samples = &samples;
            t.tally = &tally;
            t.endUs = &endUs;
            t.periodMs = kChurnPeriodMs;
        }
        int64_t startUs = nowUs();
        endUs = startUs + kChurnWindowMs * 1000;
        for (int i = 0; i < kChurnPeriodic; ++i)
            timers[i]->start(20 + static_cast<unsigned>(i % kChurnPeriodMs));
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::microseconds(endUs.load() - nowUs()));
        // Late callbacks for periods due before the end still count.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kChurnPeriodMs));
        stop = true;
        churn.join();
        state.counters["restarts_per_s"] = restarts.load() * 1e6 / static_cast<double>(nowUs() - churnStartUs);
        for (auto& t : timers)
            t->timer.stopAndWait();
        for (auto& t : timers)
            tally.addDue(t->firstDueUs, endUs.load(), kChurnPeriodMs);
        tally.report(state, samples);
    }
}

void churnAsio(benchmark::State& state) {
    for (auto _ : state) {
        Samples samples(capacityFor(kChurnPeriodic, kChurnWindowMs * 2, kChurnPeriodMs));
        ChurnTally tally;
        std::atomic<bool> stopPeriodic{false};
        AsioPool pool;
        std::unique_ptr<AsioWaiting> waiting(new AsioWaiting(pool.io, kChurnWaiting, 3));
        std::atomic<bool> stop{false};
        std::atomic<int64_t> restarts{0};
        int64_t churnStartUs = nowUs();
        std::thread churn([&] {
            std::mt19937 random(11);
            std::uniform_int_distribution<size_t> which(0, waiting->timers.size() - 1);
            std::uniform_int_distribution<unsigned> delay(kWaitLowMs, kWaitHighMs);
            while (!stop.load(std::memory_order_relaxed)) {
                boost::asio::steady_timer& t = *waiting->timers[which(random)];
                t.cancel();
                t.expires_after(std::chrono::milliseconds(delay(random)));
                t.async_wait([](const boost::system::error_code&) {});
                restarts.fetch_add(1, std::memory_order_relaxed);
            }
        });
        std::vector<std::unique_ptr<AsioTimer>> timers;
        auto start = std::chrono::steady_clock::now();
        int64_t endUs = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count() +
                        kChurnWindowMs * 1000;
        for (int i = 0; i < kChurnPeriodic; ++i) {
            timers.emplace_back(new AsioTimer(pool.io));
            AsioTimer& t = *timers.back();
            t.samples = &samples;
            t.delivered = &tally.delivered;
            t.countUntilUs = endUs;
            t.stop = &stopPeriodic;
            t.period = std::chrono::milliseconds(kChurnPeriodMs);
            t.due = start + std::chrono::milliseconds(20 + i % kChurnPeriodMs);
            t.firstDueUs = t.dueUs();
            t.arm();
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kChurnWindowMs));
        // Late callbacks for periods due before the end still count.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kChurnPeriodMs));
        stop = true;
        churn.join();
        state.counters["restarts_per_s"] = restarts.load() * 1e6 / static_cast<double>(nowUs() - churnStartUs);
        stopPeriodic = true;
        pool.join();
        for (auto& t : timers)
            tally.addDue(t->firstDueUs, endUs, kChurnPeriodMs);
        timers.clear();
        waiting.reset();
        tally.report(state, samples);
    }
}

// ------------------------------------------------------ CPU per firing

const int kCpuWindowMs = 2000, kCpuWarmMs = 300;

void cpuPerFiringZarorove(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<OurTimer>> timers;
        for (int i = 0; i < n; ++i)
            timers.emplace_back(new OurTimer);
        for (int i = 0; i < n; ++i)
            timers[i]->start(20 + static_cast<unsigned>(i % kPeriodMs));
        auto firings = [&] {
            int64_t sum = 0;
            for (auto& t : timers)
                sum += t->fired.load(std::memory_order_relaxed);
            return sum;
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(kCpuWarmMs));
        int64_t cpu0 = processCpuNs(), fired0 = firings();
        std::this_thread::sleep_for(std::chrono::milliseconds(kCpuWindowMs));
        int64_t cpu1 = processCpuNs(), fired1 = firings();
        for (auto& t : timers)
            t->timer.stopAndWait();
        int64_t count = std::max<int64_t>(1, fired1 - fired0);
        state.counters["firings"] = static_cast<double>(count);
        state.SetIterationTime(static_cast<double>(cpu1 - cpu0) / 1e9 / static_cast<double>(count));
    }
}

void cpuPerFiringAsio(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<int64_t> fired{0};
        AsioPool pool;
        std::vector<std::unique_ptr<AsioTimer>> timers;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new AsioTimer(pool.io));
            AsioTimer& t = *timers.back();
            t.stop = &stop;
            t.delivered = &fired;
            t.due = start + std::chrono::milliseconds(20 + i % kPeriodMs);
            t.arm();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kCpuWarmMs));
        int64_t cpu0 = processCpuNs(), fired0 = fired.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(kCpuWindowMs));
        int64_t cpu1 = processCpuNs(), fired1 = fired.load();
        stop = true;
        pool.join();
        timers.clear();
        int64_t count = std::max<int64_t>(1, fired1 - fired0);
        state.counters["firings"] = static_cast<double>(count);
        state.SetIterationTime(static_cast<double>(cpu1 - cpu0) / 1e9 / static_cast<double>(count));
    }
}

// ------------------------------------------ slow callbacks due at once
//
// N periodic timers (period 100 ms) on one grid whose callbacks sleep 50 ms,
// so that every 100 ms N slow firings come due in one pass of our tick, and a
// probe, a 10 ms periodic timer whose grid lies half a tick away from the
// tick's readings (started 15 ms after one). Measured in a window after a
// warm-up, once the workers exist: the longest gap between two probe calls,
// the periods of the slow timers that came due and the calls delivered for
// them, and their lateness from the grid point each call serves. Asio runs
// its io_context on N + 4 threads, one for every callback that runs at once
// (our pool grows to as many), plus the probe's.

const int kSlowPeriodMs = 100, kSlowSleepMs = 50, kSlowWarmMs = 400, kSlowWindowMs = 1200;
const int kProbePeriodMs = 10;

struct SlowLoadResult {
    int64_t maxGapUs = 0;
    int64_t due = 0;
    int64_t delivered = 0;
    Samples late{1};
};

// The calls of one periodic timer: the grid point each call serves is the
// latest one at or before it (callbacks are late by less than a period).
struct GridTimer {
    int64_t firstDueUs = 0;
    int64_t periodUs = 0;
    int64_t sleepMs = 0;
    const int64_t* windowUs = nullptr; // [start, end] of the window
    std::atomic<int64_t>* delivered = nullptr;
    Samples* late = nullptr;
    void called() {
        int64_t now = nowUs();
        if (now >= firstDueUs) {
            int64_t served = now - (now - firstDueUs) % periodUs;
            if (served >= windowUs[0] && served <= windowUs[1]) {
                delivered->fetch_add(1, std::memory_order_relaxed);
                late->add(now - served);
            }
        }
        if (sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    // Grid points in the window.
    int64_t due() const {
        int64_t first = firstDueUs;
        if (first < windowUs[0])
            first += (windowUs[0] - first + periodUs - 1) / periodUs * periodUs;
        return first > windowUs[1] ? 0 : (windowUs[1] - first) / periodUs + 1;
    }
};

// The probe's call times.
struct ProbeCalls {
    std::mutex lock;
    std::vector<int64_t> times;
    void called() {
        int64_t now = nowUs();
        std::lock_guard<std::mutex> g(lock);
        times.push_back(now);
    }
    // The longest gap between two calls in [startUs, endUs] (the window's
    // edges count as calls).
    int64_t maxGap(int64_t startUs, int64_t endUs) {
        std::lock_guard<std::mutex> g(lock);
        int64_t last = startUs, gap = 0;
        for (int64_t t : times) {
            if (t < startUs || t > endUs)
                continue;
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, endUs - last);
    }
};

struct OurGridTimer : GridTimer {
    CTimer timer{"slow"};
    void proc(unsigned long) { called(); }
    void start(unsigned delayMs, unsigned periodMs) {
        firstDueUs = nowUs() + static_cast<int64_t>(delayMs) * 1000;
        periodUs = static_cast<int64_t>(periodMs) * 1000;
        timer.start(TFunction1<void, unsigned long>(&OurGridTimer::proc, this), delayMs, periodMs, 0, 0);
    }
};

// Runs fn in a callback of ours, which begins just after a tick's reading,
// and returns when it has.
void afterOurTick(const std::function<void()>& fn) {
    struct Once {
        const std::function<void()>* fn;
        std::atomic<bool> done{false};
        void proc(unsigned long) {
            (*fn)();
            done = true;
        }
    } once;
    once.fn = &fn;
    CTimer t("after-tick");
    t.start(TFunction1<void, unsigned long>(&Once::proc, &once), 1, 0, 0, 0);
    while (!once.done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.stopAndWait();
}

void slowLoadZarorove(int n, int windowMs, SlowLoadResult& r) {
    r.late.values.assign(static_cast<size_t>(n) * (windowMs / kSlowPeriodMs + 2) + 16, 0);
    std::atomic<int64_t> delivered{0};
    int64_t window[2] = {INT64_MAX, INT64_MAX};
    std::vector<std::unique_ptr<OurGridTimer>> slow;
    for (int i = 0; i < n; ++i) {
        slow.emplace_back(new OurGridTimer);
        slow.back()->sleepMs = kSlowSleepMs;
        slow.back()->windowUs = window;
        slow.back()->delivered = &delivered;
        slow.back()->late = &r.late;
    }
    ProbeCalls probe;
    struct OurProbe {
        ProbeCalls* calls;
        void proc(unsigned long) { calls->called(); }
    } ourProbe{&probe};
    CTimer probeTimer("probe");
    int64_t begin = nowUs();
    window[0] = begin + kSlowWarmMs * 1000;
    window[1] = window[0] + windowMs * 1000;
    afterOurTick([&] {
        probeTimer.start(TFunction1<void, unsigned long>(&OurProbe::proc, &ourProbe), 15, kProbePeriodMs, 0, 0);
        for (auto& t : slow)
            t->start(20, kSlowPeriodMs);
    });
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::microseconds(window[1] + kSlowPeriodMs * 1000 - nowUs()));
    probeTimer.stopAndWait();
    for (auto& t : slow)
        t->timer.stop();
    for (auto& t : slow)
        t->timer.stopAndWait();
    r.maxGapUs = probe.maxGap(window[0], window[1]);
    for (auto& t : slow)
        r.due += t->due();
    r.delivered = delivered.load();
}

struct AsioGridTimer : GridTimer {
    explicit AsioGridTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point next;
    std::atomic<bool>* stop = nullptr;
    std::function<void()> onCall; // the probe's
    void arm() {
        timer.expires_at(next);
        timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec || stop->load(std::memory_order_relaxed))
                return;
            if (onCall)
                onCall();
            else
                called();
            next += std::chrono::microseconds(periodUs);
            arm();
        });
    }
};

void slowLoadAsio(int n, int windowMs, SlowLoadResult& r) {
    r.late.values.assign(static_cast<size_t>(n) * (windowMs / kSlowPeriodMs + 2) + 16, 0);
    std::atomic<int64_t> delivered{0};
    std::atomic<bool> stop{false};
    int64_t window[2] = {INT64_MAX, INT64_MAX};
    ProbeCalls probe;
    AsioPool pool(n + 4);
    std::vector<std::unique_ptr<AsioGridTimer>> timers;
    auto start = std::chrono::steady_clock::now();
    int64_t startUs = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    for (int i = 0; i <= n; ++i) {
        timers.emplace_back(new AsioGridTimer(pool.io));
        AsioGridTimer& t = *timers.back();
        t.stop = &stop;
        t.windowUs = window;
        t.delivered = &delivered;
        t.late = &r.late;
        if (i == n) { // the probe
            t.onCall = [&probe] { probe.called(); };
            t.periodUs = kProbePeriodMs * 1000;
            t.next = start + std::chrono::milliseconds(15);
        } else {
            t.sleepMs = kSlowSleepMs;
            t.periodUs = kSlowPeriodMs * 1000;
            t.next = start + std::chrono::milliseconds(20);
        }
        t.firstDueUs = std::chrono::duration_cast<std::chrono::microseconds>(t.next.time_since_epoch()).count();
    }
    window[0] = startUs + kSlowWarmMs * 1000;
    window[1] = window[0] + windowMs * 1000;
    for (auto& t : timers)
        t->arm();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kSlowWarmMs + windowMs + kSlowPeriodMs));
    stop = true;
    pool.join();
    timers.pop_back();
    r.maxGapUs = probe.maxGap(window[0], window[1]);
    for (auto& t : timers)
        r.due += t->due();
    r.delivered = delivered.load();
}

void reportSlowLoad(benchmark::State& state, SlowLoadResult& r) {
    state.counters["probe_gap_ms"] = r.maxGapUs / 1000.0;
    state.counters["due"] = static_cast<double>(r.due);
    state.counters["delivered"] = static_cast<double>(r.delivered);
    state.counters["delivered_pct"] = r.due ? 100.0 * static_cast<double>(r.delivered) / static_cast<double>(r.due) : 0;
    size_t n = std::min(r.late.count.load(), r.late.values.size());
    if (n) {
        std::vector<int64_t> v(r.late.values.begin(), r.late.values.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        state.counters["late_median_ms"] = v[n / 2] / 1000.0;
        state.counters["late_p99_ms"] = v[std::min(n - 1, n * 99 / 100)] / 1000.0;
    }
}

// timer_slow_pass_gap/N: the probe's longest gap.
template <void (*Run)(int, int, SlowLoadResult&)>
void slowPassGap(benchmark::State& state) {
    for (auto _ : state) {
        SlowLoadResult r;
        Run(static_cast<int>(state.range(0)), kSlowWindowMs, r);
        reportSlowLoad(state, r);
        state.SetIterationTime(std::max<int64_t>(1, r.maxGapUs) / 1e6);
    }
}

// timer_slow_due_per_delivered/N: periods due per call delivered (1.0: none
// lost), shown as the case's time in seconds.
template <void (*Run)(int, int, SlowLoadResult&)>
void slowDuePerDelivered(benchmark::State& state) {
    for (auto _ : state) {
        SlowLoadResult r;
        Run(static_cast<int>(state.range(0)), 2 * kSlowWindowMs, r);
        reportSlowLoad(state, r);
        if (r.delivered == 0)
            state.SkipWithError("no calls");
        else
            state.SetIterationTime(static_cast<double>(r.due) / static_cast<double>(r.delivered));
    }
}

// ------------------------------------------- a 10 ms timer's rate
//
// Ten periodic timers of 10 ms whose grids lie 0 to 9 ms after the tick's
// readings (started in a callback, just after a reading, with delays of 10 to
// 19 ms), for 2 s. The case's time is the longest mean period among them
// (10 ms when each is called 100 times a second); calls_per_s_min and _max
// are the extremes. Asio's ten timers have the same delays from one moment.

const int kRateTimers = 10, kRateWindowMs = 2000;

struct RateTimer {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> firstUs{0}, lastUs{0};
    void called() {
        int64_t now = nowUs();
        if (calls.fetch_add(1, std::memory_order_relaxed) == 0)
            firstUs = now;
        lastUs = now;
    }
    // Calls per second between the first call and the last.
    double perSecond() const {
        int64_t n = calls.load();
        int64_t span = lastUs.load() - firstUs.load();
        return n > 1 && span > 0 ? (n - 1) * 1e6 / static_cast<double>(span) : 0.0;
    }
};

void reportRate(benchmark::State& state, const std::vector<double>& rates) {
    double low = *std::min_element(rates.begin(), rates.end());
    double high = *std::max_element(rates.begin(), rates.end());
    state.counters["calls_per_s_min"] = low;
    state.counters["calls_per_s_max"] = high;
    if (low <= 0)
        state.SkipWithError("a timer was not called");
    else
        state.SetIterationTime(1.0 / low);
}

void rateZarorove(benchmark::State& state) {
    for (auto _ : state) {
        struct OurRate : RateTimer {
            CTimer timer{"rate"};
            void proc(unsigned long) { called(); }
        };
        std::vector<std::unique_ptr<OurRate>> timers;
        for (int i = 0; i < kRateTimers; ++i)
            timers.emplace_back(new OurRate);
        afterOurTick([&] {
            for (int i = 0; i < kRateTimers; ++i)
                timers[i]->timer.start(TFunction1<void, unsigned long>(&OurRate::proc, timers[i].get()),
                                       10 + static_cast<unsigned>(i), 10, 0, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(kRateWindowMs));
        std::vector<double> rates;
        for (auto& t : timers) {
            t->timer.stopAndWait();
            rates.push_back(t->perSecond());
        }
        reportRate(state, rates);
    }
}

void rateAsio(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<RateTimer>> rate;
        for (int i = 0; i < kRateTimers; ++i)
            rate.emplace_back(new RateTimer);
        AsioPool pool;
        std::vector<std::unique_ptr<AsioGridTimer>> timers;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRateTimers; ++i) {
            timers.emplace_back(new AsioGridTimer(pool.io));
            AsioGridTimer& t = *timers.back();
            t.stop = &stop;
            RateTimer* r = rate[i].get();
            t.onCall = [r] { r->called(); };
            t.periodUs = 10000;
            t.next = start + std::chrono::milliseconds(10 + i);
            t.arm();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRateWindowMs));
        stop = true;
        pool.join();
        std::vector<double> rates;
        for (auto& r : rate)
            rates.push_back(r->perSecond());
        reportRate(state, rates);
    }
}

void slowPassGapZarorove(benchmark::State& s) { slowPassGap<slowLoadZarorove>(s); }
void slowPassGapAsio(benchmark::State& s) { slowPassGap<slowLoadAsio>(s); }
void slowDuePerDeliveredZarorove(benchmark::State& s) { slowDuePerDelivered<slowLoadZarorove>(s); }
void slowDuePerDeliveredAsio(benchmark::State& s) { slowDuePerDelivered<slowLoadAsio>(s); }

// ------------------------------------------------- start/stop from 8 threads

void startStopZarorove(benchmark::State& state) {
    CTimer timer("startstop");
    TFunction1<void, unsigned long> proc(&nothing);
    for (auto _ : state) {
        timer.start(proc, 60000, 0, 0, 0);
        timer.stop(false);
    }
}

std::atomic<boost::asio::io_context*> g_io{nullptr};
std::atomic<int> g_done{0};

void startStopAsio(benchmark::State& state) {
    static std::unique_ptr<AsioPool> pool;
    if (state.thread_index() == 0) {
        pool.reset(new AsioPool(1));
        g_done.store(0);
        g_io.store(&pool->io, std::memory_order_release);
    }
    // Other threads wait until the context exists.
    while (!g_io.load(std::memory_order_acquire))
        std::this_thread::yield();
    {
        boost::asio::steady_timer timer(*g_io.load());
        for (auto _ : state) {
            timer.expires_after(std::chrono::seconds(60));
            timer.async_wait([](const boost::system::error_code&) {});
            timer.cancel();
        }
    }
    g_done.fetch_add(1);
    if (state.thread_index() == 0) {
        while (g_done.load() < state.threads())
            std::this_thread::yield();
        g_io.store(nullptr, std::memory_order_release);
        pool.reset();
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

#define WAITING(fn, name) BENCHMARK(fn)->Name(name)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond)

WAITING(startStopBeforeZarorove, "timer_start_stop_before_waiting.zarorove");
WAITING(startStopBeforeAsio, "timer_start_stop_before_waiting.asio");

// Iterations are set per size (about a million starts in all), the same for
// both sides.
#define RANDOM_N(fn, name, n) \
    BENCHMARK(fn)->Name(name)->Arg(n)->Iterations(startIterations(n))->UseManualTime()->Unit(benchmark::kNanosecond)
#define RANDOM(fn, name)          \
    RANDOM_N(fn, name, 1000);     \
    RANDOM_N(fn, name, 10000);    \
    RANDOM_N(fn, name, 30000);    \
    RANDOM_N(fn, name, 100000)

RANDOM(startRandomZarorove, "timer_start_random.zarorove");
RANDOM(startRandomAsio, "timer_start_random.asio");

BENCHMARK(churnZarorove)->Name("timer_churn.zarorove")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(churnAsio)->Name("timer_churn.asio")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(cpuPerFiringZarorove)
    ->Name("timer_cpu_per_firing.zarorove")
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(cpuPerFiringAsio)
    ->Name("timer_cpu_per_firing.asio")
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(startStopZarorove)->Name("timer_start_stop.zarorove")->Threads(8)->MinTime(0.1)->UseRealTime();
BENCHMARK(startStopAsio)->Name("timer_start_stop.asio")->Threads(8)->MinTime(0.1)->UseRealTime();

#define ONCE(fn, name, unit) BENCHMARK(fn)->Name(name)->Iterations(1)->UseManualTime()->Unit(unit)

ONCE(slowPassGapZarorove, "timer_slow_pass_gap.zarorove", benchmark::kMillisecond)->Arg(1000);
ONCE(slowPassGapAsio, "timer_slow_pass_gap.asio", benchmark::kMillisecond)->Arg(1000);
ONCE(slowDuePerDeliveredZarorove, "timer_slow_due_per_delivered.zarorove", benchmark::kMillisecond)->Arg(2000);
ONCE(slowDuePerDeliveredAsio, "timer_slow_due_per_delivered.asio", benchmark::kMillisecond)->Arg(2000);
ONCE(rateZarorove, "timer_10ms_period.zarorove", benchmark::kMillisecond);
ONCE(rateAsio, "timer_10ms_period.asio", benchmark::kMillisecond);

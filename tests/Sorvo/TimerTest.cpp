// Timers on a manager without its tick thread and with a settable clock:
// due times, ordering, skipped periods, flags and re-timing, exactly.
// test-label: threaded
#include "Sorvo/Singleton.h"
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Platform/Thread.h"

#include "Sorvo/ThreadsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::Counter;
using ThreadsTest::format;
using ThreadsTest::LogCapture;

namespace {

std::atomic<uint64_t> s_clock{100000};
uint64_t fakeClock() { return s_clock.load(); }

struct ThreadlessEnvironment : ThreadsTest::NoRaiseEnvironment {
    void SetUp() override {
        NoRaiseEnvironment::SetUp();
        TimerManagerInternal::setClockSource(&fakeClock);
        TimerManagerInternal::setThreadless(true);
    }
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadlessEnvironment);

TimerManagerInternal* manager() { return TimerManagerInternal::get(); }

// Moves the clock on by ms and runs one tick; returns the new time.
uint64_t tickAfter(uint64_t ms) {
    s_clock += ms;
    manager()->tickOnce();
    return s_clock.load();
}

struct Row {
    uint64_t next = 0, runningMs = 0;
    unsigned long period = 0, timeout = 0;
    int used = 0;
    std::string state;
    int position = -1;
};

// The table of started timers as dumpTimers writes it, by name.
std::map<std::string, Row> table() {
    LogCapture capture(4);
    CTimerManager::instance()->dumpTimers();
    std::map<std::string, Row> rows;
    std::istringstream in(LogCapture::text());
    std::string line;
    int position = 0;
    while (std::getline(in, line)) {
        char name[64], state[16];
        unsigned long long next, running;
        Row r;
        if (std::sscanf(line.c_str(), "info  %63s %llu %llu %lu %d/%lu %15s", name, &next, &running, &r.period,
                        &r.used, &r.timeout, state) == 7) {
            r.next = next;
            r.runningMs = running;
            r.state = state;
            r.position = position++;
            rows[name] = r;
        }
    }
    return rows;
}

struct Calls {
    Counter count;
    std::atomic<unsigned long> lastParam{0};
    void proc(unsigned long param) {
        lastParam = param;
        count.add();
    }
};

// A callback that blocks until released.
struct Gate {
    Counter entered;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int sleepMs = 0;
    void proc(unsigned long) {
        entered.add();
        if (sleepMs)
            CThread::sleep(sleepMs);
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> g(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(Timer, EmptyTableFirst) {
    LogCapture capture(4);
    CTimerManager::instance()->dumpTimers();
    manager()->tickOnce();
    LogCapture::clear();
    CTimerManager::instance()->dumpTimers();
    std::string expected = format("info  Timers: ( %llu Milli-Seconds Elapsed )\n", (unsigned long long)s_clock.load()) +
                           "info              Name            NextTime RunningTime Period   Used/Timeout State\n"
                           "info  " + std::string(76, '_') + "\n"
                           "info  \n";
    EXPECT_EQ(expected, LogCapture::text());
}

TEST(Timer, OneShotDueTimeIsStrict) {
    Calls calls;
    CTimer t("oneshot");
    uint64_t base = tickAfter(10);
    EXPECT_FALSE(t.isStarted());
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 100, 0, 77, 0));
    EXPECT_TRUE(t.isStarted());
    EXPECT_EQ(base + 100, table()["oneshot"].next);
    tickAfter(100); // the reading equals the due time: not yet
    EXPECT_TRUE(t.isStarted());
    EXPECT_FALSE(t.isCalled());
    tickAfter(1);
    EXPECT_FALSE(t.isStarted());
    EXPECT_TRUE(t.isCalled());
    ASSERT_TRUE(calls.count.waitFor(1));
    EXPECT_EQ(77u, calls.lastParam.load());
    EXPECT_EQ(0u, table().count("oneshot"));
    // start clears the called mark.
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 50, 0, 1, 0));
    EXPECT_FALSE(t.isCalled());
    EXPECT_TRUE(t.stopAndWait());
    EXPECT_FALSE(t.isStarted());
}

TEST(Timer, RestartCountsFromTheClock) {
    Calls calls;
    CTimer t("restart");
    uint64_t base = tickAfter(5);
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 300, 0, 0, 0));
    s_clock += 50; // no tick: the last tick's reading lies 50 ms back
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 200, 0, 0, 0));
    EXPECT_EQ(base + 50 + 200, table()["restart"].next);
    EXPECT_EQ(1u, table().count("restart"));
    t.stop();
}

// While the ticks lag behind the clock, a delay still counts from the moment
// of start: no first call before it has passed. Periodic timers then keep
// their own grid, however late the ticks come.
TEST(Timer, NoCallBeforeTheDelayWhenTicksLag) {
    Calls once, periodic;
    CTimer a("lag-once"), b("lag-periodic");
    tickAfter(5);
    s_clock += 9; // the next tick is due, but has not come yet
    uint64_t started = s_clock.load();
    ASSERT_TRUE(a.start(TFunction1<void, unsigned long>(&Calls::proc, &once), 20, 0, 0, 0));
    ASSERT_TRUE(b.start(TFunction1<void, unsigned long>(&Calls::proc, &periodic), 20, 30, 0, 0));
    EXPECT_EQ(started + 20, table()["lag-once"].next);
    EXPECT_EQ(started + 20, table()["lag-periodic"].next);
    tickAfter(20); // reading == start + delay: not yet
    EXPECT_TRUE(a.isStarted());
    EXPECT_EQ(started + 20, table()["lag-periodic"].next);
    tickAfter(1);
    ASSERT_TRUE(once.count.waitFor(1));
    ASSERT_TRUE(periodic.count.waitFor(1));
    EXPECT_EQ(started + 50, table()["lag-periodic"].next);
    while (b.isRunning())
        CThread::sleep(1);
    // A tick 7 ms after the grid point: the next stays on the grid.
    tickAfter(36); // started + 57
    ASSERT_TRUE(periodic.count.waitFor(2));
    EXPECT_EQ(started + 80, table()["lag-periodic"].next);
    // A delay 0 start fires at once and counts its period from the clock.
    while (b.isRunning())
        CThread::sleep(1);
    s_clock += 4;
    uint64_t restarted = s_clock.load();
    ASSERT_TRUE(b.start(TFunction1<void, unsigned long>(&Calls::proc, &periodic), 0, 30, 0, 0));
    ASSERT_TRUE(periodic.count.waitFor(3));
    EXPECT_EQ(restarted + 30, table()["lag-periodic"].next);
    b.stopAndWait();
    a.stopAndWait();
}

TEST(Timer, EqualDueTimesLaterFiledFirst) {
    Calls calls;
    CTimer a("equal-a"), b("equal-b"), c("equal-c");
    tickAfter(5);
    TFunction1<void, unsigned long> proc(&Calls::proc, &calls);
    ASSERT_TRUE(a.start(proc, 500, 0, 1, 0));
    ASSERT_TRUE(b.start(proc, 500, 0, 2, 0));
    ASSERT_TRUE(c.start(proc, 400, 0, 3, 0));
    std::map<std::string, Row> rows = table();
    EXPECT_LT(rows["equal-c"].position, rows["equal-b"].position);
    EXPECT_LT(rows["equal-b"].position, rows["equal-a"].position);
    tickAfter(501);
    EXPECT_TRUE(calls.count.waitFor(3));
}

// The list as the plain sorted insert keeps it: each filing goes before the
// first record due at or after it; a tick fires the heads due before its
// reading, one after the other, and files periodic ones again at the next
// point of their grid that the reading has not passed.
struct ListModel {
    struct Item {
        int id;
        uint64_t next;
        unsigned period;
    };
    std::list<Item> items;
    std::list<Item>::iterator find(int id) {
        return std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    }
    bool started(int id) { return find(id) != items.end(); }
    void file(Item item) {
        auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.next >= item.next; });
        items.insert(at, item);
    }
    Item take(int id) {
        auto it = find(id);
        Item item = *it;
        items.erase(it);
        return item;
    }
    // A firing at `now` of a listed timer.
    void fire(int id, uint64_t now) {
        Item item = take(id);
        if (item.period == 0)
            return;
        do
            item.next += item.period;
        while (item.next < now);
        file(item);
    }
    void tick(uint64_t now) {
        while (!items.empty() && items.front().next < now)
            fire(items.front().id, now);
    }
};

std::string modelName(int id) { return format("m%04d", id); }

// Many timers started, stopped, re-timed and fired in random order, with
// many equal due times: the table lists them exactly in the model's order.
TEST(Timer, ListOrderWithManyTimers) {
    const int kTimers = 1000;
    Calls calls;
    TFunction1<void, unsigned long> proc(&Calls::proc, &calls);
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < kTimers; ++i)
        timers.emplace_back(new CTimer(modelName(i).c_str()));
    ListModel model;
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const unsigned delays[] = {0, 10, 10, 10, 20, 35, 50, 50, 100, 400};
    const unsigned periods[] = {0, 0, 0, 10, 25, 50, 50, 100};
    manager()->tickOnce();
    auto compare = [&](int step) {
        std::map<std::string, Row> rows = table();
        ASSERT_EQ(model.items.size(), rows.size()) << "step " << step;
        int position = 0;
        for (const ListModel::Item& item : model.items) {
            const Row& row = rows[modelName(item.id)];
            ASSERT_EQ(position, row.position) << "step " << step << " " << modelName(item.id);
            ASSERT_EQ(item.next, row.next) << "step " << step << " " << modelName(item.id);
            ++position;
        }
    };
    for (int step = 0; step < 6000; ++step) {
        int id = pick(kTimers);
        CTimer& t = *timers[id];
        int what = pick(100);
        if (what < 55) {
            unsigned delay = delays[pick(10)], period = periods[pick(8)];
            if (model.started(id))
                model.take(id);
            model.file({id, s_clock.load() + delay, period});
            t.start(proc, delay, period, 0, 0);
            if (delay == 0)
                model.fire(id, s_clock.load());
        } else if (what < 70) {
            bool listed = model.started(id);
            EXPECT_EQ(listed, t.stop(false));
            if (listed)
                model.take(id);
        } else if (what < 80) {
            unsigned period = periods[pick(8)];
            if (model.started(id)) {
                ListModel::Item item = model.take(id);
                item.next = item.next - item.period + period;
                item.period = period;
                model.file(item);
            }
            t.setPeriodTime(period);
        } else if (what < 95) {
            s_clock += 1 + pick(3); // the clock moves on between ticks
        } else {
            s_clock += pick(30);
            manager()->tickOnce();
            model.tick(s_clock.load());
        }
        if (step % 250 == 0)
            compare(step);
        if (HasFatalFailure())
            return;
    }
    compare(-1);
    for (auto& t : timers)
        t->stopAndWait();
    EXPECT_EQ(0u, table().size());
}

TEST(Timer, PeriodicSkipsMissedPeriods) {
    Calls calls;
    CTimer t("skipper");
    uint64_t base = tickAfter(5);
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 100, 100, 0, 0));
    EXPECT_EQ(base + 100, table()["skipper"].next);
    tickAfter(450); // 3.5 periods behind the due time
    ASSERT_TRUE(calls.count.waitFor(1));
    EXPECT_EQ(base + 500, table()["skipper"].next); // the first grid point after the reading
    EXPECT_TRUE(t.isStarted());
    EXPECT_FALSE(t.isCalled());
    // Wait for the worker to finish, then one more tick on the grid.
    while (t.isRunning())
        CThread::sleep(1);
    tickAfter(51); // base + 506
    ASSERT_TRUE(calls.count.waitFor(2));
    EXPECT_EQ(base + 600, table()["skipper"].next);
    EXPECT_EQ(2, calls.count.value());
    t.stopAndWait();
}

// Where a periodic timer goes next after a firing, by how far the tick's
// reading lies past its due time: the missed grid points are skipped, but a
// point at the reading has not been missed (a tick serves only due times
// before its reading) and comes at the next tick.
TEST(Timer, PeriodicNextDueAfterALateTick) {
    struct Case {
        uint64_t behind;   // reading - due time
        uint64_t nextFrom; // next due time - due time
    };
    const Case cases[] = {
        {1, 100},   // an ordinary tick just after the due time
        {99, 100},
        {100, 100}, // the next point lies at the reading
        {200, 200}, // one point missed, the next at the reading
        {250, 300},
        {350, 400}, // 3.5 periods behind: once, then the first point after the reading
    };
    Calls calls;
    TFunction1<void, unsigned long> proc(&Calls::proc, &calls);
    int expected = 0;
    for (const Case& c : cases) {
        CTimer t("late-tick");
        uint64_t base = tickAfter(5);
        ASSERT_TRUE(t.start(proc, 100, 100, 0, 0));
        uint64_t due = base + 100;
        tickAfter(100 + c.behind);
        ASSERT_TRUE(calls.count.waitFor(++expected)) << "behind " << c.behind;
        EXPECT_EQ(due + c.nextFrom, table()["late-tick"].next) << "behind " << c.behind;
        while (t.isRunning())
            CThread::sleep(1);
        // The next point is served by the first tick past it, and only then.
        uint64_t now = s_clock.load();
        tickAfter(due + c.nextFrom - now);
        EXPECT_EQ(expected, calls.count.value()) << "behind " << c.behind;
        tickAfter(1);
        ASSERT_TRUE(calls.count.waitFor(++expected)) << "behind " << c.behind;
        EXPECT_EQ(due + c.nextFrom + 100, table()["late-tick"].next) << "behind " << c.behind;
        EXPECT_TRUE(t.stopAndWait());
    }
}

// A timer of the tick's own period whose grid points fall on the tick's
// readings: each point waits one tick, but none is skipped, so it is called
// at every tick.
TEST(Timer, TimerOfTheTickPeriodOnTheReadingsIsCalledEveryTick) {
    Calls calls;
    CTimer t("on-readings");
    uint64_t base = tickAfter(10);
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 10, 10, 0, 0));
    tickAfter(10); // the reading equals the first due time: not yet
    EXPECT_EQ(0, calls.count.value());
    const int kTicks = 20;
    for (int i = 1; i <= kTicks; ++i) {
        uint64_t now = tickAfter(10);
        ASSERT_EQ(now, table()["on-readings"].next) << "tick " << i;
        ASSERT_TRUE(calls.count.waitFor(i)) << "tick " << i;
        while (t.isRunning())
            CThread::sleep(1);
    }
    EXPECT_EQ(kTicks, calls.count.value());
    EXPECT_EQ(base + 10 * (kTicks + 1), table()["on-readings"].next);
    EXPECT_TRUE(t.stopAndWait());
}

TEST(Timer, DelayZeroFiresAtOnceAndBusyFiringIsDropped) {
    Gate gate;
    CTimer t("busy");
    uint64_t base = tickAfter(5);
    TFunction1<void, unsigned long> proc(&Gate::proc, &gate);
    ASSERT_TRUE(t.start(proc, 0, 100, 0, 0));
    ASSERT_TRUE(gate.entered.waitFor(1));
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(base + 100, table()["busy"].next);
    EXPECT_EQ("Running", table()["busy"].state);
    // A second start while the callback runs: that call is dropped, the timer
    // stays scheduled one period on.
    EXPECT_FALSE(t.start(proc, 0, 100, 0, 0));
    EXPECT_EQ(base + 100, table()["busy"].next);
    tickAfter(101); // due, but still running: dropped, rescheduled
    EXPECT_EQ(base + 200, table()["busy"].next);
    EXPECT_EQ(101, table()["busy"].used); // now - call time (the call was at base)
    gate.release();
    EXPECT_TRUE(t.stopAndWait());
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(1, gate.entered.value());
}

// Of timers due at the same tick, each callback goes to a worker of its own
// as soon as it is due: one that blocks holds up none of the others.
TEST(Timer, ABlockedCallbackHoldsUpNoOther) {
    Gate gate;
    Calls calls;
    CTimer blocked("tick-blocked");
    std::vector<std::unique_ptr<CTimer>> others;
    tickAfter(5);
    ASSERT_TRUE(blocked.start(TFunction1<void, unsigned long>(&Gate::proc, &gate), 20, 0, 0, 0));
    for (int i = 0; i < 20; ++i) {
        others.emplace_back(new CTimer("tick-other"));
        ASSERT_TRUE(others.back()->start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 20, 0, 0, 0));
    }
    tickAfter(21);
    ASSERT_TRUE(gate.entered.waitFor(1));
    EXPECT_TRUE(calls.count.waitFor(20)); // while the first callback still blocks
    EXPECT_TRUE(blocked.isRunning());
    gate.release();
    EXPECT_TRUE(blocked.stopAndWait());
    for (auto& t : others)
        EXPECT_TRUE(t->stopAndWait());
}

// A pass whose callbacks all block: the tick hands each to a worker and goes
// on to the next without waiting for any callback, so the pass lasts about
// as long as handing the same callbacks out directly, one after the other
// (start with delay 0). Both are measured here, with the workers already in
// the pool, and the shortest of five rounds of each counts, so that the
// machine's load and the sanitizers' costs weigh on both alike. The pass may
// take half as long again as the direct hand-outs, and 10 us more per
// callback: waiting 20 us per callback would still show.
TEST(Timer, APassOfBlockedCallbacksWaitsForNone) {
    const int kTimers = 300;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < kTimers; ++i)
        timers.emplace_back(new CTimer("blocked-pass"));
    ASSERT_NE(nullptr, manager());
    TimerCore* core = TimerManagerInternal::core();
    auto microseconds = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    // Releases the callbacks and waits until every worker is back in the pool.
    auto settle = [&](Gate& block) {
        EXPECT_TRUE(block.entered.waitFor(kTimers));
        block.release();
        for (auto& t : timers)
            while (t->isRunning())
                CThread::sleep(1);
        for (;;) {
            {
                CGuard guard(core->poolLock);
                if (core->idleCount >= kTimers)
                    break;
            }
            CThread::sleep(1);
        }
    };
    // Every timer due at one tick; returns how long the tick's pass took.
    auto pass = [&]() {
        Gate block;
        tickAfter(5);
        for (auto& t : timers)
            EXPECT_TRUE(t->start(TFunction1<void, unsigned long>(&Gate::proc, &block), 10, 0, 0, 0));
        s_clock += 11;
        auto begin = std::chrono::steady_clock::now();
        manager()->tickOnce();
        long long took = microseconds(std::chrono::steady_clock::now() - begin);
        settle(block);
        return took;
    };
    // Every timer started with delay 0, each handed out at once by start.
    auto direct = [&]() {
        Gate block;
        auto begin = std::chrono::steady_clock::now();
        for (auto& t : timers)
            EXPECT_TRUE(t->start(TFunction1<void, unsigned long>(&Gate::proc, &block), 0, 0, 0, 0));
        long long took = microseconds(std::chrono::steady_clock::now() - begin);
        settle(block);
        return took;
    };
    pass(); // starts the workers
    long long shortestPass = -1, shortestDirect = -1;
    for (int round = 0; round < 5; ++round) {
        long long p = pass(), d = direct();
        shortestPass = shortestPass < 0 ? p : std::min(shortestPass, p);
        shortestDirect = shortestDirect < 0 ? d : std::min(shortestDirect, d);
    }
    EXPECT_LT(shortestPass, shortestDirect + shortestDirect / 2 + kTimers * 10LL)
        << "the tick waited on the callbacks of its pass (times in us; start with delay 0: " << shortestDirect << ")";
}

// Many timers due at the same tick: each is called exactly once per due
// period, whichever worker takes its callback, and with the same parameter.
TEST(Timer, EveryTimerDueAtATickIsCalledOnce) {
    const int kTimers = 2000;
    struct Tally {
        std::vector<std::atomic<int>> calls;
        std::atomic<int> wrong{0};
        explicit Tally(int n) : calls(n) {}
        void proc(unsigned long param) {
            if (param >= calls.size())
                wrong = 1;
            else
                calls[param].fetch_add(1);
            if (param % 97 == 0)
                CThread::sleep(2); // a few slower callbacks among quick ones
        }
    } tally(kTimers);
    TFunction1<void, unsigned long> proc(&Tally::proc, &tally);
    std::vector<std::unique_ptr<CTimer>> timers;
    tickAfter(5);
    for (int i = 0; i < kTimers; ++i) {
        timers.emplace_back(new CTimer("many"));
        ASSERT_TRUE(timers.back()->start(proc, 50, i % 2 ? 100 : 0, static_cast<unsigned long>(i), 0));
    }
    auto settle = [&] {
        for (auto& t : timers)
            while (t->isRunning())
                CThread::sleep(1);
    };
    for (int round = 1; round <= 3; ++round) {
        tickAfter(round == 1 ? 51 : 100);
        settle();
        for (int i = 0; i < kTimers; ++i)
            ASSERT_EQ(i % 2 ? round : 1, tally.calls[i].load()) << "timer " << i << " round " << round;
    }
    EXPECT_EQ(0, tally.wrong.load());
    for (auto& t : timers)
        t->stopAndWait();
}

TEST(Timer, StopVariants) {
    Calls calls;
    TFunction1<void, unsigned long> proc(&Calls::proc, &calls);
    CTimer once("stop-once"), periodic("stop-periodic"), idle("stop-idle");
    tickAfter(5);
    EXPECT_FALSE(idle.stop());
    EXPECT_FALSE(idle.stop(true));
    ASSERT_TRUE(once.start(proc, 1000, 0, 5, 0));
    EXPECT_TRUE(once.stop(true)); // fired now instead of at its due time
    ASSERT_TRUE(calls.count.waitFor(1));
    EXPECT_EQ(5u, calls.lastParam.load());
    EXPECT_TRUE(once.isCalled());
    EXPECT_FALSE(once.isStarted());
    ASSERT_TRUE(periodic.start(proc, 1000, 1000, 6, 0));
    EXPECT_TRUE(periodic.stop(true)); // no call for a periodic timer
    EXPECT_FALSE(periodic.isStarted());
    once.stopAndWait();
    CThread::sleep(20);
    EXPECT_EQ(1, calls.count.value());
}

TEST(Timer, SetPeriodTimeShiftsDueTime) {
    Calls calls;
    TFunction1<void, unsigned long> proc(&Calls::proc, &calls);
    CTimer t("period");
    uint64_t base = tickAfter(5);
    ASSERT_TRUE(t.start(proc, 100, 100, 0, 0));
    t.setPeriodTime(50);
    EXPECT_EQ(base + 50, table()["period"].next);
    EXPECT_EQ(50u, table()["period"].period);
    // A one-shot timer given a period becomes periodic, due later by it.
    CTimer o("period-once");
    ASSERT_TRUE(o.start(proc, 100, 0, 0, 0));
    o.setPeriodTime(30);
    EXPECT_EQ(base + 130, table()["period-once"].next);
    // A shift that would fall before the clock's start: due at once, then
    // back on the new grid.
    CTimer u("period-under");
    ASSERT_TRUE(u.start(proc, 10, 1000000000u, 0, 0));
    u.setPeriodTime(7);
    EXPECT_EQ(0u, table()["period-under"].next);
    uint64_t now = tickAfter(1);
    ASSERT_TRUE(calls.count.waitFor(1));
    EXPECT_EQ((now + 6) / 7 * 7, table()["period-under"].next); // the first point of the grid not before now
    u.stopAndWait();
    // On a stopped timer only the fields change.
    t.stopAndWait();
    t.setPeriodTime(20);
    EXPECT_EQ(0u, table().count("period"));
    o.stopAndWait();
}

TEST(Timer, StatisticsAndTimeoutColumns) {
    Gate gate;
    gate.sleepMs = 30;
    CTimer t("stats");
    tickAfter(5);
    ASSERT_TRUE(t.start(TFunction1<void, unsigned long>(&Gate::proc, &gate), 10, 1000, 0, 250));
    t.enableStat(true);
    tickAfter(11);
    ASSERT_TRUE(gate.entered.waitFor(1));
    EXPECT_EQ(250u, table()["stats"].timeout);
    gate.release();
    while (t.isRunning())
        CThread::sleep(1);
    EXPECT_GE(table()["stats"].runningMs, 30u);
    EXPECT_EQ(0, table()["stats"].used);
    EXPECT_EQ("Idle", table()["stats"].state);
    t.stopAndWait();

    // Switched on before start: start switches statistics off again.
    Gate other;
    other.sleepMs = 20;
    other.release();
    CTimer u("stats-before");
    u.enableStat(true);
    ASSERT_TRUE(u.start(TFunction1<void, unsigned long>(&Gate::proc, &other), 10, 1000, 0, 0));
    tickAfter(11);
    ASSERT_TRUE(other.entered.waitFor(1));
    while (u.isRunning())
        CThread::sleep(1);
    EXPECT_EQ(0u, table()["stats-before"].runningMs);
    u.stopAndWait();
}

TEST(Timer, NamesAreCut) {
    CTimer t("0123456789012345678901234567890123456789");
    EXPECT_STREQ("0123456789012345678901234567890", t.getName());
    t.setName("abcdefghijabcdefghijabcdefghijabcdefghij");
    EXPECT_STREQ("abcdefghijabcdefghijabcdefghija", t.getName());
}

TEST(Timer, WorkerThatCannotStartDropsTheFiring) {
    LogCapture capture;
    Calls calls;
    TimerCore* core = TimerManagerInternal::core();
    int idleCount = 0;
    CTimerThread* idle = core->takeIdle(&idleCount); // no idle worker: the next firing needs a new one
    CTimer t("no-worker");
    tickAfter(5);
    Olvex::Platform::failNextThreadStarts(1);
    EXPECT_FALSE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 0, 0, 0, 0));
    EXPECT_FALSE(t.isRunning());
    EXPECT_TRUE(LogCapture::contains("CTimerManager pooled thread for timer 'no-worker' could not start, call dropped\n"));
    // Later firings run, and stopAndWait does not hang.
    EXPECT_TRUE(t.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 0, 0, 0, 0));
    EXPECT_TRUE(calls.count.waitFor(1));
    EXPECT_TRUE(t.stopAndWait());
    // The same for a firing of the tick.
    LogCapture::clear();
    for (;;) { // the worker of that call back in the pool, to be put aside too
        {
            CGuard guard(core->poolLock);
            if (core->idleCount > 0)
                break;
        }
        CThread::sleep(1);
    }
    int pooled = 0;
    CTimerThread* more = core->takeIdle(&pooled);
    CTimer u("no-worker-tick");
    ASSERT_TRUE(u.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 10, 0, 0, 0));
    Olvex::Platform::failNextThreadStarts(1);
    tickAfter(11);
    EXPECT_FALSE(u.isRunning());
    EXPECT_TRUE(u.isCalled());
    EXPECT_TRUE(LogCapture::contains("CTimerManager pooled thread for timer 'no-worker-tick' could not start, call dropped\n"));
    EXPECT_TRUE(u.stopAndWait());
    EXPECT_EQ(1, calls.count.value());
    idleCount += pooled;
    if (more) {
        CTimerThread* last = more;
        while (last->m_nextIdle)
            last = last->m_nextIdle;
        last->m_nextIdle = idle;
        idle = more;
    }
    {
        CGuard guard(core->poolLock);
        CTimerThread** end = &core->idle;
        while (*end)
            end = &(*end)->m_nextIdle;
        *end = idle;
        core->idleCount += idleCount;
    }
}

// Last: the exit handler as the library's unload runs it, with one callback
// still running. Operations then fail, destructors only free, and the busy
// worker's record outlives its timer object until the callback returns.
TEST(TimerZ, UnloadStopsTheManager) {
    Gate gate;
    Calls calls;
    CTimer* busy = new CTimer("unload-busy");
    CTimer later("unload-later");
    tickAfter(5);
    ASSERT_TRUE(busy->start(TFunction1<void, unsigned long>(&Gate::proc, &gate), 0, 0, 0, 0));
    ASSERT_TRUE(later.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 100, 100, 0, 0));
    ASSERT_TRUE(gate.entered.waitFor(1));

    LazySingleton<TimerManagerInternal>::exitHandler();
    EXPECT_EQ(nullptr, TimerManagerInternal::get());
    EXPECT_FALSE(later.start(TFunction1<void, unsigned long>(&Calls::proc, &calls), 0, 0, 0, 0));
    EXPECT_FALSE(later.stop());
    EXPECT_FALSE(later.stopAndWait());
    EXPECT_FALSE(CTimerManager::instance()->limitIdlePooled(3));
    CTimerManager::instance()->dumpTimers(); // nothing, no crash
    delete busy; // its callback still runs: the record stays for the worker
    gate.release();
    TimerCore* core = TimerManagerInternal::core();
    for (int i = 0; i < 30000; ++i) {
        {
            CGuard guard(core->poolLock);
            if (core->retired)
                break;
        }
        CThread::sleep(1);
    }
    CGuard guard(core->poolLock);
    EXPECT_NE(nullptr, core->retired);
    EXPECT_EQ(0, calls.count.value());
}

} // namespace

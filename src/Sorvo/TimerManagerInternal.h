// The timer manager's engine: timer records, the schedule of started timers,
// the "TimerManager" tick thread and the pooled workers. Internal.
#ifndef ZAROROVE_SRC_SORVO_TIMERMANAGERINTERNAL_H
#define ZAROROVE_SRC_SORVO_TIMERMANAGERINTERNAL_H

#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Semaphore.h"
#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Olvex {
namespace Sorvo {

class CTimerThread;

struct TimerInternal {
    std::atomic<uint64_t> runningTime{0}; // microseconds, with statistics on
    uint64_t nextTime = 0;
    uint64_t callTime = 0;
    uint32_t period = 0;
    uint32_t timeout = 0;
    TFunction1<void, unsigned long> proc;
    unsigned long param = 0;
    char name[32] = {};
    std::atomic<bool> started{false};
    std::atomic<bool> called{false};
    // Place in the manager's schedule while started: the slot in its heap and
    // the filing number that orders equal due times (the later filed first).
    size_t slot = 0;
    uint64_t filing = 0;
    // The worker running the callback (pendingMark from a firing until its
    // callback is handed to a worker). The worker clears it itself
    // (without the manager's lock) when the callback has returned; a CTimer
    // destroyed while its callback runs swaps in orphanMark, and the worker
    // then frees the record.
    std::atomic<CTimerThread*> running{nullptr};
    std::atomic<bool> statistics{false};
    // While `running` is pendingMark: the thread that hands the callback out
    // (see callerHoldsUp). Under the manager's lock.
    const void* pendingBy = nullptr;
};

/// Set in `running` by a CTimer destroyed while its callback still runs.
CTimerThread* const orphanMark = reinterpret_cast<CTimerThread*>(1);
/// Set in `running` between a firing and the moment its callback is handed
/// to a worker (by the tick, or at once by start and stop).
CTimerThread* const pendingMark = reinterpret_cast<CTimerThread*>(2);

/// The timer whose callback the calling thread runs now, or null.
TimerInternal* currentCallbackTimer();

/// True when a wait for `t`'s callback would wait for the calling thread
/// itself: it runs that callback, it is handing the callback out, or it is
/// the worker the callback was handed to and has not begun it yet (a log
/// printer reached from there). Caller holds the manager's lock.
bool callerHoldsUp(TimerInternal* t);

/// The started timers in the order of the manager's list: ascending by next
/// due time, and of equal due times the later filed first (each filing, a
/// periodic timer's re-filing after a firing included, counts as later than
/// every earlier one). A 4-ary min-heap keyed by (due time, filing number):
/// filing and removal cost O(log n) with few cache lines touched, the head is
/// at hand, and the list order is rebuilt only for the table dump.
class TimerSchedule {
public:
    /// Makes room for one more timer, so that the next file() cannot fail.
    void reserveOne() {
        if (m_heap.size() == m_heap.capacity())
            m_heap.reserve(m_heap.size() < 64 ? 64 : m_heap.size() * 2);
    }
    /// Files `t` at its next due time (not filed yet). Allocates only when
    /// more timers are filed than ever before without reserveOne().
    void file(TimerInternal* t);
    /// Takes out `t` (filed).
    void remove(TimerInternal* t);
    /// Files `t` (filed) again at its next due time, as remove() and file()
    /// would, in one step.
    void refile(TimerInternal* t);
    /// The first timer in list order; null when none is filed.
    TimerInternal* head() const { return m_heap.empty() ? nullptr : m_heap.front().timer; }
    size_t size() const { return m_heap.size(); }
    /// The filed timers in list order.
    void ordered(std::vector<TimerInternal*>& out) const;

private:
    struct Entry {
        uint64_t due;
        uint64_t filing;
        TimerInternal* timer;
    };
    // a comes before b in list order.
    static bool before(const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.filing > b.filing;
    }
    void place(size_t slot, const Entry& e) {
        m_heap[slot] = e;
        e.timer->slot = slot;
    }
    void siftUp(size_t slot, Entry e);
    void siftDown(size_t slot, Entry e);

    std::vector<Entry> m_heap;
    uint64_t m_filings = 0;
};

/// What a firing hands to a worker, taken from the timer under the manager's
/// lock.
struct Firing {
    TimerInternal* timer = nullptr;
    TFunction1<void, unsigned long> proc;
    unsigned long param = 0;
    uint32_t timeout = 0;
    char name[32] = {};
    void take(TimerInternal* t);
};

/// The firings of one pass of the tick, filled under the manager's lock and
/// handed out after it, in order, by the tick alone.
class FiringBatch {
public:
    /// The next entry to fill; null when the batch cannot grow.
    Firing* add();
    size_t size() const { return m_filled; }
    Firing& operator[](size_t i) { return m_firings[i]; }
    /// Empties the batch (its entries stay for the next pass).
    void clear() { m_filled = 0; }

private:
    std::deque<Firing> m_firings;
    size_t m_filled = 0;
};

/// The state that the tick, the timer operations and the workers share. It
/// outlives the manager object: at unload a worker still inside a callback
/// comes back to it, so it is never freed.
struct TimerCore {
    CRecursiveMutex lock;
    // The pool has a lock of its own, taken after `lock` or alone: a worker
    // goes back to the pool while a long tick pass holds `lock`.
    CMutex poolLock;
    // The idle workers, asleep on their semaphores, the most recently
    // returned first.
    CTimerThread* idle = nullptr;
    // Besides them, a worker back from its callback while the tick hands out
    // a pass waits awake for a moment in one of these places, where the tick
    // takes it first (no lock: whoever takes a worker out owns it).
    static const int kAwakePlaces = 3;
    std::atomic<CTimerThread*> awake[kAwakePlaces] = {};
    // The millisecond clock as last read by the tick or by start(); never
    // goes back.
    uint64_t currentTime = 0;
    TimerSchedule schedule;
    FiringBatch batch; // the tick's firings of one pass
    // Set while the tick hands out a pass: only then does a worker wait in
    // an awake place.
    std::atomic<bool> handingOut{false};
    std::atomic<int> idleLimit{-1};
    int idleCount = 0;                 // under poolLock: the length of `idle`
    std::atomic<bool> shutdown{false}; // written under lock and poolLock
    CTimerThread* retired = nullptr;   // under poolLock: workers that ended after the shutdown

    void addTimer(TimerInternal* t) { schedule.file(t); }
    void removeTimer(TimerInternal* t) { schedule.remove(t); }
    /// Reads the millisecond clock into the current time (which never goes
    /// back) and returns it.
    uint64_t readClock();
    /// Fires `t` at the current time: reschedules or ends it, then hands its
    /// callback to a worker; false when that call is dropped.
    bool runTimer(TimerInternal* t);
    /// The first half of a firing: takes `t` out of the schedule and files a
    /// periodic timer again at its next grid point (a one-shot one ends);
    /// false when the call is dropped because its previous callback still
    /// runs. Caller holds the lock.
    bool takeDue(TimerInternal* t);
    /// The second half at once, on the calling thread: gives the callback to
    /// an idle or a new worker and wakes it; false when no worker could start.
    bool fireNow(TimerInternal* t);
    /// Marks `t` as being handed out by the calling thread. Caller holds the
    /// lock.
    static void markPending(TimerInternal* t);
    /// Gives the callback of a timer marked pending to an idle or a new
    /// worker, with its deadline counted from the clock now, and wakes it;
    /// false (the mark cleared) when no worker could start.
    bool handOut(const Firing& f);
    void reportNoWorker(const char* name);
    /// A new worker with its thread started; null when the thread could not
    /// start.
    CTimerThread* newWorker();
    CTimerThread* getTimerThread();
    /// Called by the returning worker itself. False when the library is
    /// unloading: the worker is then listed as retired and ends.
    bool putTimerThread(CTimerThread* worker);
    /// Called by a worker back from its callback: while the tick hands out a
    /// pass, puts it in a free awake place and returns true.
    bool offerAwake(CTimerThread* worker);
    /// Called by a worker whose moment awake has passed: takes it out of its
    /// place and returns true, or false when someone took it meanwhile (and
    /// so owes it a post).
    bool reclaimAwake(CTimerThread* worker);
    /// Puts the pool aside (tests, the unload): returns the idle workers in
    /// one list, those in the awake places first, leaving none.
    CTimerThread* takeIdle(int* count);
    /// One pass of the tick: reads the clock, renews the manager's deadline
    /// and fires every timer due before the reading.
    void tick(CThread* owner);
    void dumpTimers();
};

/// A pooled worker: waits on its semaphore, runs one callback, goes back to
/// the pool.
class CTimerThread : public CThread {
public:
    explicit CTimerThread(TimerCore* core);
    ~CTimerThread() override;
    void quit();

    TFunction1<void, unsigned long> m_proc;
    unsigned long m_param = 0;
    CSemaphore m_semaphore;
    CTimerThread* m_nextIdle = nullptr;
    TimerInternal* m_timer = nullptr;
    std::atomic<bool> m_quit{false};

private:
    void threadProc() override;
    /// Waits awake for a moment in an awake place; true when a callback
    /// came meanwhile (its unit taken from the semaphore).
    bool waitAwake();
    TimerCore* m_core;
};

struct TimerManagerInternal : public CThread {
    static TimerManagerInternal* instance();
    /// The manager that timer operations use, created by the first of them;
    /// null after the library's unload began.
    static TimerManagerInternal* get();
    /// The shared state, or null when no manager was ever created (or in a
    /// fork() child of a process whose manager ran).
    static TimerCore* core();

    TimerManagerInternal();
    ~TimerManagerInternal() override;
    /// Starts the tick thread, once the manager is published.
    void onPublished();

    void dumpTimers() { m_core->dumpTimers(); }
    bool limitIdlePooled(int count) {
        m_core->idleLimit.store(count, std::memory_order_relaxed);
        return true;
    }

    TimerCore* m_core;

    // Test seams (before the manager's first use): a millisecond source in
    // place of the clock, and a manager without its tick thread, ticked by
    // hand with tickOnce().
    typedef uint64_t (*ClockSource)();
    static void setClockSource(ClockSource source);
    static void setThreadless(bool threadless);
    /// Called on the creating thread once the manager is published, before
    /// its thread starts.
    typedef void (*BeforeThreadStart)();
    static void setBeforeThreadStart(BeforeThreadStart hook);
    void tickOnce() { m_core->tick(this); }

private:
    void threadProc() override;
};

uint64_t timerClockNow();

} // namespace Sorvo
} // namespace Olvex

#endif

// The timer manager's engine: timer records, the sorted list of started
// timers, the "TimerManager" tick thread and the pooled workers. Internal.
#ifndef ZAROROVE_SRC_SORVO_TIMERMANAGERINTERNAL_H
#define ZAROROVE_SRC_SORVO_TIMERMANAGERINTERNAL_H

#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Semaphore.h"
#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cstdint>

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
    TimerInternal* previous = nullptr;
    TimerInternal* next = nullptr;
    // The worker running the callback. The worker clears it itself (without
    // the manager's lock) when the callback has returned; a CTimer destroyed
    // while its callback runs swaps in orphanMark, and the worker then frees
    // the record.
    std::atomic<CTimerThread*> running{nullptr};
    std::atomic<bool> statistics{false};
};

/// Set in `running` by a CTimer destroyed while its callback still runs.
CTimerThread* const orphanMark = reinterpret_cast<CTimerThread*>(1);

/// The timer whose callback the calling thread runs now, or null.
TimerInternal* currentCallbackTimer();

/// The state that the tick, the timer operations and the workers share. It
/// outlives the manager object: at unload a worker still inside a callback
/// comes back to it, so it is never freed.
struct TimerCore {
    CRecursiveMutex lock;
    // The pool has a lock of its own, taken after `lock` or alone: a worker
    // goes back to the pool while a long tick pass holds `lock`.
    CMutex poolLock;
    CTimerThread* idle = nullptr;
    uint64_t currentTime = 0;
    TimerInternal* timers = nullptr; // ascending by next due time
    TimerInternal* tail = nullptr;
    std::atomic<int> idleLimit{-1};
    int idleCount = 0;                 // under poolLock
    std::atomic<bool> shutdown{false}; // written under lock and poolLock
    CTimerThread* retired = nullptr;   // under poolLock: workers that ended after the shutdown

    void addTimer(TimerInternal* t);
    void removeTimer(TimerInternal* t);
    bool runTimer(TimerInternal* t);
    CTimerThread* getTimerThread();
    bool putTimerThread(CTimerThread* worker);
    /// Puts the pool aside (tests): returns the idle list, leaving it empty.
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
    TimerCore* m_core;
};

struct TimerManagerInternal : public CThread {
    static TimerManagerInternal* instance();
    /// The manager that timer operations use, created by the first of them;
    /// null after the library's unload began.
    static TimerManagerInternal* get();
    /// The shared state, or null when no manager was ever created.
    static TimerCore* core();

    TimerManagerInternal();
    ~TimerManagerInternal() override;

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
    void tickOnce() { m_core->tick(this); }

private:
    void threadProc() override;
};

uint64_t timerClockNow();

} // namespace Sorvo
} // namespace Olvex

#endif

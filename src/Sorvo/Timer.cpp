#include "Zarorove/Sorvo/Timer.h"

#include "Sorvo/TimerManagerInternal.h"
#include "Sorvo/UnlockedScope.h"
#include "Zarorove/Sorvo/Log.h"

#include "Platform/Thread.h"

#include <cstring>

namespace Olvex {
namespace Sorvo {

namespace {

void copyTimerName(char* out, const char* name) {
    std::strncpy(out, name ? name : "", 31);
    out[31] = '\0';
}

// The shared timer state of a running manager, or null once the library is
// unloading, in a fork() child of a process whose manager ran (its threads
// stayed in the parent), or when the manager could not be made.
TimerCore* activeCore() {
    if (!TimerManagerInternal::get())
        return nullptr;
    return TimerManagerInternal::core();
}

} // namespace

CTimer::CTimer(const char* name) : m_internal(new TimerInternal) { copyTimerName(m_internal->name, name); }

CTimer::~CTimer() {
    // A cancellation must not leave a destructor (the process would end):
    // the waits below, which are cancellation points elsewhere, are none
    // here, and a cancellation asked for meanwhile acts after it.
    Platform::DeferCancellation deferred;
    // m_internal stays valid while waiting: the callback may still start,
    // stop or query this timer until it has returned.
    TimerInternal* t = m_internal;
    TimerCore* c = TimerManagerInternal::core();
    if (!c) {
        // No timer operation ever ran: nothing can refer to this record.
        delete t;
        return;
    }
    CRecursiveGuard guard(c->lock);
    for (;;) {
        bool started = t->started.load(std::memory_order_relaxed);
        bool running = t->running.load(std::memory_order_acquire) != nullptr;
        if (c->shutdown.load(std::memory_order_relaxed) || callerHoldsUp(t)) {
            // Unloading, or destroyed from inside its own callback or while
            // this thread hands that out (waiting would never end): take it
            // out of the schedule and leave.
            if (started) {
                c->removeTimer(t);
                t->started.store(false, std::memory_order_relaxed);
            }
            break;
        }
        if (!started && !running)
            break;
        // Stop and wait with every level of the lock left (this may run in
        // a log printer called under it); a callback may have started the
        // timer again meanwhile, so test both marks afresh.
        UnlockedScope<CRecursiveMutex> unlocked(c->lock);
        stopAndWaitRecord(t);
    }
    // A worker that still runs the callback frees the record when it returns.
    CTimerThread* worker = t->running.load(std::memory_order_acquire);
    if (!worker || !t->running.compare_exchange_strong(worker, orphanMark, std::memory_order_acq_rel))
        delete t;
    m_internal = nullptr;
}

bool CTimer::start(TFunction1<void, unsigned long> proc, unsigned int delay, unsigned int period,
                   unsigned long param, unsigned int timeout) {
    TimerCore* c = activeCore();
    if (!c)
        return false;
    TimerInternal* t = m_internal;
    CRecursiveGuard guard(c->lock);
    if (c->shutdown.load(std::memory_order_relaxed))
        return false;
    // Room for one more first: should it fail, nothing has changed yet.
    c->schedule.reserveOne();
    // The delay counts from the clock now, not from the last tick (which may
    // lie up to a tick back, or longer on a loaded machine): the first call
    // never comes before the delay has passed.
    t->proc = proc;
    t->nextTime = c->readClock() + delay;
    t->period = period;
    t->timeout = timeout;
    t->param = param;
    t->called.store(false, std::memory_order_relaxed);
    t->statistics.store(false, std::memory_order_relaxed);
    if (t->started.load(std::memory_order_relaxed))
        c->schedule.refile(t);
    else
        c->addTimer(t);
    t->started.store(true, std::memory_order_relaxed);
    if (delay == 0)
        return c->runTimer(t);
    return true;
}

bool CTimer::stop(bool callNow) {
    TimerCore* c = activeCore();
    if (!c)
        return false;
    TimerInternal* t = m_internal;
    CRecursiveGuard guard(c->lock);
    if (c->shutdown.load(std::memory_order_relaxed) || !t->started.load(std::memory_order_relaxed))
        return false;
    c->removeTimer(t);
    t->started.store(false, std::memory_order_relaxed);
    if (t->period == 0 && callNow)
        return c->runTimer(t);
    return true;
}

bool CTimer::stopAndWait() { return stopAndWaitRecord(m_internal); }

bool CTimer::stopAndWaitRecord(TimerInternal* t) {
    TimerCore* c = activeCore();
    if (!c)
        return false;
    CRecursiveGuard guard(c->lock);
    if (t->started.load(std::memory_order_relaxed) && !c->shutdown.load(std::memory_order_relaxed)) {
        c->removeTimer(t);
        t->started.store(false, std::memory_order_relaxed);
    }
    // From inside the timer's own callback, or from a log printer reached
    // while this thread hands that callback out, there is nothing to wait
    // for: the wait would wait for itself. The running mark is read afresh
    // after every sleep and every log line: while this thread is away from
    // the lock, other threads change timers.
    for (unsigned long long i = 0; t->running.load(std::memory_order_acquire) && !callerHoldsUp(t); ++i) {
        {
            // Every level is left, not one: a log printer that runs under
            // the lock may have called this, and the callback waited for may
            // take the lock itself. A cancellation in the sleep takes the
            // levels back as it unwinds, and the guard leaves its own.
            // The line goes out with the lock left too: a printer may wait
            // for a lock of its own that a thread holds while it asks for
            // the manager's.
            UnlockedScope<CRecursiveMutex> unlocked(c->lock);
            CThread::sleep(10);
            if (i % 500 == 0)
                logInfo("[%s:%d] this:%p tid:%d, CTimer::Stop '%s' wait callback exit!\n", "Src/Sorvo3/Timer", 165,
                        static_cast<void*>(this), CThread::getCurrentThreadID(), t->name);
        }
    }
    return true;
}

void CTimer::setPeriodTime(unsigned int period) {
    TimerCore* c = activeCore();
    if (!c)
        return;
    TimerInternal* t = m_internal;
    CRecursiveGuard guard(c->lock);
    if (c->shutdown.load(std::memory_order_relaxed))
        return;
    // next - old + new; a result before the clock's start means "due now"
    // (the next firing realigns it), not a due time that is never reached.
    uint64_t shifted = t->nextTime + period;
    t->nextTime = shifted < t->period ? 0 : shifted - t->period;
    t->period = period;
    if (t->started.load(std::memory_order_relaxed))
        c->schedule.refile(t);
}

void CTimer::enableStat(bool enable) { m_internal->statistics.store(enable, std::memory_order_relaxed); }

const char* CTimer::getName() { return m_internal->name; }

void CTimer::setName(const char* name) {
    TimerCore* c = activeCore();
    if (!c) {
        copyTimerName(m_internal->name, name);
        return;
    }
    // Under the manager's lock: the tick copies the name to the worker.
    CRecursiveGuard guard(c->lock);
    copyTimerName(m_internal->name, name);
}

bool CTimer::isStarted() { return m_internal->started.load(std::memory_order_relaxed); }

bool CTimer::isCalled() { return m_internal->called.load(std::memory_order_relaxed); }

bool CTimer::isRunning() { return m_internal->running.load(std::memory_order_acquire) != nullptr; }

} // namespace Sorvo
} // namespace Olvex

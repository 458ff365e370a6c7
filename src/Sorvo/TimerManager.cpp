#include "Zarorove/Sorvo/TimerManager.h"

#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Sleep.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Olvex {
namespace Sorvo {

namespace {

const char* const kFile = "Src/Sorvo3/Timer";

std::atomic<TimerManagerInternal*> s_manager{nullptr};
std::atomic<bool> s_shutdown{false};
// Never freed (see TimerCore); reachable from here to the end of the process.
std::atomic<TimerCore*> s_core{nullptr};
std::atomic<TimerManagerInternal::ClockSource> s_clock{nullptr};
std::atomic<bool> s_threadless{false};

thread_local TimerInternal* t_callbackTimer = nullptr;

} // namespace

TimerInternal* currentCallbackTimer() { return t_callbackTimer; }

uint64_t timerClockNow() {
    TimerManagerInternal::ClockSource source = s_clock.load(std::memory_order_relaxed);
    return source ? source() : CTime::getCurrentMilliSecond();
}

// ------------------------------------------------------------ the schedule

void TimerSchedule::file(TimerInternal* t) {
    Entry e{t->nextTime, ++m_filings, t};
    t->filing = e.filing;
    m_heap.push_back(e);
    siftUp(m_heap.size() - 1, e);
}

void TimerSchedule::remove(TimerInternal* t) {
    size_t slot = t->slot;
    Entry last = m_heap.back();
    m_heap.pop_back();
    if (slot == m_heap.size())
        return; // it was the last entry
    if (slot > 0 && before(last, m_heap[(slot - 1) / 4]))
        siftUp(slot, last);
    else
        siftDown(slot, last);
}

void TimerSchedule::refile(TimerInternal* t) {
    Entry e{t->nextTime, ++m_filings, t};
    t->filing = e.filing;
    size_t slot = t->slot;
    if (slot > 0 && before(e, m_heap[(slot - 1) / 4]))
        siftUp(slot, e);
    else
        siftDown(slot, e);
}

void TimerSchedule::siftUp(size_t slot, Entry e) {
    while (slot > 0) {
        size_t parent = (slot - 1) / 4;
        if (!before(e, m_heap[parent]))
            break;
        place(slot, m_heap[parent]);
        slot = parent;
    }
    place(slot, e);
}

void TimerSchedule::siftDown(size_t slot, Entry e) {
    size_t n = m_heap.size();
    for (;;) {
        size_t first = 4 * slot + 1;
        if (first >= n)
            break;
        size_t best = first;
        size_t end = std::min(first + 4, n);
        for (size_t c = first + 1; c < end; ++c)
            if (before(m_heap[c], m_heap[best]))
                best = c;
        if (!before(m_heap[best], e))
            break;
        place(slot, m_heap[best]);
        slot = best;
    }
    place(slot, e);
}

void TimerSchedule::ordered(std::vector<TimerInternal*>& out) const {
    std::vector<Entry> entries(m_heap);
    std::sort(entries.begin(), entries.end(), before);
    out.clear();
    out.reserve(entries.size());
    for (const Entry& e : entries)
        out.push_back(e.timer);
}

// ----------------------------------------------------------------- firing

uint64_t TimerCore::readClock() {
    uint64_t now = timerClockNow();
    if (now > currentTime)
        currentTime = now;
    return currentTime;
}

bool TimerCore::takeDue(TimerInternal* t) {
    bool started = t->started.load(std::memory_order_relaxed);
    uint64_t now = currentTime;
    if (t->period > 0) {
        // This firing serves the due time; the grid points after it that lie
        // before now are missed and skipped. A point at now is not: the tick
        // serves a due time only once its reading has passed it, so it waits
        // for the next tick like any later point.
        uint64_t behind = now > t->nextTime ? now - t->nextTime : 0;
        uint64_t periods = behind == 0 ? 1 : (behind - 1) / t->period + 1;
        t->nextTime += static_cast<uint64_t>(t->period) * periods;
        if (started)
            schedule.refile(t);
        else
            addTimer(t);
    } else {
        if (started)
            removeTimer(t);
        t->started.store(false, std::memory_order_relaxed);
        t->called.store(true, std::memory_order_relaxed);
    }
    if (t->running.load(std::memory_order_acquire))
        return false; // the previous callback still runs: this call is dropped
    t->callTime = now;
    return true;
}

void Firing::take(TimerInternal* t) {
    timer = t;
    proc = t->proc;
    param = t->param;
    timeout = t->timeout;
    std::memcpy(name, t->name, sizeof name);
}

// ------------------------------------------------------------ the batch

Firing* FiringBatch::add() {
    if (m_filled == m_firings.size()) {
        try {
            m_firings.emplace_back();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    Firing& f = m_firings[m_filled++];
    f.done.store(false, std::memory_order_relaxed);
    return &f;
}

void FiringBatch::open() {
    m_size.store(m_filled, std::memory_order_release);
    m_cursor.store(static_cast<uint64_t>(++m_pass) << 32, std::memory_order_release);
}

Firing* FiringBatch::claim() {
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    for (;;) {
        uint32_t next = static_cast<uint32_t>(cursor);
        // A size read from a later pass than the cursor was stored after
        // this pass ended, so the exchange below then fails.
        if (next == kClosed || next >= m_size.load(std::memory_order_acquire))
            return nullptr;
        if (m_cursor.compare_exchange_weak(cursor, cursor + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return &m_firings[next];
    }
}

void FiringBatch::reuse() {
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    uint32_t next = static_cast<uint32_t>(cursor);
    uint32_t claimed = next == kClosed ? 0 : std::min(next, m_filled);
    for (uint32_t i = 0; i < claimed; ++i) {
        while (!m_firings[i].done.load(std::memory_order_acquire))
            Platform::sleepMilliseconds(0);
    }
    m_filled = 0;
}

void TimerCore::handOut(const Firing& f, CTimerThread* worker) {
    f.timer->running.store(worker, std::memory_order_relaxed);
    worker->setThreadName(f.name);
    // The watchdog counts from this moment, not from the tick's reading: a
    // callback handed out late in a long pass gets its whole time-out.
    worker->setTimeout(static_cast<int>(f.timeout), timerClockNow());
    worker->m_proc = f.proc;
    worker->m_param = f.param;
    worker->m_timer = f.timer;
}

bool TimerCore::fireNow(TimerInternal* t) {
    CTimerThread* worker = getTimerThread();
    if (!worker) {
        reportNoWorker(t->name);
        return false;
    }
    Firing f;
    f.take(t);
    handOut(f, worker);
    worker->m_semaphore.post();
    return true;
}

void TimerCore::reportNoWorker(const char* name) {
    logError("[%s:%d] this:%p tid:%d, CTimerManager pooled thread for timer '%s' could not start, call dropped\n",
             kFile, 420, static_cast<void*>(this), CThread::getCurrentThreadID(), name);
}

bool TimerCore::runTimer(TimerInternal* t) { return takeDue(t) && fireNow(t); }

CTimerThread* TimerCore::newWorker() {
    CTimerThread* worker;
    try {
        worker = new CTimerThread(this);
    } catch (const std::bad_alloc&) {
        return nullptr; // reported and dropped like a thread that cannot start
    }
    if (!worker->createThread()) {
        delete worker;
        return nullptr;
    }
    return worker;
}

CTimerThread* TimerCore::getTimerThread() {
    {
        CGuard guard(poolLock);
        if (idle) {
            CTimerThread* worker = idle;
            idle = worker->m_nextIdle;
            worker->m_nextIdle = nullptr;
            --idleCount;
            return worker;
        }
    }
    return newWorker();
}

bool TimerCore::handOutNext(CTimerThread* worker) {
    Firing* f = batch.claim();
    if (!f)
        return false;
    if (!worker)
        worker = getTimerThread();
    if (worker) {
        handOut(*f, worker);
        f->done.store(true, std::memory_order_release);
        worker->m_semaphore.post();
    } else {
        reportNoWorker(f->name);
        f->timer->running.store(nullptr, std::memory_order_release);
        f->done.store(true, std::memory_order_release);
    }
    return true;
}

// Called by the returning worker itself. False when the library is
// unloading: the worker is then listed as retired and ends.
bool TimerCore::putTimerThread(CTimerThread* worker) {
    CTimerThread* cut = nullptr;
    {
        CGuard guard(poolLock);
        if (shutdown.load(std::memory_order_relaxed)) {
            worker->m_nextIdle = retired;
            retired = worker;
            return false;
        }
        worker->m_nextIdle = idle;
        idle = worker;
        ++idleCount;
        int limit = idleLimit.load(std::memory_order_relaxed);
        if (limit >= 1 && idleCount > limit) {
            CTimerThread* last = idle;
            for (int i = 1; i < limit; ++i)
                last = last->m_nextIdle;
            cut = last->m_nextIdle;
            last->m_nextIdle = nullptr;
            idleCount = limit;
        }
    }
    while (cut) {
        CTimerThread* next = cut->m_nextIdle;
        cut->quit();
        cut->destroyThread();
        delete cut;
        cut = next;
    }
    return true;
}

CTimerThread* TimerCore::takeIdle(int* count) {
    CGuard guard(poolLock);
    CTimerThread* list = idle;
    *count = idleCount;
    idle = nullptr;
    idleCount = 0;
    return list;
}

void TimerCore::tick(CThread* owner) {
    // The batch of the last pass is free again once every firing taken from
    // it has been handed out; the last hand-outs ended long before this
    // pass (a worker's claim and hand-out take microseconds).
    batch.reuse();
    {
        CRecursiveGuard guard(lock);
        if (shutdown.load(std::memory_order_relaxed))
            return;
        uint64_t now = readClock();
        owner->setTimeout(10000, now);
        // Every timer due before the reading, in list order. Each is marked
        // running until a worker takes its callback, so that it is neither
        // fired again nor freed meanwhile.
        bool any = false;
        for (TimerInternal* t; (t = schedule.head()) && t->nextTime < now;) {
            if (!takeDue(t))
                continue;
            Firing* f = batch.add();
            if (!f) {
                fireNow(t); // no room for more: at once, one by one
                continue;
            }
            f->take(t);
            t->running.store(pendingMark, std::memory_order_relaxed);
            any = true;
        }
        if (!any)
            return;
        batch.open();
    }
    // The callbacks go to workers outside the lock, in list order, and the
    // tick never waits for a callback: it hands each firing it takes to the
    // most recently returned idle worker (a new one when none is idle) and
    // takes the next, while a worker of this pass that has finished its
    // callback takes the next firing itself (CTimerThread::threadProc). A
    // pass of N slow callbacks thus holds the tick for N hand-outs, and
    // quick callbacks are mostly run one after the other by the workers
    // already awake, without going to sleep in between.
    while (handOutNext(nullptr)) {
    }
}

void TimerCore::dumpTimers() {
    CRecursiveGuard guard(lock);
    logInfo("Timers: ( %llu Milli-Seconds Elapsed )\n", static_cast<unsigned long long>(currentTime));
    logInfo("            Name            NextTime RunningTime Period   Used/Timeout State\n");
    logInfo("____________________________________________________________________________\n");
    std::vector<TimerInternal*> listed;
    schedule.ordered(listed);
    for (TimerInternal* t : listed) {
        bool running = t->running.load(std::memory_order_acquire) != nullptr;
        int used = running ? static_cast<int>(currentTime - t->callTime) : 0;
        logInfo("%24s %11llu %11llu %6lu %6d/%6lu %s\n", t->name, static_cast<unsigned long long>(t->nextTime),
                static_cast<unsigned long long>(t->runningTime.load(std::memory_order_relaxed) / 1000), static_cast<unsigned long>(t->period), used,
                static_cast<unsigned long>(t->timeout), running ? "Running" : "Idle");
    }
    logInfo("\n");
}

// ---------------------------------------------------------- pooled workers

CTimerThread::CTimerThread(TimerCore* core) : CThread("[Pooled]", 64, 0, 0), m_semaphore(0), m_core(core) {}

CTimerThread::~CTimerThread() {
    if (!isThreadOver()) {
        quit();
        destroyThread();
    }
}

void CTimerThread::quit() {
    m_quit.store(true, std::memory_order_relaxed);
    m_semaphore.post();
}

void CTimerThread::threadProc() {
    while (looping()) {
        m_semaphore.pend();
        if (m_quit.load(std::memory_order_relaxed))
            return;
        // Written by the firing before it posted the semaphore.
        TimerInternal* timer = m_timer;
        bool statistics = timer && timer->statistics.load(std::memory_order_relaxed);
        uint64_t start = statistics ? CTime::getCurrentMicroSecond() : 0;
        t_callbackTimer = timer;
        m_proc(m_param);
        t_callbackTimer = nullptr;
        m_timer = nullptr;
        if (statistics)
            timer->runningTime.fetch_add(CTime::getCurrentMicroSecond() - start, std::memory_order_relaxed);
        // While the tick hands out a batch, take its next callback directly
        // (it comes with its own post of the semaphore, and sets the name and
        // the deadline); otherwise clear both. Either happens before the
        // timer is marked as no longer running, so that whoever waited for
        // its callback sees the worker as it is now.
        bool chained = m_core->handOutNext(this);
        if (!chained) {
            setTimeout(0, 0);
            setThreadName("[Pooled]");
        }
        if (timer) {
            // The last touch of the record, unless its CTimer went meanwhile.
            CTimerThread* expected = this;
            if (!timer->running.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
                delete timer; // orphaned: its CTimer was destroyed while this callback ran
        }
        if (chained)
            continue;
        if (!m_core->putTimerThread(this)) {
            // The library is unloading: no pool to go back to. The object
            // stays listed as retired, reachable, until the process ends.
            ThreadInternal::detachCurrent(this);
            return;
        }
    }
}

// ------------------------------------------------------------- the manager

TimerManagerInternal* TimerManagerInternal::instance() {
    return LazySingleton<TimerManagerInternal>::instance(kFile, "Olvex::Sorvo::TimerManagerInternal::instance", 311);
}

TimerManagerInternal* TimerManagerInternal::get() {
    TimerManagerInternal* manager = s_manager.load(std::memory_order_acquire);
    if (manager || s_shutdown.load(std::memory_order_acquire))
        return manager;
    manager = instance();
    if (manager && !s_shutdown.load(std::memory_order_acquire))
        s_manager.store(manager, std::memory_order_release);
    return manager;
}

TimerCore* TimerManagerInternal::core() { return s_core.load(std::memory_order_acquire); }

void TimerManagerInternal::setClockSource(ClockSource source) { s_clock.store(source, std::memory_order_relaxed); }

void TimerManagerInternal::setThreadless(bool threadless) {
    s_threadless.store(threadless, std::memory_order_relaxed);
}

TimerManagerInternal::TimerManagerInternal() : CThread("TimerManager", 1, 0, 0), m_core(nullptr) {
    TimerCore* c = s_core.load(std::memory_order_acquire);
    if (!c) {
        c = new TimerCore;
        s_core.store(c, std::memory_order_release);
    }
    m_core = c;
    {
        CRecursiveGuard guard(c->lock);
        c->currentTime = timerClockNow();
    }
    if (!s_threadless.load(std::memory_order_relaxed))
        createThread();
}

TimerManagerInternal::~TimerManagerInternal() {
    // The tick ends after its current pass.
    destroyThread();
    CTimerThread* idle;
    {
        CRecursiveGuard guard(m_core->lock);
        CGuard poolGuard(m_core->poolLock);
        m_core->shutdown.store(true, std::memory_order_release);
        s_shutdown.store(true, std::memory_order_release);
        s_manager.store(nullptr, std::memory_order_release);
        idle = m_core->idle;
        m_core->idle = nullptr;
        m_core->idleCount = 0;
    }
    // Idle workers end; busy ones end by themselves when their callback
    // returns, and the shared state stays for them.
    while (idle) {
        CTimerThread* next = idle->m_nextIdle;
        idle->quit();
        idle->destroyThread();
        delete idle;
        idle = next;
    }
}

void TimerManagerInternal::threadProc() {
    // A tick every 10 ms on a steady schedule: the time a pass takes does not
    // add up to a drift.
    Platform::PeriodicWake wake(10);
    while (looping()) {
        wake.wait();
        m_core->tick(this);
    }
}

// ------------------------------------------------------------ public face

CTimerManager* CTimerManager::instance() {
    return LazySingleton<CTimerManager, SingletonExit::keepObject>::instance(
        kFile, "Olvex::Sorvo::CTimerManager::instance", 289);
}

CTimerManager::CTimerManager() : m_internal(nullptr) {
    logTrace("[%s:%d] this:%p tid:%d, CTimerManager::CTimerManager()>>>>>>>>>\n", kFile, 293,
             static_cast<void*>(this), CThread::getCurrentThreadID());
    m_internal = TimerManagerInternal::get();
}

CTimerManager::~CTimerManager() {}

void CTimerManager::dumpTimers() {
    if (!TimerManagerInternal::get())
        return;
    TimerManagerInternal::core()->dumpTimers();
}

bool CTimerManager::limitIdlePooled(int count) {
    if (!TimerManagerInternal::get())
        return false;
    TimerManagerInternal::core()->idleLimit.store(count, std::memory_order_relaxed);
    return true;
}

} // namespace Sorvo
} // namespace Olvex

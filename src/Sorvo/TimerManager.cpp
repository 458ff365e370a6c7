#include "Zarorove/Sorvo/TimerManager.h"

#include "Sorvo/LogInternal.h"
#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/TimerManagerInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Clock.h"
#include "Platform/Sleep.h"
#include "Platform/Thread.h"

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
std::atomic<TimerManagerInternal::BeforeThreadStart> s_beforeThreadStart{nullptr};
// Set in a fork() child of a process whose manager had been made: its tick
// and workers stayed in the parent, and its locks may have been held there
// by threads that the child does not have.
std::atomic<bool> s_forkedAway{false};
// Set before the manager's creation begins: from then on a fork() child may
// find its creation lock held by a thread that stayed in the parent.
std::atomic<bool> s_asked{false};

// The child's side of a fork(): the parent's manager is left behind as at
// unloading, untouched (nothing here takes a lock). Timer operations in the
// child then find no manager: start() fails, waits return at once, and a
// timer is freed without the schedule.
void leaveManagerBehind() {
    if (!s_asked.load(std::memory_order_relaxed))
        return; // no manager asked for yet: the child makes one of its own when it needs it
    s_forkedAway.store(true, std::memory_order_relaxed);
    s_shutdown.store(true, std::memory_order_relaxed);
    s_manager.store(nullptr, std::memory_order_relaxed);
}

struct ForkHandler {
    ForkHandler() { Platform::atFork(nullptr, nullptr, &leaveManagerBehind); }
} const s_forkHandler;

thread_local TimerInternal* t_callbackTimer = nullptr;
// Its address names the calling thread in a timer that it hands out.
thread_local char t_handOutMark = 0;

} // namespace

TimerInternal* currentCallbackTimer() { return t_callbackTimer; }

bool callerHoldsUp(TimerInternal* t) {
    if (t_callbackTimer == t)
        return true;
    CTimerThread* running = t->running.load(std::memory_order_acquire);
    if (running == pendingMark)
        return t->pendingBy == &t_handOutMark;
    // The worker that was handed the callback, on a line it writes before it
    // runs it (its thread's start line, in a printer).
    return running && running != orphanMark && static_cast<const CThread*>(running) == ThreadInternal::currentObject();
}

void TimerCore::markPending(TimerInternal* t) {
    t->pendingBy = &t_handOutMark;
    t->running.store(pendingMark, std::memory_order_relaxed);
}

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
    return &m_firings[m_filled++];
}

bool TimerCore::handOut(const Firing& f) {
    // The timer is marked pending (by the caller) until its callback has a
    // worker: starting a worker may log, and a log printer that leaves the
    // manager's lock whole lets other threads at the timer meanwhile; the
    // mark keeps them from firing it again or freeing it.
    CTimerThread* worker = getTimerThread();
    if (!worker) {
        // Dropped: unmarked before the report, which may call out.
        CTimerThread* pending = pendingMark;
        if (!f.timer->running.compare_exchange_strong(pending, nullptr, std::memory_order_acq_rel))
            delete f.timer; // its CTimer went meanwhile (the library is unloading)
        reportNoWorker(f.name);
        return false;
    }
    // Should the CTimer have gone meanwhile (orphanMark), the mark stays and
    // the worker frees the record after the callback.
    CTimerThread* pending = pendingMark;
    f.timer->running.compare_exchange_strong(pending, worker, std::memory_order_acq_rel);
    worker->setThreadName(f.name);
    // The watchdog counts from this moment, not from the tick's reading: a
    // callback handed out late in a long pass gets its whole time-out.
    worker->setTimeout(static_cast<int>(f.timeout), timerClockNow());
    worker->m_proc = f.proc;
    worker->m_param = f.param;
    worker->m_timer = f.timer;
    worker->m_semaphore.post();
    return true;
}

bool TimerCore::fireNow(TimerInternal* t) {
    // Whole or not at all: a cancellation between the mark and the hand-out
    // would leave the timer marked pending for ever. (A new worker's start
    // holds cancellation off around its own log lines already, and the
    // tick's thread for all its hand-outs.)
    Platform::DeferCancellation deferred;
    Firing f;
    f.take(t);
    markPending(t);
    return handOut(f);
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

namespace {

// Ends workers cut from the pool (outside the pool's lock). Whole or not
// at all: a cancellation is held off until every one has ended and is
// freed.
void endWorkers(CTimerThread* cut) {
    Platform::DeferCancellation deferred;
    while (cut) {
        CTimerThread* next = cut->m_nextIdle;
        cut->quit();
        cut->destroyThread();
        delete cut;
        cut = next;
    }
}

} // namespace

CTimerThread* TimerCore::getTimerThread() {
    for (std::atomic<CTimerThread*>& place : awake) {
        if (place.load(std::memory_order_relaxed)) {
            if (CTimerThread* worker = place.exchange(nullptr, std::memory_order_acq_rel))
                return worker;
        }
    }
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
    endWorkers(cut);
    return true;
}

bool TimerCore::offerAwake(CTimerThread* worker) {
    if (!handingOut.load(std::memory_order_relaxed))
        return false;
    for (std::atomic<CTimerThread*>& place : awake) {
        CTimerThread* none = nullptr;
        if (place.load(std::memory_order_relaxed) == nullptr &&
            place.compare_exchange_strong(none, worker, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool TimerCore::reclaimAwake(CTimerThread* worker) {
    for (std::atomic<CTimerThread*>& place : awake) {
        CTimerThread* self = worker;
        if (place.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

CTimerThread* TimerCore::takeIdle(int* count) {
    CGuard guard(poolLock);
    CTimerThread* list = idle;
    *count = idleCount;
    for (std::atomic<CTimerThread*>& place : awake) {
        if (CTimerThread* worker = place.exchange(nullptr, std::memory_order_acq_rel)) {
            worker->m_nextIdle = list;
            list = worker;
            ++*count;
        }
    }
    idle = nullptr;
    idleCount = 0;
    return list;
}

void TimerCore::tick(CThread* owner) {
    {
        CRecursiveGuard guard(lock);
        if (shutdown.load(std::memory_order_relaxed))
            return;
        uint64_t now = readClock();
        owner->setTimeout(10000, now);
        // Every timer due before the reading, in list order. Each is marked
        // running until its callback is handed out, so that it is neither
        // fired again nor freed meanwhile.
        for (TimerInternal* t; (t = schedule.head()) && t->nextTime < now;) {
            if (!takeDue(t))
                continue;
            Firing* f = batch.add();
            if (!f) {
                fireNow(t); // no room for more: at once, one by one
                continue;
            }
            f->take(t);
            markPending(t);
        }
    }
    if (batch.size() == 0)
        return;
    // The callbacks go to workers outside the lock, in list order, each to
    // an idle worker (a new one when none is idle), and the tick goes on to
    // the next at once: it never waits for a callback, so a pass of N slow
    // callbacks holds it for N hand-outs. A worker back from a quick
    // callback meanwhile waits awake for a moment where the tick looks first
    // (CTimerThread::threadProc), so that quick callbacks are mostly run by
    // a few workers that neither sleep nor need waking in between.
    handingOut.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < batch.size(); ++i)
        handOut(batch[i]); // a dropped call is unmarked there
    handingOut.store(false, std::memory_order_relaxed);
    batch.clear();
}

void TimerCore::dumpTimers() {
    // Every line goes out at level info: below it, nothing is collected.
    if (!Detail::printsLevel(4))
        return;
    // The table is taken under the lock and written after it, so that no
    // reference into the schedule is held while a log printer runs (one
    // that uses timers may leave the lock whole, and other threads may
    // then change the schedule).
    struct Row {
        char name[32];
        uint64_t nextTime;
        uint64_t runningMs;
        unsigned long period;
        int used;
        unsigned long timeout;
        bool running;
    };
    std::vector<Row> rows;
    uint64_t elapsed;
    {
        CRecursiveGuard guard(lock);
        elapsed = currentTime;
        std::vector<TimerInternal*> listed;
        schedule.ordered(listed);
        rows.reserve(listed.size());
        for (TimerInternal* t : listed) {
            Row r;
            std::memcpy(r.name, t->name, sizeof r.name);
            r.nextTime = t->nextTime;
            r.runningMs = t->runningTime.load(std::memory_order_relaxed) / 1000;
            r.period = t->period;
            r.running = t->running.load(std::memory_order_acquire) != nullptr;
            r.used = r.running ? static_cast<int>(currentTime - t->callTime) : 0;
            r.timeout = t->timeout;
            rows.push_back(r);
        }
    }
    logInfo("Timers: ( %llu Milli-Seconds Elapsed )\n", static_cast<unsigned long long>(elapsed));
    logInfo("            Name            NextTime RunningTime Period   Used/Timeout State\n");
    logInfo("____________________________________________________________________________\n");
    for (const Row& r : rows)
        logInfo("%24s %11llu %11llu %6lu %6d/%6lu %s\n", r.name, static_cast<unsigned long long>(r.nextTime),
                static_cast<unsigned long long>(r.runningMs), r.period, r.used, r.timeout,
                r.running ? "Running" : "Idle");
    logInfo("\n");
}

// ---------------------------------------------------------- pooled workers

CTimerThread::CTimerThread(TimerCore* core) : CThread("[Pooled]", 64, 0, 0), m_semaphore(0), m_core(core) {}

CTimerThread::~CTimerThread() {
    Platform::DeferCancellation deferred; // waits: must not be left by a cancellation
    if (!isThreadOver()) {
        quit();
        destroyThread();
    }
}

void CTimerThread::quit() {
    m_quit.store(true, std::memory_order_relaxed);
    m_semaphore.post();
}

namespace {

// Tells the processor that the thread spins.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// How long a worker back in the pool during a pass waits awake for its next
// callback before it sleeps: many hand-outs of the tick, far less than a tick.
const uint64_t kAwakeNs = 20000;

} // namespace

bool CTimerThread::waitAwake() {
    uint64_t since = Platform::monotonicCounter();
    for (int i = 1; m_core->handingOut.load(std::memory_order_relaxed); ++i) {
        if (m_semaphore.tryPend() == 0)
            return true;
        spinPause();
        if (i % 64 == 0 && Platform::monotonicCounter() - since >= kAwakeNs)
            break;
    }
    return false;
}

void CTimerThread::threadProc() {
    // A worker is never cancelled: ended so, idle in the pool or on its way
    // back, it would leave the pool listing a worker that no longer runs
    // (the callback handed to it would never run, its timer marked running
    // for ever). A cancellation of its thread (a callback that cancels its
    // own thread, for one) is held off, also while callbacks run, and for
    // the rest of the thread's life: held off only for this loop, it would
    // act in the thread's end (a log line written from a destructor there),
    // and the process would end.
    Platform::disableCancellation();
    bool awake = false; // in an awake place
    while (looping()) {
        if (!awake || !waitAwake()) {
            // Asleep until the next callback; a worker that leaves its awake
            // place goes back among the idle ones first, unless it was taken
            // from there (the taker then posts it).
            if (awake && m_core->reclaimAwake(this) && !m_core->putTimerThread(this)) {
                // The library is unloading: no pool to go back to. The
                // object stays listed as retired, reachable, until the
                // process ends.
                ThreadInternal::detachCurrent(this);
                return;
            }
            m_semaphore.pend();
        }
        awake = false;
        if (m_quit.load(std::memory_order_relaxed))
            return;
        // Written by the firing before it posted the semaphore.
        TimerInternal* timer = m_timer;
        bool statistics = timer && timer->statistics.load(std::memory_order_relaxed);
        uint64_t start = statistics ? CTime::getCurrentMicroSecond() : 0;
        t_callbackTimer = timer;
        m_proc(m_param);
        t_callbackTimer = nullptr;
        setTimeout(0, 0); // clears the deadline
        setThreadName("[Pooled]");
        m_timer = nullptr;
        if (timer) {
            if (statistics)
                timer->runningTime.fetch_add(CTime::getCurrentMicroSecond() - start, std::memory_order_relaxed);
            // The last touch of the record, unless its CTimer went meanwhile.
            CTimerThread* expected = this;
            if (!timer->running.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
                delete timer; // orphaned: its CTimer was destroyed while this callback ran
        }
        // While the tick hands out a pass, the next callback may be moments
        // away: wait for it awake, where the tick looks first.
        awake = m_core->offerAwake(this);
        if (!awake && !m_core->putTimerThread(this)) {
            ThreadInternal::detachCurrent(this); // unloading, as above
            return;
        }
    }
}

// ------------------------------------------------------------- the manager

TimerManagerInternal* TimerManagerInternal::instance() {
    s_asked.store(true, std::memory_order_seq_cst);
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

TimerCore* TimerManagerInternal::core() {
    // None in a fork() child of a process whose manager ran (see
    // leaveManagerBehind): a timer there is freed without the schedule.
    if (s_forkedAway.load(std::memory_order_relaxed))
        return nullptr;
    return s_core.load(std::memory_order_acquire);
}

void TimerManagerInternal::setClockSource(ClockSource source) { s_clock.store(source, std::memory_order_relaxed); }

void TimerManagerInternal::setThreadless(bool threadless) {
    s_threadless.store(threadless, std::memory_order_relaxed);
}

void TimerManagerInternal::setBeforeThreadStart(BeforeThreadStart hook) {
    s_beforeThreadStart.store(hook, std::memory_order_relaxed);
}

TimerManagerInternal::TimerManagerInternal() : CThread("TimerManager", 1, 0, 0), m_core(nullptr) {
    // The clock is read before the shared state exists (a test's clock may
    // hold the construction here).
    const uint64_t now = timerClockNow();
    TimerCore* c = s_core.load(std::memory_order_acquire);
    if (!c) {
        c = new TimerCore;
        s_core.store(c, std::memory_order_release);
    }
    m_core = c;
    CRecursiveGuard guard(c->lock);
    c->currentTime = now;
}

void TimerManagerInternal::onPublished() {
    // The thread starts once the manager is published, outside its creation
    // lock: the start may log, and a log printer that uses timers then finds
    // the manager. Timers started meanwhile by other threads are in the
    // schedule, and the first tick fires those that are due. The exit
    // handler is registered by now, so it still ends the thread.
    if (BeforeThreadStart hook = s_beforeThreadStart.load(std::memory_order_relaxed))
        hook();
    if (!s_threadless.load(std::memory_order_relaxed))
        createThread();
}

TimerManagerInternal::~TimerManagerInternal() {
    // In a fork() child, the manager of the parent: its threads are not
    // here, and its locks are not to be touched.
    if (s_forkedAway.load(std::memory_order_relaxed))
        return;
    // Waits for the tick and the idle workers to end: a cancellation must not
    // leave a destructor.
    Platform::DeferCancellation deferred;
    // The tick ends after its current pass.
    destroyThread();
    CTimerThread* idle;
    {
        CRecursiveGuard guard(m_core->lock);
        CGuard poolGuard(m_core->poolLock);
        m_core->shutdown.store(true, std::memory_order_release);
        s_shutdown.store(true, std::memory_order_release);
        s_manager.store(nullptr, std::memory_order_release);
        int count = 0;
        idle = m_core->takeIdle(&count);
    }
    // Idle workers end; busy ones end by themselves when their callback
    // returns, and the shared state stays for them.
    endWorkers(idle);
}

void TimerManagerInternal::threadProc() {
    // Never cancelled (a pass ended so would leave the timers of its batch
    // marked running for ever); the destructor stops it. Off for the rest of
    // the thread's life, as for the pooled workers.
    Platform::disableCancellation();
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

CTimerManager::CTimerManager() : m_internal(nullptr) {}

void CTimerManager::onPublished() {
    // The set-up line and the engine's creation come once the public face is
    // published, outside its creation lock: a log printer that uses the
    // timer manager from those lines finds it.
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

#include "Platform/Thread.h"

#include "Platform/Deadline_POSIX.h"
#include "Platform/Priority.h"
#include "Platform/ThreadId.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {

struct ThreadHandle {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed; // monotonic clock
    ThreadEntry entry;
    void* arg;
    int priorityStep;
    int priorityResult;
    int priorityError;
    int sleepers;   // callers blocked on `changed`: only then is it signalled
    bool started;   // the thread has set its priority step (when it had one)
    bool done;      // the thread body is over
    bool joining;   // a caller is inside pthread_join for the handle
    bool joined;    // pthread_join has returned: the thread is gone
    bool detached;  // pthread_detach has run: never joined
    bool detachWanted; // released while another caller joins: detach if that join gives up
    std::atomic<int> refs; // the owner, the thread and any waiters
    // The fork generation the thread runs in: a handle of an older one
    // belongs to a thread that a fork() left behind in the parent.
    std::atomic<unsigned> generation;
};

namespace {

std::atomic<int> s_failStarts{0};

// Counts the fork() children this process descends from: bumped in each
// child, where only the forking thread goes on.
std::atomic<unsigned> s_forkGeneration{0};

// The handle of the calling thread, for a thread started here; null
// otherwise and once the thread has marked its end.
thread_local ThreadHandle* t_ownHandle = nullptr;

// The handle's thread does not exist in this process: it ran in the parent
// of a fork(). Its pthread_t means nothing here and its lock may have been
// held by a thread that is gone, so neither is touched.
bool vanished(const ThreadHandle* h) {
    return h->generation.load(std::memory_order_relaxed) != s_forkGeneration.load(std::memory_order_relaxed);
}

void initSync(ThreadHandle* h) {
    pthread_mutex_init(&h->lock, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&h->changed, &ca);
    pthread_condattr_destroy(&ca);
}

void unref(ThreadHandle* h) {
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // A vanished thread's condition may still count waiters that are
        // gone (destroying it would wait for them): only the memory goes.
        if (!vanished(h)) {
            pthread_cond_destroy(&h->changed);
            pthread_mutex_destroy(&h->lock);
        }
        delete h;
    }
}

// In a fork() child: every handle started before is a vanished thread's,
// except the forking thread's own, which starts afresh: the waiters it had
// were threads of the parent, and one of them may have held its lock.
void adoptOwnHandleInChild() {
    unsigned generation = s_forkGeneration.load(std::memory_order_relaxed) + 1;
    s_forkGeneration.store(generation, std::memory_order_relaxed);
    if (ThreadHandle* h = t_ownHandle) {
        initSync(h);
        h->sleepers = 0;
        h->joining = false;
        h->detachWanted = false;
        h->generation.store(generation, std::memory_order_relaxed);
    }
}

struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &adoptOwnHandleInChild); }
} const s_forkHandler;

// Wakes the callers blocked on the handle's condition. Caller holds h->lock.
void wakeSleepers(ThreadHandle* h) {
    if (h->sleepers > 0)
        pthread_cond_broadcast(&h->changed);
}

// The thread's last act: mark the completion state. Runs on a normal return
// and on cancellation (as a cleanup handler). A joiner is woken by the
// thread's exit itself; only callers that wait on the condition (a second
// waiter, a detached thread's waiter) need a signal.
void signalDone(void* p) {
    ThreadHandle* h = static_cast<ThreadHandle*>(p);
    t_ownHandle = nullptr;
    pthread_mutex_lock(&h->lock);
    h->done = true;
    wakeSleepers(h);
    pthread_mutex_unlock(&h->lock);
    unref(h);
}

void* threadStart(void* p) {
    ThreadHandle* h = static_cast<ThreadHandle*>(p);
    ThreadEntry entry = h->entry;
    void* arg = h->arg;
    t_ownHandle = h;
    if (h->priorityStep != noPriorityStep) {
        // The starter waits for this outcome (threadPriorityResult).
        int priorityError = 0;
        int priorityResult = setThreadPriorityStep(currentThreadId(), h->priorityStep, &priorityError);
        pthread_mutex_lock(&h->lock);
        h->priorityResult = priorityResult;
        h->priorityError = priorityError;
        h->started = true;
        wakeSleepers(h);
        pthread_mutex_unlock(&h->lock);
    }
    pthread_cleanup_push(signalDone, h);
    entry(arg);
    pthread_cleanup_pop(1);
    return nullptr;
}

size_t roundStack(int stackSize) {
    size_t size = static_cast<size_t>(stackSize);
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
        size = PTHREAD_STACK_MIN;
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

// A caller cancelled while it sleeps on the handle's condition: the
// cancellation has taken the lock back for it.
void sleepCancelled(void* p) {
    ThreadHandle* h = static_cast<ThreadHandle*>(p);
    --h->sleepers;
    pthread_mutex_unlock(&h->lock);
}

// Blocks on the handle's condition until `until` (null: no limit); false
// when the time ran out. Caller holds h->lock; a cancellation here leaves it
// released and the caller no longer counted.
bool sleepOn(ThreadHandle* h, const timespec* until) {
    ++h->sleepers;
    int rc;
    pthread_cleanup_push(&sleepCancelled, h);
    rc = until ? pthread_cond_timedwait(&h->changed, &h->lock, until) : pthread_cond_wait(&h->changed, &h->lock);
    pthread_cleanup_pop(0);
    --h->sleepers;
    return rc != ETIMEDOUT;
}

// The thread has ended as far as this caller can tell. Caller holds h->lock.
bool endedFor(const ThreadHandle* h, bool self) { return h->joined || (h->done && (self || h->detached)); }

// pthread_join, or pthread_timedjoin_np until `until` (a monotonic time).
int joinFor(ThreadHandle* h, const timespec* until) {
    if (until) {
        // pthread_timedjoin_np counts on the real-time clock: convert the
        // monotonic deadline into a span from now.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (until->tv_sec - now.tv_sec) * 1000000000LL + (until->tv_nsec - now.tv_nsec);
        if (left < 0)
            left = 0;
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        long long ns = wall.tv_nsec + left % 1000000000LL;
        wall.tv_sec += static_cast<time_t>(left / 1000000000LL + ns / 1000000000LL);
        wall.tv_nsec = static_cast<long>(ns % 1000000000LL);
        return pthread_timedjoin_np(h->thread, nullptr, &wall);
    }
    return pthread_join(h->thread, nullptr);
}

// Joins the thread, at most until `until` (null: no limit), with h->lock
// released meanwhile; true when it was joined. Caller holds h->lock, and the
// handle is neither joined, detached nor being joined. The join is no
// cancellation point: it finishes (it takes at most the time asked), and a
// cancellation asked for meanwhile acts at the caller's next cancellation
// point, so the handle is never left marked as being joined.
bool joinUnlocked(ThreadHandle* h, const timespec* until) {
    h->joining = true;
    pthread_mutex_unlock(&h->lock);
    int rc;
    {
        DeferCancellation deferred;
        rc = joinFor(h, until);
    }
    pthread_mutex_lock(&h->lock);
    h->joining = false;
    if (rc == 0) {
        h->joined = true;
        h->done = true;
    } else if (h->detachWanted) {
        // The owner released the handle while this join ran: nobody else will.
        pthread_detach(h->thread);
        h->detached = true;
    }
    wakeSleepers(h); // on a time-out, a sleeping waiter may take the join over
    return rc == 0;
}

} // namespace

ThreadHandle* startThread(ThreadEntry entry, void* arg, int stackSize, int* error, int priorityStep) {
    int dummy;
    if (!error)
        error = &dummy;
    int fail = s_failStarts.load(std::memory_order_relaxed);
    while (fail > 0 && !s_failStarts.compare_exchange_weak(fail, fail - 1))
        ;
    if (fail > 0) {
        *error = EAGAIN;
        return nullptr;
    }
    ThreadHandle* h = new (std::nothrow) ThreadHandle;
    if (!h) {
        *error = ENOMEM;
        return nullptr;
    }
    h->entry = entry;
    h->arg = arg;
    h->priorityStep = priorityStep;
    h->priorityResult = priorityDone;
    h->priorityError = 0;
    h->sleepers = 0;
    h->started = h->done = h->joining = h->joined = h->detached = h->detachWanted = false;
    h->refs.store(2, std::memory_order_relaxed);
    h->generation.store(s_forkGeneration.load(std::memory_order_relaxed), std::memory_order_relaxed);
    initSync(h);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = 0;
    if (stackSize > 0)
        rc = pthread_attr_setstacksize(&attr, roundStack(stackSize));
    if (rc == 0)
        rc = pthread_create(&h->thread, &attr, &threadStart, h);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        pthread_cond_destroy(&h->changed);
        pthread_mutex_destroy(&h->lock);
        delete h;
        *error = rc;
        return nullptr;
    }
    *error = 0;
    return h;
}

int threadPriorityResult(ThreadHandle* h, int* error) {
    if (vanished(h)) {
        if (error)
            *error = 0;
        return priorityDone;
    }
    pthread_mutex_lock(&h->lock);
    while (!h->started)
        sleepOn(h, nullptr);
    int result = h->priorityResult;
    if (error)
        *error = h->priorityError;
    pthread_mutex_unlock(&h->lock);
    return result;
}

bool waitThread(ThreadHandle* h, unsigned int ms) {
    // A cancellation point on entry: a caller that waits in steps takes a
    // cancellation that came during a join at its next step.
    pthread_testcancel();
    if (!h || vanished(h))
        return true;
    bool self = pthread_equal(h->thread, pthread_self());
    timespec until;
    const timespec* limit = nullptr;
    if (ms != waitForever) {
        until = deadlineAfter(CLOCK_MONOTONIC, ms);
        limit = &until;
    }
    pthread_mutex_lock(&h->lock);
    bool ended;
    for (;;) {
        if (endedFor(h, self)) {
            ended = true;
            break;
        }
        if (!self && !h->detached && !h->joining) {
            // One caller joins: the thread's exit wakes it directly.
            ended = joinUnlocked(h, limit);
            break;
        }
        // Another caller joins (it signals when it is done), the thread is
        // detached (it signals its end) or the caller is the thread itself.
        if (!sleepOn(h, limit)) {
            ended = endedFor(h, self);
            break;
        }
    }
    pthread_mutex_unlock(&h->lock);
    return ended;
}

bool threadActive(ThreadHandle* h) {
    if (!h || vanished(h))
        return false;
    pthread_mutex_lock(&h->lock);
    bool active = !h->done;
    pthread_mutex_unlock(&h->lock);
    return active;
}

bool cancelThread(ThreadHandle* h) {
    if (!h)
        return false;
    if (vanished(h))
        return true; // over, as a thread that has ended
    pthread_mutex_lock(&h->lock);
    int rc = h->done ? 0 : pthread_cancel(h->thread);
    pthread_mutex_unlock(&h->lock);
    return rc == 0;
}

bool isCurrentThread(const ThreadHandle* h) { return h && !vanished(h) && pthread_equal(h->thread, pthread_self()); }

void releaseThread(ThreadHandle* h, bool wait) {
    if (!h)
        return;
    if (vanished(h)) {
        unref(h);
        return;
    }
    // Giving the handle up always ends in a join or a detach.
    DeferCancellation deferred;
    bool self = pthread_equal(h->thread, pthread_self());
    if (wait && !self)
        waitThread(h, waitForever);
    pthread_mutex_lock(&h->lock);
    if (!h->joined && !h->detached) {
        if (h->joining)
            h->detachWanted = true; // the joiner detaches if its join gives up
        else if (h->done && !self)
            joinUnlocked(h, nullptr); // brief: the thread is leaving
        else {
            pthread_detach(h->thread);
            h->detached = true;
        }
    }
    pthread_mutex_unlock(&h->lock);
    unref(h);
}

ThreadHandle* retainThread(ThreadHandle* h) {
    if (h)
        h->refs.fetch_add(1, std::memory_order_relaxed);
    return h;
}

void dropThread(ThreadHandle* h) {
    if (h)
        unref(h);
}

void setCurrentThreadName(const char* name) {
    char shortName[16];
    int i = 0;
    for (; name && name[i] && i < 15; ++i)
        shortName[i] = name[i];
    shortName[i] = '\0';
    prctl(PR_SET_NAME, shortName, 0, 0, 0);
}

void failNextThreadStarts(int n) { s_failStarts.store(n, std::memory_order_relaxed); }

int threadWaiterCount(ThreadHandle* h) {
    if (!h || vanished(h))
        return 0;
    pthread_mutex_lock(&h->lock);
    int waiters = h->sleepers + (h->joining ? 1 : 0);
    pthread_mutex_unlock(&h->lock);
    return waiters;
}

DeferCancellation::DeferCancellation() : m_previous(PTHREAD_CANCEL_ENABLE) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous);
}

DeferCancellation::~DeferCancellation() { pthread_setcancelstate(m_previous, nullptr); }

void disableCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }

void atFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

} // namespace Platform
} // namespace Olvex

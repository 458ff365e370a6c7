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
};

namespace {

std::atomic<int> s_failStarts{0};

void unref(ThreadHandle* h) {
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_cond_destroy(&h->changed);
        pthread_mutex_destroy(&h->lock);
        delete h;
    }
}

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

// Blocks on the handle's condition until `until` (null: no limit); false
// when the time ran out. Caller holds h->lock.
bool sleepOn(ThreadHandle* h, const timespec* until) {
    ++h->sleepers;
    int rc = until ? pthread_cond_timedwait(&h->changed, &h->lock, until) : pthread_cond_wait(&h->changed, &h->lock);
    --h->sleepers;
    return rc != ETIMEDOUT;
}

// The thread has ended as far as this caller can tell. Caller holds h->lock.
bool endedFor(const ThreadHandle* h, bool self) { return h->joined || (h->done && (self || h->detached)); }

// Joins the thread, at most until `until` (null: no limit), with h->lock
// released meanwhile; true when it was joined. Caller holds h->lock, and the
// handle is neither joined, detached nor being joined.
bool joinUnlocked(ThreadHandle* h, const timespec* until) {
    h->joining = true;
    pthread_mutex_unlock(&h->lock);
    int rc;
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
        rc = pthread_timedjoin_np(h->thread, nullptr, &wall);
    } else {
        rc = pthread_join(h->thread, nullptr);
    }
    pthread_mutex_lock(&h->lock);
    h->joining = false;
    if (rc == 0) {
        h->joined = true;
        h->done = true;
    } else if (h->detachWanted) {
        pthread_detach(h->thread);
        h->detached = true;
    }
    wakeSleepers(h);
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
    pthread_mutex_init(&h->lock, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&h->changed, &ca);
    pthread_condattr_destroy(&ca);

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
    if (!h)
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
    if (!h)
        return false;
    pthread_mutex_lock(&h->lock);
    bool active = !h->done;
    pthread_mutex_unlock(&h->lock);
    return active;
}

bool cancelThread(ThreadHandle* h) {
    if (!h)
        return false;
    pthread_mutex_lock(&h->lock);
    int rc = h->done ? 0 : pthread_cancel(h->thread);
    pthread_mutex_unlock(&h->lock);
    return rc == 0;
}

bool isCurrentThread(const ThreadHandle* h) { return h && pthread_equal(h->thread, pthread_self()); }

void releaseThread(ThreadHandle* h, bool wait) {
    if (!h)
        return;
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

} // namespace Platform
} // namespace Olvex

#include "Platform/Thread.h"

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
    unsigned long tid;
    int priorityStep;
    int priorityResult;
    int priorityError;
    bool started;   // the thread has stored its id and set its priority
    bool done;      // the thread body is over
    bool joined;    // pthread_join has run
    bool detached;  // pthread_detach has run: never joined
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

// The thread's last act: mark the completion state and wake every waiter.
// Runs on a normal return and on cancellation (as a cleanup handler).
void signalDone(void* p) {
    ThreadHandle* h = static_cast<ThreadHandle*>(p);
    pthread_mutex_lock(&h->lock);
    h->done = true;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->lock);
    unref(h);
}

void* threadStart(void* p) {
    ThreadHandle* h = static_cast<ThreadHandle*>(p);
    unsigned long tid = currentThreadId();
    ThreadEntry entry = h->entry;
    void* arg = h->arg;
    int priorityError = 0;
    int priorityResult = priorityDone;
    if (h->priorityStep != noPriorityStep)
        priorityResult = setThreadPriorityStep(tid, h->priorityStep, &priorityError);
    pthread_mutex_lock(&h->lock);
    h->tid = tid;
    h->priorityResult = priorityResult;
    h->priorityError = priorityError;
    h->started = true;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->lock);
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

timespec deadlineAfter(unsigned int ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}

// Caller holds h->lock and has seen done.
void joinLocked(ThreadHandle* h) {
    if (!h->joined && !h->detached) {
        // The thread only returns after signalDone, so this join is brief.
        pthread_join(h->thread, nullptr);
        h->joined = true;
    }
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
    h->tid = 0;
    h->priorityStep = priorityStep;
    h->priorityResult = priorityDone;
    h->priorityError = 0;
    h->started = h->done = h->joined = h->detached = false;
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
        pthread_cond_wait(&h->changed, &h->lock);
    int result = h->priorityResult;
    if (error)
        *error = h->priorityError;
    pthread_mutex_unlock(&h->lock);
    return result;
}

bool waitThread(ThreadHandle* h, unsigned int ms) {
    if (!h)
        return true;
    pthread_mutex_lock(&h->lock);
    if (!h->done && ms == waitForever) {
        while (!h->done)
            pthread_cond_wait(&h->changed, &h->lock);
    } else if (!h->done) {
        timespec until = deadlineAfter(ms);
        while (!h->done) {
            if (pthread_cond_timedwait(&h->changed, &h->lock, &until) == ETIMEDOUT)
                break;
        }
    }
    bool done = h->done;
    if (done && !pthread_equal(h->thread, pthread_self()))
        joinLocked(h);
    pthread_mutex_unlock(&h->lock);
    return done;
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
    if (h->done && !self)
        joinLocked(h);
    else if (!h->joined && !h->detached) {
        pthread_detach(h->thread);
        h->detached = true;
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

#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sleeps on the lock word itself");

namespace Detail {

__thread uint32_t t_lockOwnerId __attribute__((tls_model("initial-exec"))) = 0;
__thread MutexObject* t_heldMutexes __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// Gives up the mutex objects that the ending thread still owns: each is left
// abandoned (its count is the next owner's), and one sleeper is woken to
// take it over; a later lock or try takes it over as well.
void abandonHeldMutexes(void*) {
    while (MutexObject* mutex = t_heldMutexes) {
        t_heldMutexes = mutex->nextHeld;
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_pre_unlock(mutex, __tsan_mutex_recursive_unlock);
#endif
        mutex->owner.store(0, std::memory_order_relaxed);
        if (mutex->state.exchange(kMutexAbandoned, std::memory_order_release) == kMutexContended)
            wakeMutexWaiter(mutex);
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_post_unlock(mutex, 0);
#endif
    }
}

// The key's destructor runs at the end of every thread that has asked for
// its lock owner id, that is of every thread that ever took a mutex object:
// any non-null value makes it run. Made on first use, so that locks taken
// while the library is still being loaded are covered as well.
void armThreadExit() {
    static pthread_key_t s_exitKey;
    static const bool s_exitKeyMade = pthread_key_create(&s_exitKey, &abandonHeldMutexes) == 0;
    if (s_exitKeyMade)
        pthread_setspecific(s_exitKey, &t_heldMutexes);
}

// The only thread of a fork() child has a new id; the mutex objects that the
// forking thread owned are this thread's, under its new id.
void adoptHeldMutexesInChild() {
    uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    t_lockOwnerId = id;
    for (MutexObject* mutex = t_heldMutexes; mutex; mutex = mutex->nextHeld)
        mutex->owner.store(id, std::memory_order_relaxed);
}

struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &adoptHeldMutexesInChild); }
} const s_forkHandler;

long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

} // namespace

uint32_t loadLockOwnerId() {
    uint32_t id = static_cast<uint32_t>(currentThreadId());
    t_lockOwnerId = id;
    armThreadExit();
    return id;
}

void unlinkHeldMutex(MutexObject* mutex) {
    // Released out of order: the list is as long as the number of mutexes the
    // thread holds at once.
    for (MutexObject** link = &t_heldMutexes; *link; link = &(*link)->nextHeld) {
        if (*link == mutex) {
            *link = mutex->nextHeld;
            return;
        }
    }
}

bool lockMutexSlow(MutexObject* mutex, uint32_t me, uint32_t seen) {
    // A thread that finds the mutex held marks it contended as it tries
    // again, and takes it marked so: others may still sleep on it, and the
    // release must wake one. The exchange takes a free (or abandoned) mutex
    // and marks a held one in one step.
    uint32_t was = seen == kMutexContended ? kMutexContended
                                           : mutex->state.exchange(kMutexContended, std::memory_order_acquire);
    while (was != kMutexFree && was != kMutexAbandoned) {
        // Sleeps while the mutex is still held and marked (EAGAIN otherwise);
        // a signal (EINTR) or a spurious wake-up only repeats the attempt.
        futex(&mutex->state, FUTEX_WAIT_PRIVATE, kMutexContended);
        was = mutex->state.exchange(kMutexContended, std::memory_order_acquire);
    }
    holdMutex(mutex, me);
    return was == kMutexFree;
}

bool tryTakeAbandonedMutex(MutexObject* mutex, uint32_t me) {
    // Taken marked contended: threads may have slept on it when its owner
    // ended.
    uint32_t seen = kMutexAbandoned;
    if (!mutex->state.compare_exchange_strong(seen, kMutexContended, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return false;
    holdMutex(mutex, me);
    return true;
}

void wakeMutexWaiter(MutexObject* mutex) { futex(&mutex->state, FUTEX_WAKE_PRIVATE, 1); }

} // namespace Detail

bool initMutex(MutexObject* mutex) {
    mutex->state.store(kMutexFree, std::memory_order_relaxed);
    mutex->owner.store(0, std::memory_order_relaxed);
    mutex->count = 0;
    mutex->nextHeld = nullptr;
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_create(mutex, __tsan_mutex_write_reentrant | __tsan_mutex_not_static);
#endif
    return true;
}

void finishMutex(MutexObject* mutex) {
    if (!mutex)
        return;
    // The thread that destroys a mutex it still owns must not keep it on its
    // list, or its exit would write into freed storage.
    if (mutex->owner.load(std::memory_order_relaxed) == lockOwnerId())
        Detail::dropMutex(mutex);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_destroy(mutex, __tsan_mutex_not_static);
#endif
}

} // namespace Platform
} // namespace Olvex

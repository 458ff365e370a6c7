#include "Platform/Mutex.h"

#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sleeps on the lock word itself");

static_assert(std::atomic<uint64_t>::is_always_lock_free, "a lock id is read and written in one step");

namespace Detail {

__thread LockThread t_lockThread = {0, nullptr, 0};
std::atomic<intptr_t> s_lockThreadOffset{0};

namespace {

// Lock ids are handed out in order and never again; at a billion threads a
// second the counter would last for centuries.
std::atomic<uint64_t> s_lastLockOwnerId{0};

// The platform's thread exit calls the key's destructor of every thread that
// has a value in it, in rounds (PTHREAD_DESTRUCTOR_ITERATIONS of them at
// most), as long as some destructor stores a value again. A thread is armed
// with its first lock and stays armed from round to round: the mutexes it
// still holds are abandoned only in the last round, so that other
// destructors of its exit (those of later keys, and those of later rounds)
// may still take and release mutexes as in its life. A fork() child's thread
// inherits the arming with the rest of the thread's state. ThreadSanitizer
// ends its own record of a thread in the last round, after which no code
// built with it may run on the thread: there the mutexes are abandoned one
// round earlier.
#if defined(__SANITIZE_THREAD__)
const unsigned kExitRounds = PTHREAD_DESTRUCTOR_ITERATIONS - 1;
#else
const unsigned kExitRounds = PTHREAD_DESTRUCTOR_ITERATIONS;
#endif

pthread_key_t s_exitKey;

void onThreadExit(void* value) {
    LockThread& t = t_lockThread;
    if (++t.exitRounds < kExitRounds && pthread_setspecific(s_exitKey, value) == 0)
        return;
    abandonHeldMutexes();
}

// The distance of the calling thread's t_lockThread from its thread pointer
// when that distance is the same in every thread, else 0. On x86-64 the TLS
// descriptor of a thread-local (two words: a function and its argument) is
// resolved by the loader to a function that returns its argument, the fixed
// distance, when the variable lies in static TLS; in dynamic TLS the
// argument is the address of the loader's own data. In a program that links
// these objects, the linker has already made the descriptor's address a
// fixed distance (the relaxed lea loads it).
intptr_t fixedLockThreadOffset() {
#if defined(__x86_64__)
    intptr_t here = reinterpret_cast<char*>(&t_lockThread) - static_cast<char*>(__builtin_thread_pointer());
    // After the look-up above (which resolves the descriptor if the loader
    // does that lazily), the descriptor's address or the relaxed distance.
    intptr_t word;
    __asm__ volatile("leaq zaroroveLockThread@TLSDESC(%%rip), %0" : "=r"(word) : "r"(here) : "memory");
    if (word == here || reinterpret_cast<const intptr_t*>(word)[1] == here)
        return here;
#endif
    return 0;
}

// The first lock of the process: the thread-exit key, and the fixed distance
// of the threads' records where there is one.
bool setUpLocks() {
    bool made = pthread_key_create(&s_exitKey, &onThreadExit) == 0;
    s_lockThreadOffset.store(fixedLockThreadOffset(), std::memory_order_relaxed);
    return made;
}

long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

} // namespace

uint64_t assignLockOwnerId() {
    // Made on first use, so that locks taken while the library is still
    // being loaded are covered as well; the key is never deleted (the
    // library stays loaded until the process ends).
    static const bool s_keyMade = setUpLocks();
    LockThread& t = t_lockThread;
#if defined(__x86_64__)
    // Once per thread: its record lies where the fixed distance says (or the
    // distance is no longer used).
    intptr_t offset = s_lockThreadOffset.load(std::memory_order_relaxed);
    if (offset != 0 && reinterpret_cast<char*>(&t) != static_cast<char*>(__builtin_thread_pointer()) + offset)
        s_lockThreadOffset.store(0, std::memory_order_relaxed);
#endif
    t.id = s_lastLockOwnerId.fetch_add(1, std::memory_order_relaxed) + 1;
    if (s_keyMade)
        pthread_setspecific(s_exitKey, &t);
    return t.id;
}

void unlinkHeldMutex(MutexObject* mutex) {
    // Released out of order: the list is as long as the number of mutexes the
    // thread holds at once.
    for (MutexObject** link = &t_lockThread.held; *link; link = &(*link)->nextHeld) {
        if (*link == mutex) {
            *link = mutex->nextHeld;
            return;
        }
    }
}

bool lockMutexSlow(MutexObject* mutex, uint64_t me, uint32_t seen) {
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
    holdMutex(mutex, me, t_lockThread);
    return was == kMutexFree;
}

bool tryTakeAbandonedMutex(MutexObject* mutex, uint64_t me) {
    // Taken marked contended: threads may have slept on it when its owner
    // ended.
    uint32_t seen = kMutexAbandoned;
    if (!mutex->state.compare_exchange_strong(seen, kMutexContended, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        return false;
    holdMutex(mutex, me, t_lockThread);
    return true;
}

void wakeMutexWaiter(MutexObject* mutex) { futex(&mutex->state, FUTEX_WAKE_PRIVATE, 1); }

} // namespace Detail

// Gives up the mutex objects that the thread still owns: each is left
// abandoned (its count is the next owner's), and one sleeper is woken to
// take it over; a later lock or try takes it over as well.
void abandonHeldMutexes() {
    Detail::LockThread& t = Detail::t_lockThread;
    while (MutexObject* mutex = t.held) {
        t.held = mutex->nextHeld;
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_pre_unlock(mutex, __tsan_mutex_recursive_unlock);
#endif
        mutex->owner.store(0, std::memory_order_relaxed);
        if (mutex->state.exchange(kMutexAbandoned, std::memory_order_release) == kMutexContended)
            Detail::wakeMutexWaiter(mutex);
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_post_unlock(mutex, 0);
#endif
    }
}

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
    Detail::LockThread& t = Detail::t_lockThread;
    if (t.id != 0 && mutex->owner.load(std::memory_order_relaxed) == t.id)
        Detail::dropMutex(mutex, t);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_destroy(mutex, __tsan_mutex_not_static);
#endif
}

} // namespace Platform
} // namespace Olvex

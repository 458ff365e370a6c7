// Platform layer: mutex objects, critical sections and the lock-owner id.
//
// A mutex object is owned by one thread at a time and its owner may enter it
// again; a release by a thread that does not own it fails and changes
// nothing. It is a futex lock word (free, held, held with sleepers) with the
// owner's id and its levels of ownership beside it: taking a free mutex and
// releasing it are one atomic instruction each, a nested enter is none, and
// the kernel is entered only to sleep on a held mutex and to wake a sleeper.
// The lock word does not change while the mutex passes from one holder to
// the next with sleepers waiting, so that a thread about to sleep is not
// turned back by every change of owner.
//
// When the owner thread ends while holding mutex objects, they are abandoned:
// the thread's exit marks each one (the owner's own list of the mutexes it
// holds finds them), and the next thread to take one gets ownership at one
// level with the wait reported as abandoned (lockMutex and tryLockMutex
// return false while the caller now owns it once), as a Windows mutex
// reports WAIT_ABANDONED. The list costs two plain stores when a thread takes
// a mutex and one when it releases it.
//
// A critical section is a plain (default) pthread mutex: entering it twice
// from one thread is not allowed (callers that need recursion keep their own
// owner and count), and one whose owner ended stays held.
//
// The lock and unlock paths are inline: they are the hot path of every lock
// of the library, and a call layer here would cost as much as the lock. The
// objects live in storage of the caller's (inside its private record), so a
// lock costs no further pointer to follow.
//
// Under ThreadSanitizer every mutex-object operation is annotated as a lock
// or unlock of a reentrant mutex, so that the tool sees the happens-before
// edges of the lock (and its lock order) although no pthread call is made.
#ifndef ZAROROVE_PLATFORM_MUTEX_H
#define ZAROROVE_PLATFORM_MUTEX_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace Olvex {
namespace Platform {

namespace Detail {
// Per-thread cache of the calling thread's id for lock owners; 0 until the
// thread first asks (initial-exec: one load relative to the thread pointer).
extern __thread uint32_t t_lockOwnerId __attribute__((tls_model("initial-exec")));
uint32_t loadLockOwnerId();
} // namespace Detail

/// The calling thread's id (the value of currentThreadId(), never 0), cut to
/// 32 bits as lock owners keep it; one load after the first call.
inline uint32_t lockOwnerId() {
    uint32_t id = Detail::t_lockOwnerId;
    return id ? id : Detail::loadLockOwnerId();
}

/// A plain lock: a default pthread mutex.
struct CriticalSection {
    pthread_mutex_t mutex;
};

/// Makes `section` (storage of the caller's) a plain lock, free; false when
/// it cannot be made.
inline bool initCriticalSection(CriticalSection* section) {
    return pthread_mutex_init(&section->mutex, nullptr) == 0;
}
/// Ends a plain lock that nobody holds.
inline void finishCriticalSection(CriticalSection* section) { pthread_mutex_destroy(&section->mutex); }

inline void enterCriticalSection(CriticalSection* section) { pthread_mutex_lock(&section->mutex); }

inline bool tryEnterCriticalSection(CriticalSection* section) {
    return pthread_mutex_trylock(&section->mutex) == 0;
}

/// Only the thread that entered the section leaves it.
inline void leaveCriticalSection(CriticalSection* section) { pthread_mutex_unlock(&section->mutex); }

/// A mutex object: a futex lock word, the owner and its levels of ownership.
struct MutexObject {
    std::atomic<uint32_t> state; // kMutexFree, kMutexHeld, kMutexContended or kMutexAbandoned
    // The owner's id, 0 while nobody owns it; read without the lock: only the
    // owner can find its own id there.
    std::atomic<uint32_t> owner;
    uint32_t count;        // levels of ownership; touched only by the owner
    MutexObject* nextHeld; // the owner's list of the mutexes it holds
};

const uint32_t kMutexFree = 0;
const uint32_t kMutexHeld = 1;      // held, nobody sleeps on it
const uint32_t kMutexContended = 2; // held, threads may sleep on it
const uint32_t kMutexAbandoned = 3; // free: its owner ended while holding it

/// Makes `mutex` (storage of the caller's) an unnamed mutex object, not
/// owned; false when it cannot be made (never, on this platform).
bool initMutex(MutexObject* mutex);
/// Ends a mutex object that no other thread owns (the storage stays the
/// caller's); one that the caller still owns is given up first. Null is
/// ignored.
void finishMutex(MutexObject* mutex);

namespace Detail {

// The mutex objects the calling thread owns, newest first, linked through
// their nextHeld fields; the thread's exit abandons them. A mutex is on the
// list exactly while the thread owns it, so finding it at the head is a
// nested enter.
extern __thread MutexObject* t_heldMutexes __attribute__((tls_model("initial-exec")));

// The first level of ownership: the owner, counted and put on its list.
inline void holdMutex(MutexObject* mutex, uint32_t me) {
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
    mutex->nextHeld = t_heldMutexes;
    t_heldMutexes = mutex;
}

void unlinkHeldMutex(MutexObject* mutex); // not at the head of the list
inline void dropMutex(MutexObject* mutex) {
    if (__builtin_expect(t_heldMutexes == mutex, 1))
        t_heldMutexes = mutex->nextHeld;
    else
        unlinkHeldMutex(mutex);
}

// The wait of lockMutex for a mutex whose lock word it found `seen` (not
// free, and not the caller's): true when ownership was granted normally,
// false when the caller took over an abandoned mutex (it owns it at one level
// then).
bool lockMutexSlow(MutexObject* mutex, uint32_t me, uint32_t seen);
// tryLockMutex found the mutex abandoned: true when the caller took it over
// (it owns it at one level then), false when another thread was first.
bool tryTakeAbandonedMutex(MutexObject* mutex, uint32_t me);
// Wakes one thread sleeping on the lock word.
void wakeMutexWaiter(MutexObject* mutex);

// ThreadSanitizer annotations; nothing in other builds.
#if defined(__SANITIZE_THREAD__)
inline void annotateLockStart(MutexObject* m, bool tryLock) {
    __tsan_mutex_pre_lock(m, tryLock ? __tsan_mutex_try_lock : 0);
}
inline void annotateLockEnd(MutexObject* m, bool tryLock, bool taken) {
    __tsan_mutex_post_lock(m, (tryLock ? __tsan_mutex_try_lock : 0) | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
}
inline void annotateUnlockStart(MutexObject* m) { __tsan_mutex_pre_unlock(m, 0); }
inline void annotateUnlockEnd(MutexObject* m) { __tsan_mutex_post_unlock(m, 0); }
#else
inline void annotateLockStart(MutexObject*, bool) {}
inline void annotateLockEnd(MutexObject*, bool, bool) {}
inline void annotateUnlockStart(MutexObject*) {}
inline void annotateUnlockEnd(MutexObject*) {}
#endif

} // namespace Detail

/// Waits without limit; true when ownership was granted normally. False when
/// the wait took over a mutex whose owner ended while holding it: then the
/// caller owns it at one level and must release it.
inline bool lockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    Detail::annotateLockStart(mutex, false);
    bool normal = true;
    uint32_t seen = kMutexFree;
    if (Detail::t_heldMutexes == mutex)
        ++mutex->count; // nested in the caller's latest mutex: no atomic instruction
    else if (__builtin_expect(mutex->state.compare_exchange_strong(seen, kMutexHeld, std::memory_order_acquire,
                                                                   std::memory_order_relaxed),
                              1))
        Detail::holdMutex(mutex, me);
    else if (mutex->owner.load(std::memory_order_relaxed) == me)
        ++mutex->count;
    else
        normal = Detail::lockMutexSlow(mutex, me, seen);
    Detail::annotateLockEnd(mutex, false, true);
    return normal;
}

/// Takes ownership only when possible at once (at once also for the owner);
/// an abandoned mutex is taken over and reported as by lockMutex.
inline bool tryLockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    Detail::annotateLockStart(mutex, true);
    bool normal = true;
    bool taken = true;
    uint32_t seen = kMutexFree;
    if (Detail::t_heldMutexes == mutex) {
        ++mutex->count;
    } else if (__builtin_expect(mutex->state.compare_exchange_strong(seen, kMutexHeld, std::memory_order_acquire,
                                                                     std::memory_order_relaxed),
                                1)) {
        Detail::holdMutex(mutex, me);
    } else if (mutex->owner.load(std::memory_order_relaxed) == me) {
        ++mutex->count;
    } else {
        normal = false;
        taken = seen == kMutexAbandoned && Detail::tryTakeAbandonedMutex(mutex, me);
    }
    Detail::annotateLockEnd(mutex, true, taken);
    return normal;
}

/// Releases one level of ownership; false, changing nothing, when the caller
/// is not the owner.
inline bool unlockMutex(MutexObject* mutex) {
    // Only the owning thread can find its own id in `owner`: it stored the id
    // itself, and every later store (its own release, another owner's) takes
    // it away. A relaxed load is enough.
    if (mutex->owner.load(std::memory_order_relaxed) != lockOwnerId())
        return false;
    Detail::annotateUnlockStart(mutex);
    if (--mutex->count == 0) {
        Detail::dropMutex(mutex);
        mutex->owner.store(0, std::memory_order_relaxed);
        if (__builtin_expect(mutex->state.exchange(kMutexFree, std::memory_order_release) == kMutexContended, 0))
            Detail::wakeMutexWaiter(mutex);
    }
    Detail::annotateUnlockEnd(mutex);
    return true;
}

} // namespace Platform
} // namespace Olvex

#endif

// Platform layer: mutex objects, critical sections and the lock-owner id.
//
// A mutex object is a recursive pthread mutex: it is owned by one thread at a
// time and its owner may enter it again; a release by a thread that does not
// own it fails and changes nothing. A critical section is a plain (default)
// pthread mutex: entering it twice from one thread is not allowed (callers
// that need recursion keep their own owner and count).
//
// The lock and unlock paths are inline, one pthread call each: they are the
// hot path of every lock of the library, and a call layer here would cost as
// much as the lock. The objects live in storage of the caller's (inside its
// private record), so a lock costs no further pointer to follow.
//
// A mutex object is robust: when its owner thread ends while holding it, the
// next thread to wait for it gets ownership with the wait reported as
// abandoned (lockMutex and tryLockMutex return false while the caller now
// owns it once), as a Windows mutex reports WAIT_ABANDONED. A critical
// section whose owner ended stays held.
#ifndef ZAROROVE_PLATFORM_MUTEX_H
#define ZAROROVE_PLATFORM_MUTEX_H

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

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

/// A mutex object: a recursive pthread mutex with its owner and its levels of
/// ownership. The mutex keeps its own count as well; ours tells the owner
/// which release is the last one, so that it clears `owner` before the mutex
/// is free for another thread.
struct MutexObject {
    pthread_mutex_t mutex;       // PTHREAD_MUTEX_RECURSIVE
    std::atomic<uint32_t> owner; // 0 while nobody owns it; read without the lock
    uint32_t count;              // levels of ownership; touched only by the owner
};

/// Makes `mutex` (storage of the caller's) an unnamed mutex object, not
/// owned; false when it cannot be made.
bool initMutex(MutexObject* mutex);
/// Ends a mutex object that no thread owns (the storage stays the caller's);
/// null is ignored.
void finishMutex(MutexObject* mutex);

namespace Detail {
// The wait found the owner gone (EOWNERDEAD): makes the mutex usable again
// and takes the one level of ownership that the wait granted.
void takeAbandonedMutex(MutexObject* mutex, uint32_t me);
} // namespace Detail

/// Waits without limit; true when ownership was granted normally. False when
/// the wait failed, or when it took over a mutex whose owner ended while
/// holding it: then the caller owns it at one level and must release it.
inline bool lockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    int result = pthread_mutex_lock(&mutex->mutex);
    if (__builtin_expect(result != 0, 0)) {
        if (result == EOWNERDEAD)
            Detail::takeAbandonedMutex(mutex, me);
        return false;
    }
    mutex->owner.store(me, std::memory_order_relaxed);
    ++mutex->count;
    return true;
}

/// Takes ownership only when possible at once (at once also for the owner);
/// an abandoned mutex is taken over and reported as by lockMutex.
inline bool tryLockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    int result = pthread_mutex_trylock(&mutex->mutex);
    if (__builtin_expect(result != 0, 0)) {
        if (result == EOWNERDEAD)
            Detail::takeAbandonedMutex(mutex, me);
        return false;
    }
    mutex->owner.store(me, std::memory_order_relaxed);
    ++mutex->count;
    return true;
}

/// Releases one level of ownership; false, changing nothing, when the caller
/// is not the owner.
inline bool unlockMutex(MutexObject* mutex) {
    // glibc would refuse a non-owner's unlock of a recursive mutex with EPERM,
    // but ThreadSanitizer reports any unlock by a thread that does not hold
    // the mutex as an error, so the owner is checked here first and only the
    // owner calls pthread_mutex_unlock. `owner` is read without the lock: only
    // the owning thread can find its own id there (it clears the field before
    // its last release), so a relaxed load is enough.
    if (mutex->owner.load(std::memory_order_relaxed) != lockOwnerId())
        return false;
    if (--mutex->count == 0)
        mutex->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex->mutex);
    return true;
}

} // namespace Platform
} // namespace Olvex

#endif

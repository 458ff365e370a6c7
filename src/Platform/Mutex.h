// Platform layer: mutex objects, critical sections and the lock-owner id.
//
// A mutex object is owned by one thread at a time and its owner may enter it
// again; a release by a thread that does not own it fails and changes
// nothing. A critical section is a plain lock: entering it twice from one
// thread is not allowed (callers that need recursion keep their own owner and
// count).
//
// The lock and unlock paths are inline: they are the hot path of every lock
// of the library, and a call layer here would cost as much as the lock.
// The objects live in storage of the caller's (inside its private record),
// so a lock costs no further pointer to follow. The lock word is a futex:
// the kernel is entered only to wait for a held lock and to wake a waiter
// (Mutex_POSIX.cpp). A lock whose owner ended while holding it stays held.
#ifndef ZAROROVE_PLATFORM_MUTEX_H
#define ZAROROVE_PLATFORM_MUTEX_H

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

/// A plain lock: one word, 0 free, 1 held, 2 held with waiters. Taking and
/// releasing a free lock is one atomic instruction each (acquire on taking,
/// release on releasing); only a contended lock goes to the kernel.
struct CriticalSection {
    std::atomic<int> state;
};

namespace Detail {
void waitForLock(CriticalSection* section);  // contended enter
void wakeLockWaiter(CriticalSection* section); // leave with waiters
} // namespace Detail

/// Makes `section` (storage of the caller's) a plain lock, free.
inline bool initCriticalSection(CriticalSection* section) {
    section->state.store(0, std::memory_order_relaxed);
    return true;
}
/// Ends a plain lock that nobody holds.
inline void finishCriticalSection(CriticalSection*) {}

inline void enterCriticalSection(CriticalSection* section) {
    int expected = 0;
    if (!section->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        Detail::waitForLock(section);
}

inline bool tryEnterCriticalSection(CriticalSection* section) {
    int expected = 0;
    return section->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
}

inline void leaveCriticalSection(CriticalSection* section) {
    if (section->state.exchange(0, std::memory_order_release) == 2)
        Detail::wakeLockWaiter(section);
}

/// A mutex object: a plain lock with its owner and recursion count.
struct MutexObject {
    CriticalSection lock;
    std::atomic<uint32_t> owner; // 0 while nobody owns it; read without the lock
    uint32_t count;              // levels of ownership; touched only by the owner
};

/// Makes `mutex` (storage of the caller's) an unnamed mutex object, not
/// owned; false when it cannot be made.
inline bool initMutex(MutexObject* mutex) {
    initCriticalSection(&mutex->lock);
    mutex->owner.store(0, std::memory_order_relaxed);
    mutex->count = 0;
    return true;
}
/// Ends a mutex object that no thread owns (the storage stays the caller's).
inline void finishMutex(MutexObject*) {}

/// Waits without limit; true when ownership was granted normally.
inline bool lockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    // A free lock is taken in one atomic step, without reading the owner
    // first (one cache-line transfer under contention, not two).
    if (tryEnterCriticalSection(&mutex->lock)) {
        mutex->owner.store(me, std::memory_order_relaxed);
        mutex->count = 1;
        return true;
    }
    // Only the owner can find its own id here.
    if (mutex->owner.load(std::memory_order_relaxed) == me) {
        if (mutex->count == UINT32_MAX)
            return false;
        ++mutex->count;
        return true;
    }
    Detail::waitForLock(&mutex->lock);
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
    return true;
}

/// Takes ownership only when possible at once.
inline bool tryLockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    if (tryEnterCriticalSection(&mutex->lock)) {
        mutex->owner.store(me, std::memory_order_relaxed);
        mutex->count = 1;
        return true;
    }
    if (mutex->owner.load(std::memory_order_relaxed) == me) {
        if (mutex->count == UINT32_MAX)
            return false;
        ++mutex->count;
        return true;
    }
    return false;
}

/// Releases one level of ownership; false, changing nothing, when the caller
/// is not the owner.
inline bool unlockMutex(MutexObject* mutex) {
    if (mutex->owner.load(std::memory_order_relaxed) != lockOwnerId())
        return false;
    if (--mutex->count == 0) {
        mutex->owner.store(0, std::memory_order_relaxed);
        leaveCriticalSection(&mutex->lock);
    }
    return true;
}

} // namespace Platform
} // namespace Olvex

#endif

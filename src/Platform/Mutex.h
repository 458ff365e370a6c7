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
// Creation and destruction are in Mutex_POSIX.cpp.
#ifndef ZAROROVE_PLATFORM_MUTEX_H
#define ZAROROVE_PLATFORM_MUTEX_H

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

/// A mutex object: a plain lock with its owner and recursion count.
struct MutexObject {
    pthread_mutex_t lock;
    std::atomic<uint32_t> owner; // 0 while nobody owns it; read without the lock
    uint32_t count;              // levels of ownership; touched only by the owner
};

/// An unnamed mutex object, not owned; null when it cannot be created.
MutexObject* createMutex();
/// Destroys a mutex object that no thread owns.
void destroyMutex(MutexObject* mutex);

/// Waits without limit; true when ownership was granted normally.
inline bool lockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    // Only the owner can find its own id here.
    if (mutex->owner.load(std::memory_order_relaxed) == me) {
        if (mutex->count == UINT32_MAX)
            return false;
        ++mutex->count;
        return true;
    }
    if (pthread_mutex_lock(&mutex->lock) != 0)
        return false;
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
    return true;
}

/// Takes ownership only when possible at once.
inline bool tryLockMutex(MutexObject* mutex) {
    uint32_t me = lockOwnerId();
    if (mutex->owner.load(std::memory_order_relaxed) == me) {
        if (mutex->count == UINT32_MAX)
            return false;
        ++mutex->count;
        return true;
    }
    if (pthread_mutex_trylock(&mutex->lock) != 0)
        return false;
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
    return true;
}

/// Releases one level of ownership; false, changing nothing, when the caller
/// is not the owner.
inline bool unlockMutex(MutexObject* mutex) {
    if (mutex->owner.load(std::memory_order_relaxed) != lockOwnerId())
        return false;
    if (--mutex->count == 0) {
        mutex->owner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex->lock);
    }
    return true;
}

/// A plain lock.
struct CriticalSection {
    pthread_mutex_t lock;
};

/// A plain lock; null when it cannot be created.
CriticalSection* createCriticalSection();
void destroyCriticalSection(CriticalSection* section);
inline void enterCriticalSection(CriticalSection* section) { pthread_mutex_lock(&section->lock); }
inline void leaveCriticalSection(CriticalSection* section) { pthread_mutex_unlock(&section->lock); }

} // namespace Platform
} // namespace Olvex

#endif

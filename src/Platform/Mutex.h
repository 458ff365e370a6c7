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
// A mutex names its owner by the owner's lock id: a 64-bit serial number
// that a thread is given with its first lock and that no other thread is
// ever given, so an ended owner is never confused with a new thread that the
// kernel gives the same thread id. The levels of ownership are counted in 64
// bits, which no depth of nesting makes wrap. A fork() child's thread keeps
// the lock id of the thread that forked, so what that thread held is the
// child thread's without any change.
//
// When the owner thread ends while holding mutex objects, they are abandoned
// (the owner's own list of the mutexes it holds finds them), and the next
// thread to take one gets ownership at one level with the wait reported as
// abandoned (lockMutex and tryLockMutex return false while the caller now
// owns it once), as a Windows mutex reports WAIT_ABANDONED. The library's
// threads abandon what they hold when their body returns
// (abandonHeldMutexes), before they are reported over. Every thread that has
// taken a mutex abandons what it still holds in the last round of the
// platform's thread-exit destructors (one round earlier under
// ThreadSanitizer), so that the thread-exit destructors of other keys may
// still take and release mutexes as in the thread's life. Not covered: a
// destructor that acts in that round after the library's own, or later; and
// a thread whose first lock of all is taken inside a thread-exit destructor,
// whose rounds are then counted from that one: what it still holds at its
// very end is not abandoned (under ThreadSanitizer its abandonment may come
// after the tool has ended its record of the thread, which the tool does not
// survive). The list costs two plain stores when a thread takes a mutex and one when it
// releases it.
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

struct MutexObject;

namespace Detail {

// The calling thread's side of the mutex objects, in one thread-local record,
// so that a lock operation looks one thread-local up. The library may be
// loaded with dlopen into a process whose static TLS is used up, so its
// thread-locals are of the default model, never initial-exec.
struct LockThread {
    uint64_t id;          // the thread's lock id; 0 until its first lock
    MutexObject* held;    // the mutex objects it owns, newest first
    unsigned exitRounds;  // calls of the thread-exit destructor so far
};
extern __thread LockThread t_lockThread __asm__("zaroroveLockThread") __attribute__((visibility("hidden")));

// The distance of t_lockThread from the thread pointer when it is the same
// for every thread (static TLS: in a program that links the library, and in
// one that loads it while there is room), so that a lock finds its record
// with two instructions instead of a call through the TLS descriptor; 0 while
// that is not known (the record is then looked up as any thread-local).
extern std::atomic<intptr_t> s_lockThreadOffset __attribute__((visibility("hidden")));

inline LockThread& lockThread() {
#if defined(__x86_64__)
    intptr_t offset = s_lockThreadOffset.load(std::memory_order_relaxed);
    if (__builtin_expect(offset != 0, 1))
        return *reinterpret_cast<LockThread*>(static_cast<char*>(__builtin_thread_pointer()) + offset);
#endif
    // Its address computed once: the compiler would otherwise look the
    // thread-local up again for each way it uses it.
    LockThread* t = &t_lockThread;
    __asm__("" : "+r"(t));
    return *t;
}

// Gives the calling thread its lock id and arms its thread exit.
uint64_t assignLockOwnerId();

} // namespace Detail

/// The calling thread's lock id: never 0, and never the id of another thread
/// of the process, ended or alive (a fork() child's thread keeps the id of
/// the thread that forked). One load after the thread's first lock.
inline uint64_t lockOwnerId() {
    uint64_t id = Detail::lockThread().id;
    return id ? id : Detail::assignLockOwnerId();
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
    // The owner's lock id, 0 while nobody owns it; read without the lock:
    // only the owner can find its own id there.
    std::atomic<uint64_t> owner;
    uint64_t count;        // levels of ownership; touched only by the owner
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

/// Abandons every mutex object that the calling thread owns (see above); for
/// a thread whose end is near, after which nothing of it may touch them.
void abandonHeldMutexes();

namespace Detail {

// The mutex objects a thread owns are linked through their nextHeld fields
// from its LockThread::held; the thread's exit abandons them. A mutex is on
// the list exactly while the thread owns it, so finding it at the head is a
// nested enter.

// The first level of ownership: the owner, counted and put on its list.
inline void holdMutex(MutexObject* mutex, uint64_t me, LockThread& t) {
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
    mutex->nextHeld = t.held;
    t.held = mutex;
}

void unlinkHeldMutex(MutexObject* mutex); // not at the head of the list
inline void dropMutex(MutexObject* mutex, LockThread& t) {
    if (__builtin_expect(t.held == mutex, 1))
        t.held = mutex->nextHeld;
    else
        unlinkHeldMutex(mutex);
}

// The wait of lockMutex for a mutex whose lock word it found `seen` (not
// free, and not the caller's): true when ownership was granted normally,
// false when the caller took over an abandoned mutex (it owns it at one level
// then).
bool lockMutexSlow(MutexObject* mutex, uint64_t me, uint32_t seen);
// tryLockMutex found the mutex abandoned: true when the caller took it over
// (it owns it at one level then), false when another thread was first.
bool tryTakeAbandonedMutex(MutexObject* mutex, uint64_t me);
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
    Detail::LockThread& t = Detail::lockThread();
    uint64_t me = t.id;
    if (__builtin_expect(me == 0, 0))
        me = Detail::assignLockOwnerId();
    Detail::annotateLockStart(mutex, false);
    bool normal = true;
    uint32_t seen = kMutexFree;
    if (t.held == mutex)
        ++mutex->count; // nested in the caller's latest mutex: no atomic instruction
    else if (__builtin_expect(mutex->state.compare_exchange_strong(seen, kMutexHeld, std::memory_order_acquire,
                                                                   std::memory_order_relaxed),
                              1))
        Detail::holdMutex(mutex, me, t);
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
    Detail::LockThread& t = Detail::lockThread();
    uint64_t me = t.id;
    if (__builtin_expect(me == 0, 0))
        me = Detail::assignLockOwnerId();
    Detail::annotateLockStart(mutex, true);
    bool normal = true;
    bool taken = true;
    uint32_t seen = kMutexFree;
    if (t.held == mutex) {
        ++mutex->count;
    } else if (__builtin_expect(mutex->state.compare_exchange_strong(seen, kMutexHeld, std::memory_order_acquire,
                                                                     std::memory_order_relaxed),
                                1)) {
        Detail::holdMutex(mutex, me, t);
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
    // it away. A relaxed load is enough. A thread without a lock id owns
    // nothing (and 0 is the owner of a free mutex).
    Detail::LockThread& t = Detail::lockThread();
    uint64_t me = t.id;
    if (me == 0 || mutex->owner.load(std::memory_order_relaxed) != me)
        return false;
    Detail::annotateUnlockStart(mutex);
    if (--mutex->count == 0) {
        Detail::dropMutex(mutex, t);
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

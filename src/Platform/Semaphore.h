// Platform layer: counting semaphores.
//
// A semaphore is a POSIX sem_t. Its largest count, SEM_VALUE_MAX, is
// 0x7FFFFFFF, and sem_post refuses a post beyond it (EOVERFLOW); a semaphore
// with a smaller maximum checks its cap itself, under a small lock of its
// own. A timed wait takes a unit that is there without reading the clock;
// otherwise it sleeps against one deadline on the monotonic clock
// (sem_clockwait), so setting the wall clock disturbs no wait, and a wait
// interrupted by a signal resumes with the time that remains. The object
// lives in storage of the caller's.
//
// The waits are cancellation points. A waiter cancelled inside one takes no
// unit (the C library's own cleanup unregisters it), and it passes on the
// wake-up that a post may have given it just before the cancellation struck:
// when a unit is there, it takes it and posts it again, so that another
// waiter is woken for it. (Meanwhile a tryTakeSemaphore of another thread
// may miss that unit, as if it had come a moment earlier.) Under
// ThreadSanitizer the untimed wait is a timed one in long slices: the tool's
// own sem_wait does not survive a cancellation inside it.
#ifndef ZAROROVE_PLATFORM_SEMAPHORE_H
#define ZAROROVE_PLATFORM_SEMAPHORE_H

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>

namespace Olvex {
namespace Platform {

/// The largest maximum count a semaphore can have.
const int kSemaphoreMaxCount = 0x7FFFFFFF;
/// A time-out that waits without limit.
const unsigned int kWaitForever = 0xFFFFFFFFu;

/// The sem_t has a cache line of its own, apart from what surrounds the
/// object in its owner's record.
struct SemaphoreObject {
    alignas(64) sem_t sem;
    int maximum;
    pthread_mutex_t capLock; // made only when maximum < kSemaphoreMaxCount
};

/// Makes `semaphore` (storage of the caller's) a counting semaphore with
/// `initialCount` units and at most `maximumCount` (1 to kSemaphoreMaxCount);
/// false when the counts are out of range or it cannot be made.
bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount);
/// Ends a semaphore that nobody waits on (the storage stays the caller's);
/// null is ignored.
void finishSemaphore(SemaphoreObject* semaphore);

namespace Detail {
bool waitSemaphoreFor(SemaphoreObject* semaphore, unsigned int timeoutMs); // a limited wait
bool postCappedSemaphore(SemaphoreObject* semaphore);                       // maximum below the largest
void passOnWakeUp(SemaphoreObject* semaphore);                              // a cancelled wait's cleanup
#if defined(__SANITIZE_THREAD__)
bool waitSemaphoreUnintercepted(SemaphoreObject* semaphore); // the wait without limit
#endif
} // namespace Detail

/// Takes a unit when one is there, without waiting.
inline bool tryTakeSemaphore(SemaphoreObject* semaphore) { return sem_trywait(&semaphore->sem) == 0; }

/// Takes one unit, waiting at most `timeoutMs` milliseconds (kWaitForever:
/// without limit, 0: not at all). True when a unit was taken; false on
/// time-out.
inline bool waitSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    if (timeoutMs == 0)
        return tryTakeSemaphore(semaphore);
    try {
        if (timeoutMs == kWaitForever) {
#if defined(__SANITIZE_THREAD__)
            return Detail::waitSemaphoreUnintercepted(semaphore);
#else
            while (sem_wait(&semaphore->sem) != 0) {
                if (errno != EINTR)
                    return false;
            }
            return true;
#endif
        }
        // A unit that is there is taken without reading the clock; the wait
        // is still a cancellation point, as sem_clockwait would be.
        pthread_testcancel();
        return tryTakeSemaphore(semaphore) || Detail::waitSemaphoreFor(semaphore, timeoutMs);
    } catch (...) {
        // Only a cancellation's forced unwind comes through here (nothing
        // here throws), and it must go on: rethrown.
        Detail::passOnWakeUp(semaphore);
        throw;
    }
}

/// Adds one unit; false, changing nothing, when the count would exceed the
/// maximum.
inline bool postSemaphore(SemaphoreObject* semaphore) {
    if (semaphore->maximum == kSemaphoreMaxCount)
        return sem_post(&semaphore->sem) == 0; // EOVERFLOW at SEM_VALUE_MAX
    return Detail::postCappedSemaphore(semaphore);
}

/// The current count (for tests and diagnostics).
inline int semaphoreCount(SemaphoreObject* semaphore) {
    int value = 0;
    sem_getvalue(&semaphore->sem, &value);
    return value;
}

} // namespace Platform
} // namespace Olvex

#endif

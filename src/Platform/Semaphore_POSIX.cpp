#include "Platform/Semaphore.h"
#include "Platform/Deadline_POSIX.h"

#include <climits>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer intercepts sem_post (a release on the sem_t) and sem_wait,
// but not sem_clockwait: a timed wait that took a unit tells it the acquire.
extern "C" void __tsan_acquire(void* address);
#endif

namespace Olvex {
namespace Platform {

static_assert(SEM_VALUE_MAX == kSemaphoreMaxCount, "sem_post refuses a post beyond the largest maximum");

bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    semaphore->maximum = maximumCount;
    if (sem_init(&semaphore->sem, 0, static_cast<unsigned int>(initialCount)) != 0)
        return false;
    if (maximumCount < kSemaphoreMaxCount && pthread_mutex_init(&semaphore->capLock, nullptr) != 0) {
        sem_destroy(&semaphore->sem);
        return false;
    }
    return true;
}

void finishSemaphore(SemaphoreObject* semaphore) {
    if (!semaphore)
        return;
    if (semaphore->maximum < kSemaphoreMaxCount)
        pthread_mutex_destroy(&semaphore->capLock);
    sem_destroy(&semaphore->sem);
}

namespace Detail {

bool waitSemaphoreFor(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    // One absolute deadline on the monotonic clock: a wait that a signal
    // interrupts goes on with the time that remains.
    const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    for (;;) {
        if (sem_clockwait(&semaphore->sem, CLOCK_MONOTONIC, &deadline) == 0) {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(&semaphore->sem);
#endif
            return true;
        }
        if (errno != EINTR)
            return false; // ETIMEDOUT
    }
}

#if defined(__SANITIZE_THREAD__)
bool waitSemaphoreUnintercepted(SemaphoreObject* semaphore) {
    // ThreadSanitizer's sem_wait does not survive a cancellation inside it:
    // its own bookkeeping is not unwound, and it then misses the locks that
    // the cancelled thread's cleanup takes, reporting races that are none.
    // sem_clockwait, which it does not intercept, waits in slices instead;
    // like sem_wait, the wait acts on a cancellation asked for before it,
    // also when a unit is there.
    pthread_testcancel();
    for (;;) {
        const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, 3600000u);
        if (sem_clockwait(&semaphore->sem, CLOCK_MONOTONIC, &deadline) == 0) {
            __tsan_acquire(&semaphore->sem);
            return true;
        }
        if (errno != EINTR && errno != ETIMEDOUT)
            return false;
    }
}
#endif

bool postCappedSemaphore(SemaphoreObject* semaphore) {
    // Posts are one at a time under the cap lock; waits take units without
    // it, so the count can only fall between the look and the post. A post
    // at the maximum therefore changes nothing, and the count never exceeds
    // the maximum. (A post racing a wait at the maximum may fail where it
    // would have fitted a moment later, as if it had come first.)
    pthread_mutex_lock(&semaphore->capLock);
    int value = 0;
    bool posted = sem_getvalue(&semaphore->sem, &value) == 0 && value < semaphore->maximum &&
                  sem_post(&semaphore->sem) == 0;
    pthread_mutex_unlock(&semaphore->capLock);
    return posted;
}

void passOnWakeUp(SemaphoreObject* semaphore) {
    // A post wakes one waiter; one that a cancellation ends right after that
    // wake-up takes no unit, and the other waiters would sleep on with a
    // unit there. Taking the unit and posting it again wakes one of them.
    // (For a capped semaphore the post cannot fail for want of room unless
    // another post came between, which would have failed in its place.)
    int value = 0;
    if (sem_getvalue(&semaphore->sem, &value) != 0 || value <= 0 || !tryTakeSemaphore(semaphore))
        return;
    postSemaphore(semaphore);
}

} // namespace Detail

} // namespace Platform
} // namespace Olvex

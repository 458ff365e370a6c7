// Platform layer: counting semaphores.
//
// Posting and the untimed waits are inline (the hot path of the pooled
// workers' wake-up); timed waits, creation and destruction are in
// Semaphore_POSIX.cpp.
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

struct SemaphoreObject {
    sem_t semaphore;
    int maximum;
    // Serialises posts of a semaphore whose maximum lies below the system's
    // own limit, so that the test of the count and the post are one step.
    pthread_mutex_t postLock;
};

/// A counting semaphore with `initialCount` units and at most `maximumCount`
/// (1 to kSemaphoreMaxCount); null when the counts are out of range or the
/// semaphore cannot be created.
SemaphoreObject* createSemaphore(int initialCount, int maximumCount);
void destroySemaphore(SemaphoreObject* semaphore);

/// Takes one unit, waiting at most `timeoutMs` milliseconds on the monotonic
/// clock. True when a unit was taken; false on time-out or failure. A wait
/// interrupted by a signal resumes with the time that remains.
bool waitSemaphoreTimed(SemaphoreObject* semaphore, unsigned int timeoutMs);

/// Adds one unit to a semaphore with a maximum below kSemaphoreMaxCount.
bool postSemaphoreCapped(SemaphoreObject* semaphore);

/// Takes one unit, waiting at most `timeoutMs` milliseconds (kWaitForever:
/// without limit, 0: not at all).
inline bool waitSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    if (timeoutMs == kWaitForever) {
        while (sem_wait(&semaphore->semaphore) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    if (timeoutMs == 0) {
        while (sem_trywait(&semaphore->semaphore) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    return waitSemaphoreTimed(semaphore, timeoutMs);
}

/// Adds one unit; false when the count would exceed the maximum.
inline bool postSemaphore(SemaphoreObject* semaphore) {
    if (semaphore->maximum >= kSemaphoreMaxCount)
        return sem_post(&semaphore->semaphore) == 0; // fails with EOVERFLOW at the maximum
    return postSemaphoreCapped(semaphore);
}

/// The current count (for tests and diagnostics).
int semaphoreCount(SemaphoreObject* semaphore);

} // namespace Platform
} // namespace Olvex

#endif

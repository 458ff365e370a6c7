#include "Platform/Semaphore.h"

#include <climits>
#include <ctime>
#include <new>

namespace Olvex {
namespace Platform {

static_assert(SEM_VALUE_MAX >= kSemaphoreMaxCount, "sem_t cannot count to the maximum");

SemaphoreObject* createSemaphore(int initialCount, int maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    SemaphoreObject* object = new (std::nothrow) SemaphoreObject;
    if (!object)
        return nullptr;
    object->maximum = maximumCount;
    if (sem_init(&object->semaphore, 0, static_cast<unsigned int>(initialCount)) != 0) {
        delete object;
        return nullptr;
    }
    if (pthread_mutex_init(&object->postLock, nullptr) != 0) {
        sem_destroy(&object->semaphore);
        delete object;
        return nullptr;
    }
    return object;
}

void destroySemaphore(SemaphoreObject* semaphore) {
    if (!semaphore)
        return;
    sem_destroy(&semaphore->semaphore);
    pthread_mutex_destroy(&semaphore->postLock);
    delete semaphore;
}

bool waitSemaphoreTimed(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    // One deadline on the monotonic clock: a wait interrupted by a signal
    // resumes with the time that remains, and setting the wall clock moves
    // nothing.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    while (sem_clockwait(&semaphore->semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool postSemaphoreCapped(SemaphoreObject* semaphore) {
    // Waiters only lower the count, so the test under the post lock holds
    // until the post.
    pthread_mutex_lock(&semaphore->postLock);
    int value = 0;
    bool ok = sem_getvalue(&semaphore->semaphore, &value) == 0 && value < semaphore->maximum &&
              sem_post(&semaphore->semaphore) == 0;
    pthread_mutex_unlock(&semaphore->postLock);
    return ok;
}

int semaphoreCount(SemaphoreObject* semaphore) {
    int value = 0;
    sem_getvalue(&semaphore->semaphore, &value);
    return value < 0 ? 0 : value;
}

} // namespace Platform
} // namespace Olvex

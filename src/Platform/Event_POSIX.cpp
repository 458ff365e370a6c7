#include "Platform/Event.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

namespace Olvex {
namespace Platform {

struct EventObject {
    pthread_mutex_t lock;
    pthread_cond_t changed; // on the monotonic clock
    // Written under `lock`; read without it where only "not set" matters.
    std::atomic<bool> set;
    uint64_t generation; // counts the sets
    int waiters;         // threads inside waitEvent (for diagnostics)
};

EventObject* createEvent(bool initiallySet) {
    EventObject* event = new (std::nothrow) EventObject;
    if (!event)
        return nullptr;
    if (pthread_mutex_init(&event->lock, nullptr) != 0) {
        delete event;
        return nullptr;
    }
    pthread_condattr_t attributes;
    bool made = pthread_condattr_init(&attributes) == 0;
    if (made) {
        made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
               pthread_cond_init(&event->changed, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!made) {
        pthread_mutex_destroy(&event->lock);
        delete event;
        return nullptr;
    }
    event->set.store(initiallySet, std::memory_order_relaxed);
    event->generation = 0;
    event->waiters = 0;
    return event;
}

void closeEvent(EventObject* event) {
    if (!event)
        return;
    pthread_cond_destroy(&event->changed);
    pthread_mutex_destroy(&event->lock);
    delete event;
}

void setEvent(EventObject* event) {
    pthread_mutex_lock(&event->lock);
    event->set.store(true, std::memory_order_release);
    ++event->generation;
    pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->lock);
}

void resetEvent(EventObject* event) {
    // Resetting an event that is not set changes nothing; a set that runs at
    // the same time may be ordered after this reset.
    if (!event->set.load(std::memory_order_acquire))
        return;
    pthread_mutex_lock(&event->lock);
    event->set.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&event->lock);
}

bool waitEvent(EventObject* event, unsigned int timeoutMs) {
    struct timespec deadline;
    bool forever = timeoutMs == kEventWaitForever;
    if (!forever && timeoutMs != 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
    }
    pthread_mutex_lock(&event->lock);
    const uint64_t start = event->generation;
    bool released = event->set.load(std::memory_order_relaxed);
    ++event->waiters;
    while (!released) {
        if (timeoutMs == 0)
            break;
        if (forever) {
            pthread_cond_wait(&event->changed, &event->lock);
        } else if (pthread_cond_timedwait(&event->changed, &event->lock, &deadline) == ETIMEDOUT) {
            released = event->set.load(std::memory_order_relaxed) || event->generation != start;
            break;
        }
        // Released by a set that happened while waiting, even when the
        // event was reset again since.
        released = event->set.load(std::memory_order_relaxed) || event->generation != start;
    }
    --event->waiters;
    pthread_mutex_unlock(&event->lock);
    return released;
}

bool isEventSet(EventObject* event) {
    pthread_mutex_lock(&event->lock);
    bool set = event->set.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&event->lock);
    return set;
}

int eventWaiterCount(EventObject* event) {
    pthread_mutex_lock(&event->lock);
    int waiters = event->waiters;
    pthread_mutex_unlock(&event->lock);
    return waiters;
}

} // namespace Platform
} // namespace Olvex

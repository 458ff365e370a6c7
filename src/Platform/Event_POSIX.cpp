#include "Platform/Event.h"
#include "Platform/Deadline_POSIX.h"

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
    // Counts the sets; written under `lock`, read without it by
    // eventGeneration (an old value only makes a wait return early).
    std::atomic<uint64_t> generation;
    int waiters; // threads inside a wait (for diagnostics)
};

namespace {

// The event's lock and the waiter count for one wait, given back however
// the wait ends: a cancellation unwinds out of pthread_cond_wait with the
// lock taken again, and this destructor runs in the unwinding.
class WaitScope {
public:
    explicit WaitScope(EventObject* event) : m_event(event) {
        pthread_mutex_lock(&event->lock);
        ++event->waiters;
    }
    ~WaitScope() {
        --m_event->waiters;
        pthread_mutex_unlock(&m_event->lock);
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    EventObject* m_event;
};

// Under the event's lock: set now, or set since `generation`.
bool releasedSince(const EventObject* event, uint64_t generation) {
    return event->set.load(std::memory_order_relaxed) ||
           event->generation.load(std::memory_order_relaxed) != generation;
}

// The wait of waitEvent (since null: from the generation found on entry)
// and of waitEventSince.
bool waitReleased(EventObject* event, const uint64_t* since, unsigned int timeoutMs) {
    const bool forever = timeoutMs == kEventWaitForever;
    timespec deadline = {};
    if (!forever && timeoutMs != 0)
        deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    WaitScope scope(event);
    const uint64_t start = since ? *since : event->generation.load(std::memory_order_relaxed);
    bool released = releasedSince(event, start);
    while (!released && timeoutMs != 0) {
        if (forever) {
            pthread_cond_wait(&event->changed, &event->lock);
        } else if (pthread_cond_timedwait(&event->changed, &event->lock, &deadline) == ETIMEDOUT) {
            released = releasedSince(event, start);
            break;
        }
        // Released by a set that happened while waiting, even when the
        // event was reset again since.
        released = releasedSince(event, start);
    }
    return released;
}

} // namespace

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
    event->generation.store(0, std::memory_order_relaxed);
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
    event->generation.store(event->generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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

bool waitEvent(EventObject* event, unsigned int timeoutMs) { return waitReleased(event, nullptr, timeoutMs); }

uint64_t eventGeneration(EventObject* event) { return event->generation.load(std::memory_order_acquire); }

bool waitEventSince(EventObject* event, uint64_t generation, unsigned int timeoutMs) {
    return waitReleased(event, &generation, timeoutMs);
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

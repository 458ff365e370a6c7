#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

#include <pthread.h>

namespace Olvex {
namespace Platform {

namespace Detail {

__thread uint32_t t_lockOwnerId __attribute__((tls_model("initial-exec"))) = 0;

uint32_t loadLockOwnerId() {
    uint32_t id = static_cast<uint32_t>(currentThreadId());
    t_lockOwnerId = id;
    return id;
}

namespace {

// The only thread of a fork() child has a new id.
void forgetLockOwnerIdInChild() { t_lockOwnerId = 0; }
struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &forgetLockOwnerIdInChild); }
} const s_forkHandler;

} // namespace

void takeAbandonedMutex(MutexObject* mutex, uint32_t me) {
    // The wait granted the mutex at one level; the dead owner's levels are gone.
    pthread_mutex_consistent(&mutex->mutex);
    mutex->owner.store(me, std::memory_order_relaxed);
    mutex->count = 1;
}

} // namespace Detail

bool initMutex(MutexObject* mutex) {
    mutex->owner.store(0, std::memory_order_relaxed);
    mutex->count = 0;
    // Made through pthread_mutex_init with the type in its attributes (not a
    // static initialiser), so that tools that watch locks know it is
    // recursive.
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                pthread_mutex_init(&mutex->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
}

void finishMutex(MutexObject* mutex) {
    if (mutex)
        pthread_mutex_destroy(&mutex->mutex);
}

} // namespace Platform
} // namespace Olvex

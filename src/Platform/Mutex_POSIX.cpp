#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

#include <new>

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

} // namespace Detail

MutexObject* createMutex() {
    MutexObject* object = new (std::nothrow) MutexObject;
    if (!object)
        return nullptr;
    if (pthread_mutex_init(&object->lock, nullptr) != 0) {
        delete object;
        return nullptr;
    }
    object->owner.store(0, std::memory_order_relaxed);
    object->count = 0;
    return object;
}

void destroyMutex(MutexObject* mutex) {
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->lock);
    delete mutex;
}

CriticalSection* createCriticalSection() {
    CriticalSection* section = new (std::nothrow) CriticalSection;
    if (!section)
        return nullptr;
    if (pthread_mutex_init(&section->lock, nullptr) != 0) {
        delete section;
        return nullptr;
    }
    return section;
}

void destroyCriticalSection(CriticalSection* section) {
    if (!section)
        return;
    pthread_mutex_destroy(&section->lock);
    delete section;
}

} // namespace Platform
} // namespace Olvex

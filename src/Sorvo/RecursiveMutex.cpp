#include "Zarorove/Sorvo/Mutex.h"

#include "Platform/Mutex.h"

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

// The critical section is entered once per ownership; nested enters of the
// owner only count. `owner` is read without the lock: only the owning thread
// can find its own id there, so a plain (relaxed atomic) store is enough to
// write it and no interlocked exchange is needed on the hot path.
struct RecursiveMutexInternal {
    Platform::CriticalSection m_section;
    uint32_t count;                // 0 while nobody holds the lock
    std::atomic<uint32_t> owner;   // owning thread's id, 0 while nobody holds it
};

namespace {
// The calling thread's id (currentThreadId(), cut to 32 bits), read from a
// per-thread cache.
inline uint32_t callerId() { return Platform::lockOwnerId(); }
} // namespace

CRecursiveMutex::CRecursiveMutex() : m_internal(new RecursiveMutexInternal) {
    Platform::initCriticalSection(&m_internal->m_section);
    m_internal->count = 0;
    m_internal->owner.store(0, std::memory_order_relaxed);
}

CRecursiveMutex::~CRecursiveMutex() {
    Platform::finishCriticalSection(&m_internal->m_section);
    delete m_internal;
    m_internal = nullptr;
}

bool CRecursiveMutex::enter() {
    uint32_t me = callerId();
    if (m_internal->owner.load(std::memory_order_relaxed) != me) {
        Platform::enterCriticalSection(&m_internal->m_section);
        m_internal->owner.store(me, std::memory_order_relaxed);
        m_internal->count = 1;
    } else {
        ++m_internal->count;
    }
    return true;
}

bool CRecursiveMutex::leave() {
    // A thread that does not hold the lock must not touch the count or the
    // critical section.
    if (m_internal->owner.load(std::memory_order_relaxed) != callerId())
        return false;
    if (--m_internal->count == 0) {
        m_internal->owner.store(0, std::memory_order_relaxed);
        Platform::leaveCriticalSection(&m_internal->m_section);
    }
    return true;
}

} // namespace Sorvo
} // namespace Olvex

#include "Zarorove/Sorvo/Mutex.h"

#include "Sorvo/MutexInternal.h"

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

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
    uint64_t me = Platform::lockOwnerId();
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
    if (m_internal->owner.load(std::memory_order_relaxed) != Platform::lockOwnerId())
        return false;
    if (--m_internal->count == 0) {
        m_internal->owner.store(0, std::memory_order_relaxed);
        Platform::leaveCriticalSection(&m_internal->m_section);
    }
    return true;
}

} // namespace Sorvo
} // namespace Olvex

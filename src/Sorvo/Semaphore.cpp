#include "Zarorove/Sorvo/Semaphore.h"
#include "Zarorove/Sorvo/Error.h"

#include "Platform/Semaphore.h"
#include "Sorvo/LockEntry.h"

#include <new>

namespace Olvex {
namespace Sorvo {

// The platform semaphore lives inside the record; m_handle points at it once
// it is made (null when it could not be).
struct SemaphoreInternal {
    Platform::SemaphoreObject* m_handle;
    Platform::SemaphoreObject m_object;
};

CSemaphore::CSemaphore(int initialCount) : m_internal(new SemaphoreInternal) {
    m_internal->m_handle = Platform::initSemaphore(&m_internal->m_object, initialCount, Platform::kSemaphoreMaxCount)
                               ? &m_internal->m_object
                               : nullptr;
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 19);
}

CSemaphore::~CSemaphore() {
    if (m_internal->m_handle)
        Platform::finishSemaphore(m_internal->m_handle);
    delete m_internal;
    m_internal = nullptr;
}

ZAROROVE_LOCK_ENTRY int CSemaphore::pend() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 30);
    return Platform::waitSemaphore(&m_internal->m_object, Platform::kWaitForever) ? 0 : -1;
}

ZAROROVE_LOCK_ENTRY int CSemaphore::pend(unsigned int timeout) {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 36);
    return Platform::waitSemaphore(&m_internal->m_object, timeout) ? 0 : -1;
}

ZAROROVE_LOCK_ENTRY int CSemaphore::tryPend() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 42);
    return Platform::waitSemaphore(&m_internal->m_object, 0) ? 0 : -1;
}

ZAROROVE_LOCK_ENTRY int CSemaphore::post() {
    // Not checked, like the destructor: a semaphore that could not be made
    // has already been reported by its constructor.
    return Platform::postSemaphore(&m_internal->m_object) ? 0 : -1;
}

} // namespace Sorvo
} // namespace Olvex

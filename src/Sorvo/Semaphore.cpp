#include "Zarorove/Sorvo/Semaphore.h"
#include "Zarorove/Sorvo/Error.h"

#include "Platform/Semaphore.h"

#include <new>

namespace Olvex {
namespace Sorvo {

struct SemaphoreInternal {
    Platform::SemaphoreObject* m_handle;
};

CSemaphore::CSemaphore(int initialCount) : m_internal(new SemaphoreInternal) {
    m_internal->m_handle = Platform::createSemaphore(initialCount, Platform::kSemaphoreMaxCount);
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 19);
}

CSemaphore::~CSemaphore() {
    Platform::destroySemaphore(m_internal->m_handle);
    delete m_internal;
    m_internal = nullptr;
}

int CSemaphore::pend() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 30);
    return Platform::waitSemaphore(m_internal->m_handle, Platform::kWaitForever) ? 0 : -1;
}

int CSemaphore::pend(unsigned int timeout) {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 36);
    return Platform::waitSemaphore(m_internal->m_handle, timeout) ? 0 : -1;
}

int CSemaphore::tryPend() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Semaphore", 42);
    return Platform::waitSemaphore(m_internal->m_handle, 0) ? 0 : -1;
}

int CSemaphore::post() { return Platform::postSemaphore(m_internal->m_handle) ? 0 : -1; }

} // namespace Sorvo
} // namespace Olvex

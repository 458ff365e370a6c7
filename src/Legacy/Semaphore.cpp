#include "Legacy/Semaphore.h"

#include "Platform/Semaphore.h"
#include "Sorvo/StandardAssert.h"

#include <cstddef>
#include <new>

namespace {
const char kSource[] = "Src/Semaphore";
} // namespace

struct SemaphoreInternal {
    Olvex::Platform::SemaphoreObject m_object; ///< the storage of the system's semaphore
    Olvex::Platform::SemaphoreObject* m_handle; ///< &m_object once made, else NULL
};

CSemaphore::CSemaphore(unsigned int initial) : m_internal(new SemaphoreInternal) {
    m_internal->m_handle = NULL;
    // A count above the maximum cannot be made, just as the system refuses it.
    if (initial <= static_cast<unsigned int>(Olvex::Platform::kSemaphoreMaxCount) &&
        Olvex::Platform::initSemaphore(&m_internal->m_object, static_cast<int>(initial),
                                       Olvex::Platform::kSemaphoreMaxCount))
        m_internal->m_handle = &m_internal->m_object;
    ZAROROVE_STANDARD_ASSERT_TEXT(m_internal->m_handle != NULL, "m_internal->m_handle", kSource, 52);
}

CSemaphore::~CSemaphore() {
    Olvex::Platform::finishSemaphore(m_internal->m_handle);
    delete m_internal;
    m_internal = NULL;
}

int CSemaphore::pend() {
    ZAROROVE_STANDARD_ASSERT_TEXT(m_internal->m_handle != NULL, "m_internal->m_handle", kSource, 131);
    return Olvex::Platform::waitSemaphore(m_internal->m_handle, Olvex::Platform::kWaitForever) ? 0 : -1;
}

int CSemaphore::post() { return Olvex::Platform::postSemaphore(m_internal->m_handle) ? 1 : 0; }

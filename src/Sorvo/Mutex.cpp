#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Error.h"

#include "Sorvo/MutexInternal.h"

#include <cstddef>
#include <new>

namespace Olvex {
namespace Sorvo {

CMutex::CMutex() : m_internal(new (std::nothrow) MutexInternal) {
    ZAROROVE_ASSERT(NULL != m_internal, "Src/Sorvo3/Mutex", 23);
    m_internal->m_handle = Platform::initMutex(&m_internal->m_object) ? &m_internal->m_object : nullptr;
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 25);
}

CMutex::~CMutex() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 30);
    Platform::finishMutex(&m_internal->m_object);
    delete m_internal;
    m_internal = nullptr;
}

bool CMutex::enter() {
    MutexInternal* internal = m_internal;
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 38);
    return Platform::lockMutex(&internal->m_object);
}

bool CMutex::tryEnter() {
    MutexInternal* internal = m_internal;
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 44);
    return Platform::tryLockMutex(&internal->m_object);
}

bool CMutex::leave() {
    MutexInternal* internal = m_internal;
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 50);
    return Platform::unlockMutex(&internal->m_object);
}

} // namespace Sorvo
} // namespace Olvex

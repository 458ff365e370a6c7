#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Error.h"

#include "Platform/Mutex.h"

#include <cstddef>
#include <new>

namespace Olvex {
namespace Sorvo {

struct MutexInternal {
    Platform::MutexObject* m_handle; // recursive, created not owned
};

CMutex::CMutex() : m_internal(new (std::nothrow) MutexInternal) {
    ZAROROVE_ASSERT(NULL != m_internal, "Src/Sorvo3/Mutex", 23);
    m_internal->m_handle = Platform::createMutex();
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 25);
}

CMutex::~CMutex() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 30);
    Platform::destroyMutex(m_internal->m_handle);
    delete m_internal;
    m_internal = nullptr;
}

bool CMutex::enter() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 38);
    return Platform::lockMutex(m_internal->m_handle);
}

bool CMutex::tryEnter() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 44);
    return Platform::tryLockMutex(m_internal->m_handle);
}

bool CMutex::leave() {
    ZAROROVE_ASSERT(m_internal->m_handle, "Src/Sorvo3/Mutex", 50);
    return Platform::unlockMutex(m_internal->m_handle);
}

} // namespace Sorvo
} // namespace Olvex

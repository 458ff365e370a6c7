#include "Zarorove/Legacy/Mutex.h"

#include "Legacy/MutexInternal.h"
#include "Sorvo/StandardAssert.h"

#include <cstddef>
#include <new>

namespace {
const char kFile[] = "Src/Mutex";
} // namespace

namespace LegacyDetail {
CMutex staticMutex(CMutex::typeStatic);
} // namespace LegacyDetail

CMutex::CMutex(Type) : m_internal(new (std::nothrow) MutexInternal) {
    ZAROROVE_STANDARD_CHECK(m_internal, kFile, 41);
    m_internal->m_handle = Olvex::Platform::initMutex(&m_internal->m_object) ? &m_internal->m_object : NULL;
    ZAROROVE_STANDARD_CHECK(m_internal->m_handle, kFile, 43);
}

CMutex::~CMutex() {
    ZAROROVE_STANDARD_CHECK(m_internal->m_handle, kFile, 112);
    Olvex::Platform::finishMutex(m_internal->m_handle);
    delete m_internal;
    m_internal = NULL;
}

bool CMutex::Enter() {
    ZAROROVE_STANDARD_CHECK(m_internal->m_handle, kFile, 134);
    return Olvex::Platform::lockMutex(m_internal->m_handle);
}

bool CMutex::TryEnter() {
    ZAROROVE_STANDARD_CHECK(m_internal->m_handle, kFile, 151);
    return Olvex::Platform::tryLockMutex(m_internal->m_handle);
}

bool CMutex::Leave() {
    ZAROROVE_STANDARD_CHECK(m_internal->m_handle, kFile, 168);
    return Olvex::Platform::unlockMutex(m_internal->m_handle);
}

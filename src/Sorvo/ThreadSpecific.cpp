#include "Zarorove/Sorvo/ThreadSpecific.h"

#include "Platform/Tls.h"

#include <atomic>
#include <new>

namespace Olvex {
namespace Sorvo {

// One record per platform slot, shared by the objects that use the slot
// (copies and assignments); the last object to go frees the slot and the
// record.
struct ThreadSpecificInternal {
    unsigned int m_slot;          // kNoTlsSlot: no slot could be allocated
    std::atomic<unsigned> m_refs; // objects that use this record
};

namespace {

ThreadSpecificInternal* share(ThreadSpecificInternal* internal) {
    if (internal)
        internal->m_refs.fetch_add(1, std::memory_order_relaxed);
    return internal;
}

void release(ThreadSpecificInternal* internal) {
    if (internal && internal->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Platform::freeTls(internal->m_slot);
        delete internal;
    }
}

} // namespace

CThreadSpecific::CThreadSpecific() : m_internal(new (std::nothrow) ThreadSpecificInternal) {
    if (m_internal) {
        m_internal->m_slot = Platform::allocTls();
        m_internal->m_refs.store(1, std::memory_order_relaxed);
    }
}

CThreadSpecific::CThreadSpecific(const CThreadSpecific& other) : m_internal(share(other.m_internal)) {}

CThreadSpecific::~CThreadSpecific() {
    release(m_internal);
    m_internal = nullptr;
}

CThreadSpecific& CThreadSpecific::operator=(const CThreadSpecific& other) {
    if (m_internal != other.m_internal) {
        ThreadSpecificInternal* previous = m_internal;
        m_internal = share(other.m_internal);
        release(previous);
    }
    return *this;
}

bool CThreadSpecific::valid() { return m_internal && m_internal->m_slot != Platform::kNoTlsSlot; }

bool CThreadSpecific::setValue(const void* value) {
    if (!valid())
        return false;
    return Platform::setTls(m_internal->m_slot, const_cast<void*>(value));
}

bool CThreadSpecific::getValue(void** value) {
    if (!valid())
        return false;
    *value = Platform::getTls(m_internal->m_slot);
    return true;
}

} // namespace Sorvo
} // namespace Olvex

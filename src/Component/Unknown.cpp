// IUnknown, the internal reference functions and CComponentHelper.
#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/ComponentRegistryInternal.h"
#include "Component/UnknownInternal.h"

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/OldUnknown";

std::atomic<ReleaseRoute> s_releaseRoute{nullptr};

// Marks the object handed out; true when it had been handed out before.
bool exchangeHandedOut(UnknownInternal* record) { return record->handedOut.exchange(1) == 1; }

bool inTable(UnknownInternal* record) { return record->objectTable.load(std::memory_order_acquire) != nullptr; }

} // namespace

IUnknown::IUnknown() : m_internal(new UnknownInternal) {}

IUnknown::~IUnknown() { delete m_internal; }

int IUnknown::addRef() {
    // The flag only ever goes from 0 to 1: once it reads 1, nothing is left
    // to exchange.
    if (m_internal->handedOut.load(std::memory_order_relaxed) != 1)
        m_internal->handedOut.exchange(1);
    return static_cast<int>(++m_internal->refCount);
}

int IUnknown::release() {
    UnknownInternal* record = m_internal;
    Detail::CObjectTable* table = record->objectTable.load(std::memory_order_acquire);
    if (table)
        table->lock();
    const bool instance = record->isInstance.load(std::memory_order_acquire);
    if (instance)
        componentMutex().enter();
    const int64_t count = --record->refCount;
    if (count == 0) {
        if (table)
            table->erase(this);
        if (!record->name.empty())
            destroyComponent(this, record->name.c_str(), instance);
    }
    if (instance)
        componentMutex().leave();
    if (table)
        table->unlock();
    // Nothing of the object is touched once destroy() has run.
    if (count == 0)
        destroy();
    return static_cast<int>(count);
}

int decreaseRefCount(IUnknown* object) {
    ZAROROVE_ASSERT(object, kSource, 72);
    return static_cast<int>(--UnknownAccess::record(object)->refCount);
}

int getRefCount(IUnknown* object) { return static_cast<int>(UnknownAccess::record(object)->refCount.value()); }

void setObjectTable(IUnknown* object, Detail::CObjectTable* table) {
    ZAROROVE_ASSERT(object, kSource, 84);
    UnknownAccess::record(object)->objectTable.store(table, std::memory_order_release);
}

void makeInstanceForTable(IUnknown* object) {
    ZAROROVE_ASSERT(object, kSource, 148);
    UnknownInternal* record = UnknownAccess::record(object);
    if (exchangeHandedOut(record))
        ++record->refCount;
}

void setReleaseRoute(ReleaseRoute route) { s_releaseRoute.store(route, std::memory_order_release); }

namespace Detail {

IUnknown* CComponentHelper::makeComponentObject(IUnknown* object) {
    if (!object) {
        Sorvo::setLastError(errorCreatingObjectFailed);
        return nullptr;
    }
    UnknownInternal* record = UnknownAccess::record(object);
    if (!inTable(record))
        exchangeHandedOut(record);
    return object;
}

IUnknown* CComponentHelper::makeComponentInstance(IUnknown* object) {
    if (!object) {
        Sorvo::setLastError(errorGettingInstanceFailed);
        return nullptr;
    }
    UnknownInternal* record = UnknownAccess::record(object);
    if (!inTable(record) && exchangeHandedOut(record))
        ++record->refCount;
    return object;
}

int CComponentHelper::addRef(IUnknown* object) { return object ? object->addRef() : 0; }

int CComponentHelper::release(IUnknown* object) {
    if (!object)
        return 0;
    ReleaseRoute route = s_releaseRoute.load(std::memory_order_acquire);
    int count = 0;
    if (route && route(object, &count))
        return count;
    return object->release();
}

} // namespace Detail

} // namespace Component
} // namespace Olvex

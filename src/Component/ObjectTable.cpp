// Object tables.
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Mutex.h"

#include "Component/UnknownInternal.h"

#include <algorithm>
#include <vector>

namespace Olvex {
namespace Component {
namespace Detail {

struct ObjectTableInternal {
    Sorvo::CMutex mutex;
    std::vector<IUnknown*> objects;
};

CObjectTable::CObjectTable() : m_internal(new ObjectTableInternal) {}

CObjectTable::~CObjectTable() { delete m_internal; }

void CObjectTable::lock() { m_internal->mutex.enter(); }

void CObjectTable::unlock() { m_internal->mutex.leave(); }

IUnknown* CObjectTable::find(const key_base& key) const {
    for (IUnknown* object : m_internal->objects) {
        if (key.match(object)) {
            makeInstanceForTable(object);
            return object;
        }
    }
    return nullptr;
}

void CObjectTable::insert(IUnknown* object) {
    setObjectTable(object, this);
    makeInstanceForTable(object);
    m_internal->objects.push_back(object);
}

void CObjectTable::erase(IUnknown* object) {
    std::vector<IUnknown*>& objects = m_internal->objects;
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

size_t CObjectTable::count() const { return m_internal->objects.size(); }

IUnknown* CObjectTable::get(size_t index) const {
    ZAROROVE_ASSERT(index < m_internal->objects.size(), "Src/Component/SingletonFactory", 96);
    return m_internal->objects[index];
}

} // namespace Detail
} // namespace Component
} // namespace Olvex

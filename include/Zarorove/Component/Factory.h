// The factory registry: factories keyed by interface id and class id.
//
// A factory derives from IFactoryUnknown, names its class through classId()
// and registers itself under an interface id. The registry borrows factories:
// it never deletes one, and a factory is unregistered before it is destroyed.
// Interface ids and class ids, once used, stay listed (an unregistered
// factory leaves its class id behind with no factory). ClassIDList is a
// snapshot of the class ids under one interface id, in byte order.
//
// The first registerFactory also registers the messages of the component
// error codes (Zarorove/Component/Error.h).
#ifndef ZAROROVE_COMPONENT_FACTORY_H
#define ZAROROVE_COMPONENT_FACTORY_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/FlexString.h"

#include <cstddef>

namespace Olvex {
namespace Component {

/// The base of every factory.
class ZAROROVE_API IFactoryUnknown {
public:
    IFactoryUnknown() {}
    /// Copies nothing: a copy is not registered anywhere.
    IFactoryUnknown(const IFactoryUnknown&) {}
    IFactoryUnknown& operator=(const IFactoryUnknown&) { return *this; }
    virtual ~IFactoryUnknown();

    /// The factory's class id (not null), valid and unchanged while the
    /// factory is registered. Called with the registry's lock held.
    virtual const char* classId() const = 0;

    /// Registers this factory under `iid` (not null) and its class id,
    /// replacing a factory stored there; true.
    bool registerFactory(const char* iid);

    /// Clears the factory stored under `iid` (not null) and this factory's
    /// class id, whichever factory it is; true.
    bool unregisterFactory(const char* iid);
};

struct ClassIDListInternal;

/// The class ids registered under one interface id when the list was made.
/// Not copyable.
class ZAROROVE_API ClassIDList {
public:
    explicit ClassIDList(const char* iid);
    ~ClassIDList();

    /// The number of class ids.
    size_t count() const;

    /// A copy of the class id at `index` (0 <= index < count()).
    Sorvo::String operator[](int index) const;

private:
    ClassIDList(const ClassIDList&) = delete;
    ClassIDList& operator=(const ClassIDList&) = delete;

    ClassIDListInternal* m_internal;
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_FACTORY_H

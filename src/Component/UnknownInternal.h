// The private record behind IUnknown and the library's internal reference
// functions, used by object tables, the component registry and the client
// facilities.
#ifndef ZAROROVE_SRC_COMPONENT_UNKNOWNINTERNAL_H
#define ZAROROVE_SRC_COMPONENT_UNKNOWNINTERNAL_H

#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Sorvo/AtomicCount.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Olvex {
namespace Component {

/// How an object came to be, and so how its end must go.
struct UnknownInternal {
    /// References held, the creation reference included.
    Sorvo::CAtomicCount refCount{1};
    /// 1 once a reference was handed out or added; only exchanged, never
    /// cleared.
    std::atomic<int32_t> handedOut{0};
    /// A shared instance listed by getComponentInstance.
    std::atomic<bool> isInstance{false};
    /// The component name under which the registry made the object; not
    /// empty routes its end through the registry. Written under the
    /// registry's lock while the registry holds a reference; read only by the
    /// release that takes the count to zero.
    std::string name;
    /// The object table that holds the object, or null.
    std::atomic<Detail::CObjectTable*> objectTable{nullptr};
};

/// Access to an object's private record.
struct UnknownAccess {
    static UnknownInternal* record(IUnknown* object) { return object->m_internal; }
};

/// Drops one reference without ever ending the object; the new count.
/// `object` must not be null.
int decreaseRefCount(IUnknown* object);

/// A snapshot of the count (no lock).
int getRefCount(IUnknown* object);

/// Records the table that holds `object` (not null).
void setObjectTable(IUnknown* object, Detail::CObjectTable* table);

/// The table's hand-out: the first passes the creation reference on, every
/// later one adds a reference. `object` must not be null.
void makeInstanceForTable(IUnknown* object);

/// Extension point for the client list. When a route is installed,
/// CComponentHelper::release offers every object to it first; a route that
/// takes the object (a listed client) returns true and stores the new count
/// in *count, otherwise the object's own release() runs. Installed once,
/// before other threads release objects (e.g. from a static constructor).
typedef bool (*ReleaseRoute)(IUnknown* object, int* count);
void setReleaseRoute(ReleaseRoute route);

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_UNKNOWNINTERNAL_H

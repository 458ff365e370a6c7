// The component registry's internal side: its lock, the end of a named
// object, module lookup, and a seam for tests.
#ifndef ZAROROVE_SRC_COMPONENT_COMPONENTREGISTRYINTERNAL_H
#define ZAROROVE_SRC_COMPONENT_COMPONENTREGISTRYINTERNAL_H

#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Sorvo/Mutex.h"

namespace Olvex {
namespace Component {

/// The registry's lock (admits its owner again). Comes after an object
/// table's lock in the lock order.
Sorvo::CMutex& componentMutex();

/// The registry's part of the end of a named object whose count reached
/// zero: a shared instance is taken off its component's list. Always true.
bool destroyComponent(IUnknown* object, const char* name, bool isInstance);

/// The creator exported by the module of component `name`, or null; a
/// creator registered for `name` while the module loaded (by the module's own
/// static constructor, for one) takes its place. Called with componentMutex()
/// held by the calling thread (once or more): it leaves every level of the
/// lock while it loads the module and looks the creator up, and takes them
/// back.
ComponentCreator getDynamicCreator(const char* name);

/// Test seam: modules are looked for in `directory` only ("" or null: by the
/// dynamic loader's search, the default).
void setModuleDirectory(const char* directory);

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_COMPONENTREGISTRYINTERNAL_H

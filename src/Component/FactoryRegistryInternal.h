// The factory registry's internal side, for the lookup of a component factory
// by interface id and class id.
#ifndef ZAROROVE_SRC_COMPONENT_FACTORYREGISTRYINTERNAL_H
#define ZAROROVE_SRC_COMPONENT_FACTORYREGISTRYINTERNAL_H

#include "Zarorove/Component/Factory.h"
#include "Zarorove/Sorvo/Mutex.h"

namespace Olvex {
namespace Component {

/// The registry's recursive lock; taken before the client list's lock, never
/// after it.
Sorvo::CRecursiveMutex& factoryMutex();

/// Looks the pair (iid, classId) up; call with factoryMutex() held. Returns 0
/// when the pair is listed (*factory is then the stored factory, null when it
/// was unregistered), errorInterfaceNotFound when the interface id has no
/// entry, errorClassNotFound when the class id has none under it. Sets no
/// error code itself.
int findFactory(const char* iid, const char* classId, IFactoryUnknown** factory);

/// Registers the messages of the component error codes, once per process.
void registerComponentErrorMessages();

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_FACTORYREGISTRYINTERNAL_H

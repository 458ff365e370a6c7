// The component registry: component names mapped to creator functions.
//
// createComponentObject makes a new object on every call; getComponentInstance
// shares one object per component name and server description (keyed by its
// text1, number1, userName, text2 and flag1; a null description is a key of
// its own). The caller holds one reference to what either returns and gives
// it back with release().
//
// Component modules: when no creator is registered for a name, the registry
// loads the module of that name and looks up its creator there. On this
// platform the module of component "Name" is the shared object "libName.so",
// found by the dynamic loader's search, and its creator is the C function
// "createNameObject" (the function name is cut to 31 characters):
//
//   extern "C" __attribute__((visibility("default")))
//   Olvex::Component::IUnknown* createNameObject(const Olvex::Component::ServerInfo* info);
//
// Names longer than 27 characters, and names that contain '/' or "..", load
// no module. A module once loaded stays loaded.
//
// A module may instead register its creator from a static constructor, on
// whatever thread loads it: the registry loads modules without holding its
// own lock, and a creator registered for the name while its module loads is
// the one that the creation uses.
#ifndef ZAROROVE_COMPONENT_COMPONENTREGISTRY_H
#define ZAROROVE_COMPONENT_COMPONENTREGISTRY_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/ServerInfo.h"
#include "Zarorove/Component/Unknown.h"

namespace Olvex {
namespace Component {

/// A creator: makes an object for `info` (may be null) with one reference for
/// its caller, or returns null.
typedef IUnknown* (*ComponentCreator)(const ServerInfo* info);

/// Registers or replaces the creator of `name` (not null); always true. A
/// name that already has an entry logs a warning and takes the new creator.
ZAROROVE_API bool registerComponent(const char* name, ComponentCreator creator);

/// A new object of component `name` (not null) for `info`, or null when no
/// creator is registered or loadable or the creator made nothing.
ZAROROVE_API IUnknown* createComponentObject(const char* name, const ServerInfo* info);

/// The shared instance of component `name` (not null) for `info`, made when
/// there is none; null when none can be made.
ZAROROVE_API IUnknown* getComponentInstance(const char* name, const ServerInfo* info);

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_COMPONENTREGISTRY_H

// Platform layer: loadable modules (shared objects).
#ifndef ZAROROVE_PLATFORM_MODULE_H
#define ZAROROVE_PLATFORM_MODULE_H

#include <string>

namespace Olvex {
namespace Platform {

/// An opaque handle of a loaded module; null is no module.
typedef void* ModuleHandle;

/// The file name of the module `baseName` on this platform: "lib<base>.so".
std::string moduleFileName(const std::string& baseName);

/// Loads the module at `path` with all its symbols bound now and kept local to
/// it (RTLD_NOW | RTLD_LOCAL). A path without '/' is searched by the dynamic
/// loader. Null when it cannot be loaded. Modules are never unloaded.
ModuleHandle loadModule(const char* path);

/// The address of the exported symbol `name` of `module`, or null.
void* findModuleSymbol(ModuleHandle module, const char* name);

} // namespace Platform
} // namespace Olvex

#endif

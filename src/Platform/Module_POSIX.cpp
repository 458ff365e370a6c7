#include "Platform/Module.h"

#include <dlfcn.h>

namespace Olvex {
namespace Platform {

std::string moduleFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }

ModuleHandle loadModule(const char* path) {
    // Never closed: objects and creators of a module may live as long as the
    // process.
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* findModuleSymbol(ModuleHandle module, const char* name) {
    if (!module)
        return nullptr;
    return ::dlsym(module, name);
}

} // namespace Platform
} // namespace Olvex

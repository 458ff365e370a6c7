// The component registry: creators by component name, shared instances, and
// component modules.
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Mutex.h"

#include "Component/ComponentRegistryInternal.h"
#include "Component/UnknownInternal.h"
#include "Platform/Module.h"
#include "Sorvo/UnlockedScope.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/OldUnknown";

// A shared instance and its key (set only when made for a description).
struct ComponentInstance {
    IUnknown* object = nullptr; // not counted by the record
    bool hasServerInfo = false;
    std::string text1;
    int32_t number1 = 0;
    std::string userName;
    std::string text2;
    int32_t flag1 = 0;
};

struct ComponentInfo {
    ComponentCreator creator = nullptr;
    std::list<ComponentInstance> instances; // in creation order
    Platform::ModuleHandle module = nullptr; // never unloaded
};

typedef std::map<std::string, ComponentInfo> ComponentMap;

struct ComponentRegistry {
    Sorvo::CMutex mutex;
    ComponentMap map;
    std::string moduleDirectory; // test seam; empty: the loader's search
};

// Made at load (or by an earlier user) and kept for the life of the process:
// objects may still be released while the exit handlers run.
ComponentRegistry& registry() {
    static ComponentRegistry* const r = new ComponentRegistry;
    return *r;
}

[[maybe_unused]] ComponentRegistry& s_registryAtLoad = registry();

const char* orEmpty(const char* text) { return text ? text : ""; }

bool sameKey(const ComponentInstance& record, const ServerInfo* info) {
    if (!info)
        return !record.hasServerInfo;
    return record.hasServerInfo && record.text1 == orEmpty(info->text1) && record.userName == orEmpty(info->userName) &&
           record.text2 == orEmpty(info->text2) && record.number1 == info->number1 &&
           record.flag1 == static_cast<int32_t>(info->flag1);
}

// The longest component name whose module file name is formed whole: the
// 31 characters that a file name may have, less a four-character extension.
const size_t kMaxModuleNameLength = 27;

// The file of the module of `name`, or false when `name` names no module
// file: a name that does not fit whole (a cut name would name another
// module), or one that could reach outside the search directories.
bool moduleFileFor(const char* name, const std::string& directory, std::string& path) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxModuleNameLength)
        return false;
    if (std::strchr(name, '/') || std::strstr(name, ".."))
        return false;
    path = Platform::moduleFileName(name);
    if (!directory.empty())
        path = directory + "/" + path;
    return true;
}

// Steps shared by creation and sharing: the creator of the entry (looked up
// in the component's module when none is registered), called outside the
// lock. Entered and left with the lock held by this thread; the lock is left
// whole (every level: a log printer that creates a component while the
// registry logs under its lock holds it twice) while the module is loaded
// and while the creator runs. `entry` stays valid meanwhile: entries are
// never removed.
IUnknown* createLocked(ComponentInfo& entry, const char* name, const ServerInfo* info) {
    ComponentCreator creator = entry.creator;
    if (!creator)
        creator = getDynamicCreator(name);
    if (!creator)
        return nullptr;
    Sorvo::UnlockedScope<Sorvo::CMutex> unlocked(registry().mutex);
    return creator(info);
}

} // namespace

Sorvo::CMutex& componentMutex() { return registry().mutex; }

void setModuleDirectory(const char* directory) {
    Sorvo::CGuard guard(registry().mutex);
    registry().moduleDirectory = orEmpty(directory);
}

bool registerComponent(const char* name, ComponentCreator creator) {
    ZAROROVE_ASSERT(name, kSource, 380);
    ComponentRegistry& r = registry();
    bool replaced;
    {
        Sorvo::CGuard guard(r.mutex);
        ComponentMap::iterator it = r.map.find(name);
        replaced = it != r.map.end();
        if (replaced)
            it->second.creator = creator;
        else
            r.map[name].creator = creator;
    }
    // Logged with the lock left: a log printer or hook may use the registry
    // from another thread and wait for it (or take another library lock that
    // a thread holds while it waits for this one).
    if (replaced)
        Sorvo::logWarn("registerComponentCreator creator for '%s' already exist!\n", name);
    return true;
}

IUnknown* createComponentObject(const char* name, const ServerInfo* info) {
    ZAROROVE_ASSERT(name, kSource, 395);
    ComponentRegistry& r = registry();
    Sorvo::CGuard guard(r.mutex);
    ComponentInfo& entry = r.map[name]; // entries are never removed
    IUnknown* object = createLocked(entry, name, info);
    if (object)
        UnknownAccess::record(object)->name = name;
    return object;
}

IUnknown* getComponentInstance(const char* name, const ServerInfo* info) {
    ZAROROVE_ASSERT(name, kSource, 420);
    ComponentRegistry& r = registry();
    Sorvo::CGuard guard(r.mutex);
    ComponentMap::iterator it = r.map.find(name);
    if (it != r.map.end()) {
        for (ComponentInstance& record : it->second.instances) {
            if (sameKey(record, info)) {
                // Under the lock: the release that takes an instance to zero
                // takes it off this list under the same lock. The pointer is
                // read first: an addRef of the component's own may come back
                // into the registry, which then leaves its lock for a while.
                IUnknown* object = record.object;
                object->addRef();
                return object;
            }
        }
    }
    ComponentInfo& entry = r.map[name];
    IUnknown* object = createLocked(entry, name, info);
    if (!object)
        return nullptr;
    ComponentInstance record;
    record.object = object;
    if (info) {
        record.hasServerInfo = true;
        record.text1 = orEmpty(info->text1);
        record.number1 = info->number1;
        record.userName = orEmpty(info->userName);
        record.text2 = orEmpty(info->text2);
        record.flag1 = info->flag1;
    }
    entry.instances.push_back(record);
    UnknownInternal* unknown = UnknownAccess::record(object);
    unknown->isInstance.store(true, std::memory_order_release);
    unknown->name = name;
    return object;
}

ComponentCreator getDynamicCreator(const char* name) {
    ZAROROVE_ASSERT(name, kSource, 330);
    ComponentRegistry& r = registry();
    // Entered with the lock held by this thread, once or more.
    Platform::ModuleHandle module = r.map[name].module;
    std::string path;
    if (!module && !moduleFileFor(name, r.moduleDirectory, path))
        return nullptr;
    // The function name is cut to 31 characters: a module of a long name
    // exports its creator under the cut name.
    char function[32];
    std::memset(function, 0, sizeof function);
    std::snprintf(function, sizeof function, "create%sObject", name);

    // The loader runs a module's static constructors under a lock of its own,
    // and such a constructor may register its creator, on any thread that
    // loads a module. Loading and lookup therefore run without the registry's
    // lock, every level of it: held over them, a thread loading a module here
    // and a thread whose module registers from its constructor would each
    // wait for the other's lock for good.
    void* symbol;
    {
        Sorvo::UnlockedScope<Sorvo::CMutex> unlocked(r.mutex);
        if (!module)
            module = Platform::loadModule(path.c_str());
        symbol = module ? Platform::findModuleSymbol(module, function) : nullptr;
    }

    // Other threads may have loaded the same module or registered a creator
    // meanwhile. The loader gives one handle per file, so the first handle
    // stored stays; a creator registered while the lock was left (by the
    // module's own constructor, for one) is the creator of the name from now
    // on, and is used already for this creation.
    ComponentInfo& entry = r.map[name];
    if (module && !entry.module)
        entry.module = module;
    if (!module)
        return nullptr; // tried again by the next call
    if (entry.creator)
        return entry.creator;
    if (!symbol) {
        // Logged with every level of the lock left, as registerComponent
        // logs; `entry` stays valid meanwhile (entries are never removed).
        Sorvo::UnlockedScope<Sorvo::CMutex> unlocked(r.mutex);
        Sorvo::logError("getDynamicCreator get proc '%s' failed!\n", function);
    }
    return reinterpret_cast<ComponentCreator>(symbol);
}

bool destroyComponent(IUnknown* object, const char* name, bool isInstance) {
    if (!isInstance)
        return true;
    ComponentRegistry& r = registry();
    Sorvo::CGuard guard(r.mutex);
    ComponentMap& s_componentMap = r.map;
    ComponentMap::iterator pi = s_componentMap.find(name);
    ZAROROVE_ASSERT(pi != s_componentMap.end(), kSource, 460);
    std::list<ComponentInstance>& instances = (*pi).second.instances;
    std::list<ComponentInstance>::iterator pj = instances.begin();
    while (pj != instances.end() && pj->object != object)
        ++pj;
    ZAROROVE_ASSERT(pj != (*pi).second.instances.end(), kSource, 473);
    instances.remove_if([object](const ComponentInstance& record) { return record.object == object; });
    return true;
}

} // namespace Component
} // namespace Olvex

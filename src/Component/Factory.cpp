// The factory registry, class-id lists and the messages of the component
// error codes.
#include "Zarorove/Component/Factory.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Mutex.h"

#include "Component/FactoryRegistryInternal.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/ComponentFactory";

typedef std::map<std::string, IFactoryUnknown*> ClassMap;
typedef std::map<std::string, ClassMap> FactoryMap;

struct FactoryRegistry {
    Sorvo::CRecursiveMutex mutex;
    FactoryMap map;
};

// Made at load (or by an earlier user) and kept for the life of the process,
// so that factories may still unregister while the exit handlers run.
FactoryRegistry& registry() {
    static FactoryRegistry* const r = new FactoryRegistry;
    return *r;
}

[[maybe_unused]] FactoryRegistry& s_factoryRegistryAtLoad = registry();

void store(IFactoryUnknown* self, const char* iid, IFactoryUnknown* factory) {
    ZAROROVE_ASSERT(iid, kSource, 210);
    FactoryRegistry& r = registry();
    Sorvo::CRecursiveGuard guard(r.mutex);
    const char* classId = self->classId(); // a virtual call under the lock
    ZAROROVE_ASSERT(classId, kSource, 214);
    r.map[iid][classId] = factory;
}

struct ComponentMessage {
    int code;
    const char* text;
};

const ComponentMessage kMessages[] = {
    {errorInterfaceNotFound, "Component error: interface not found!"},
    {errorClassNotFound, "Component error: class not found!"},
    {errorClientNotFound, "Component error: client not found!"},
    {errorClientNotExist, "Component error: client not exist!"},
    {errorNotLoginYet, "Component error: not login yet!"},
    {errorTryingLogin, "Component error: tring login!"},
    {errorUserNameNotValid, "Component error: user's name not valid!"},
    {errorPasswordNotValid, "Component error: password not valid!"},
    {errorPeerBlocked, "Component error: peer has been blocked!"},
    {errorPeerInBlacklist, "Component error: peer in blacklist!"},
    {errorUserNameUsed, "Component error: user's name has been used!"},
    {errorTooManyConnections, "Component error: too many connections!"},
    {errorNoAuthority, "Component error: no authority!"},
    {errorCreatingObjectFailed, "Component error: creating object failed!"},
    {errorGettingInstanceFailed, "Component error: getting instance failed!"},
    {errorLoginChallenge, "Component error: login challenge!"},
};
static_assert(sizeof kMessages / sizeof kMessages[0] == 16, "sixteen component messages");

std::once_flag s_messagesOnce;

} // namespace

Sorvo::CRecursiveMutex& factoryMutex() { return registry().mutex; }

int findFactory(const char* iid, const char* classId, IFactoryUnknown** factory) {
    FactoryRegistry& r = registry();
    *factory = nullptr;
    FactoryMap::const_iterator i = r.map.find(iid);
    if (i == r.map.end())
        return errorInterfaceNotFound;
    ClassMap::const_iterator c = i->second.find(classId);
    if (c == i->second.end())
        return errorClassNotFound;
    *factory = c->second;
    return 0;
}

void registerComponentErrorMessages() {
    // Once per process; a thread that comes here while another registers
    // waits until every message is stored.
    std::call_once(s_messagesOnce, [] {
        for (const ComponentMessage& message : kMessages)
            Sorvo::setErrMsg(message.code, message.text);
    });
}

IFactoryUnknown::~IFactoryUnknown() {}

bool IFactoryUnknown::registerFactory(const char* iid) {
    registerComponentErrorMessages();
    store(this, iid, this);
    return true;
}

bool IFactoryUnknown::unregisterFactory(const char* iid) {
    store(this, iid, nullptr);
    return true;
}

struct ClassIDListInternal {
    std::vector<Sorvo::String> ids;
};

ClassIDList::ClassIDList(const char* iid) : m_internal(new ClassIDListInternal) {
    ZAROROVE_ASSERT(iid, kSource, 280);
    std::vector<Sorvo::String>& ids = m_internal->ids;
    ids.clear();
    ids.reserve(8);
    FactoryRegistry& r = registry();
    Sorvo::CRecursiveGuard guard(r.mutex);
    FactoryMap::const_iterator i = r.map.find(iid);
    if (i != r.map.end()) {
        ids.reserve(i->second.size());
        for (const ClassMap::value_type& entry : i->second)
            ids.push_back(Sorvo::String(entry.first.data(), entry.first.size()));
    }
}

ClassIDList::~ClassIDList() { delete m_internal; }

size_t ClassIDList::count() const { return m_internal->ids.size(); }

Sorvo::String ClassIDList::operator[](int index) const {
    ZAROROVE_ASSERT((size_t)index < m_internal->ids.size(), kSource, 309);
    return m_internal->ids[static_cast<size_t>(index)];
}

} // namespace Component
} // namespace Olvex

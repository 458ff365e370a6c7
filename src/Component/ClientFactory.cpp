// The client list with its idle sweep, the client factory wraps, and the
// client branch of CComponentHelper::release.
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/ClientFactoryInternal.h"
#include "Component/ClientInternal.h"
#include "Component/UnknownInternal.h"
#include "Sorvo/Singleton.h"

#include "Platform/Thread.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/ClientFactory";

typedef Sorvo::LazySingleton<CClientInstanceList, Sorvo::SingletonExit::keepObject> ListSingleton;

// At unload: the sweep stops before the timer manager goes. The list itself
// stays, so that threads still running while the exit handlers run may still
// release their clients through it.
void stopSweepAtExit() {
    if (CClientInstanceList* list = ListSingleton::instance(kSource, "Olvex::Component::CClientInstanceList::instance", 395))
        list->stopSweep();
}

// Ends a client whose last reference just went: log-out, then destroy, with
// no lock held.
void endClient(IClient* client) {
    client->logout();
    client->destroy();
}

// The wraps, one per registered client factory, kept for the life of the
// process (like the wraps themselves).
struct WrapRegistry {
    Sorvo::CMutex mutex;
    std::map<IFactoryUnknown*, IClientFactoryWrap*> map;
};

WrapRegistry& wraps() {
    static WrapRegistry* const r = new WrapRegistry;
    return *r;
}
[[maybe_unused]] WrapRegistry& s_wrapsAtLoad = wraps();

// The client branch of CComponentHelper::release: every client goes through
// the client list.
bool releaseRoute(IUnknown* object, int* count) {
    IClient* client = dynamic_cast<IClient*>(object);
    if (!client)
        return false;
    *count = ClientFactory::releaseClientObject(client);
    return true;
}
[[maybe_unused]] const bool s_routeInstalled = (setReleaseRoute(&releaseRoute), true);

} // namespace

// ---- the list ------------------------------------------------------------------

CClientInstanceList* CClientInstanceList::instance() {
    return ListSingleton::instance(kSource, "Olvex::Component::CClientInstanceList::instance", 395);
}

CClientInstanceList::CClientInstanceList() : m_timer("ClientCheck") {}

void CClientInstanceList::onPublished() {
    // Once the list is published, outside its creation lock: the start may
    // make the timer manager, whose set-up may log, and a log printer that
    // asks for a client then finds the list. The timer manager's exit
    // handler is registered by then, so the sweep's stop below runs first.
    startSweep();
    std::atexit(&stopSweepAtExit);
}

void CClientInstanceList::startSweep() {
    // With delay 0 the first sweep is handed to a timer worker at once.
    m_timer.start(Sorvo::TFunction1<void, unsigned long>(&CClientInstanceList::removeIdleClientInstance, this), 0,
                  60, 0, 60000);
}

CClientInstanceList::~CClientInstanceList() {
    // (The list is kept at exit, so this does not run today.) It waits for a
    // sweep that still runs: a cancellation must not leave it.
    Platform::DeferCancellation deferred;
    stopSweep();
}

void CClientInstanceList::stopSweep() { m_timer.stopAndWait(); }

IClient* CClientInstanceList::getClientInstance(const ClassID& clsid, const ServerInfo& info) {
    Sorvo::CRecursiveGuard guard(m_mutex);
    for (IClient* client : m_clients) {
        if (clientIsSameAs(client, clsid, info)) {
            Detail::CComponentHelper::makeComponentInstance(client);
            return client;
        }
    }
    return nullptr;
}

IClient* CClientInstanceList::getClientInstance(const ClassID& clsid, int userId) {
    Sorvo::CRecursiveGuard guard(m_mutex);
    IClient* client = findClientInstance(clsid, userId);
    if (client)
        Detail::CComponentHelper::makeComponentInstance(client);
    return client;
}

IClient* CClientInstanceList::findClientInstance(const ClassID& clsid, int userId) {
    Sorvo::CRecursiveGuard guard(m_mutex);
    for (IClient* client : m_clients)
        if (clientIsSameAs(client, clsid, userId))
            return client;
    return nullptr;
}

void CClientInstanceList::addClientInstance(IClient* client) {
    if (!client)
        return;
    Sorvo::CRecursiveGuard guard(m_mutex);
    m_clients.push_back(client);
}

int CClientInstanceList::releaseClientInstance(IClient* client) {
    ZAROROVE_ASSERT(client != NULL, kSource, 130);
    int count;
    {
        Sorvo::CRecursiveGuard guard(m_mutex);
        count = decreaseRefCount(client);
        if (count == 0) {
            for (std::list<IClient*>::iterator i = m_clients.begin(); i != m_clients.end(); ++i) {
                if (*i == client) {
                    m_clients.erase(i);
                    break;
                }
            }
        }
    }
    if (count == 0)
        endClient(client);
    return count;
}

void CClientInstanceList::removeIdleClientInstance(unsigned long) {
    std::vector<IClient*> idleClientList;
    {
        Sorvo::CRecursiveGuard guard(m_mutex);
        // Only clients that nobody uses: one whose creation reference was
        // handed to a user (usingFlag set) is held by that user even at a
        // count of 1, and ends at that user's last release.
        for (std::list<IClient*>::iterator i = m_clients.begin(); i != m_clients.end();) {
            if (clientIsIdle(*i) && getRefCount(*i) <= 1 && !clientIsInUse(*i)) {
                idleClientList.push_back(*i);
                i = m_clients.erase(i);
            } else {
                ++i;
            }
        }
    }
    for (IClient* client : idleClientList) {
        ZAROROVE_ASSERT(client != NULL, kSource, 187);
        if (decreaseRefCount(client) == 0)
            endClient(client);
    }
}

int CClientInstanceList::size() {
    Sorvo::CRecursiveGuard guard(m_mutex);
    return static_cast<int>(m_clients.size());
}

bool CClientInstanceList::contains(IClient* client) {
    Sorvo::CRecursiveGuard guard(m_mutex);
    for (IClient* c : m_clients)
        if (c == client)
            return true;
    return false;
}

// ---- the wraps -----------------------------------------------------------------

IClientFactoryWrap::IClientFactoryWrap(IFactoryUnknown* factory)
    : m_original(dynamic_cast<IClient::IFactory*>(factory)) {
    ZAROROVE_ASSERT(m_original != NULL, kSource, 242);
}

IClientFactoryWrap::~IClientFactoryWrap() {}

const char* IClientFactoryWrap::classId() const { return m_original->classId(); }

IClient* IClientFactoryWrap::create(const ServerInfo& info) {
    IClient* c = m_original->create(info);
    if (!c)
        return nullptr;
    clientCreateInternal(c, ClassID(m_original->classId()), info, true);
    Detail::CComponentHelper::makeComponentObject(c);
    clientGetAndMarkUsing(c);
    if (CClientInstanceList* list = CClientInstanceList::instance())
        list->addClientInstance(c);
    Detail::CComponentHelper::setAsCurrentUser(c);
    return c;
}

IClient* IClientFactoryWrap::createClient(const ServerInfo& info) {
    IClient* c = m_original->create(info);
    if (!c)
        return nullptr;
    clientCreateInternal(c, ClassID(m_original->classId()), info, false);
    Detail::CComponentHelper::makeComponentObject(c);
    Detail::CComponentHelper::addRef(c);
    if (CClientInstanceList* list = CClientInstanceList::instance())
        list->addClientInstance(c);
    Detail::CComponentHelper::setAsCurrentUser(c);
    return c;
}

// ---- IClient::IFactory -----------------------------------------------------------

IClient::IFactory::~IFactory() {}

const char* IClient::IFactory::iid() { return "Client"; }

IClient* IClient::IFactory::instance(int userId) {
    CClientInstanceList* list = CClientInstanceList::instance();
    return list ? list->findClientInstance(ClassID(classId()), userId) : nullptr;
}

// ---- ClientFactory ---------------------------------------------------------------

namespace ClientFactory {

IClient* getClientObject(const ClassID& clsid, const ServerInfo& info) {
    CClientInstanceList* list = CClientInstanceList::instance();
    return list ? list->getClientInstance(clsid, info) : nullptr;
}

IClient* getClientObject(const ClassID& clsid, int userId) {
    CClientInstanceList* list = CClientInstanceList::instance();
    return list ? list->getClientInstance(clsid, userId) : nullptr;
}

IClient* createClientObject(const ClassID& clsid, const ServerInfo& info) {
    const char* name = clsid.name ? clsid.name : "";
    const char* dot = std::strchr(name, '.');
    const std::string clientClassId = dot ? std::string(name, static_cast<size_t>(dot - name)) : std::string(name);
    IClient* c0 = nullptr;
    IFactoryUnknown* f =
        Detail::CComponentHelper::getComponentFactory("Client", ClassID(clientClassId.c_str()), ServerInfo::none, c0);
    IClientFactoryWrap* wrap = dynamic_cast<IClientFactoryWrap*>(f);
    if (!wrap) {
        Sorvo::setLastError(errorClientNotFound);
        return nullptr;
    }
    IClient* c = wrap->createClient(info);
    if (!c) {
        Sorvo::setLastError(errorClientNotExist);
        return nullptr;
    }
    return c;
}

void markClientUsed(IClient* client) {
    if (client && clientGetAndMarkUsing(client) == 0)
        Detail::CComponentHelper::release(client);
}

int releaseClientObject(IClient* client) {
    ZAROROVE_ASSERT(client != NULL, kSource, 319);
    if (CClientInstanceList* list = CClientInstanceList::instance())
        return list->releaseClientInstance(client);
    // No list was ever made (only during the library's unload): the client
    // cannot be listed; end it the same way.
    const int count = decreaseRefCount(client);
    if (count == 0)
        endClient(client);
    return count;
}

IClientFactoryWrap* getClientFactoryWrap(IFactoryUnknown* factory) {
    WrapRegistry& r = wraps();
    Sorvo::CGuard guard(r.mutex);
    IClientFactoryWrap*& wrap = r.map[factory];
    if (!wrap)
        wrap = new IClientFactoryWrap(factory);
    return wrap;
}

} // namespace ClientFactory

} // namespace Component
} // namespace Olvex

// CComponentHelper::getComponentFactory: the factory registered for an
// interface id and a class id, with a logged-in client for the server that
// the caller names.
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Component/ClientFactoryInternal.h"
#include "Component/ClientInternal.h"
#include "Component/FactoryRegistryInternal.h"

#include <cstring>

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/ComponentFactory";

int tid() { return Sorvo::CThread::getCurrentThreadID(); }

// Steps shared by both forms once the client (c, possibly null) is known:
// the lookup under the registry's lock. The references dropped on a failed
// lookup are dropped after the lock is left, so that a client's log-out and
// destroy never run under the registry's lock.
IFactoryUnknown* lookUp(const char* iid, const ClassID& clsid, bool clientInterface, IClient* c, IClient*& client) {
    IFactoryUnknown* result = nullptr;
    int error;
    {
        Sorvo::CRecursiveGuard guard(factoryMutex());
        IFactoryUnknown* f = nullptr;
        error = findFactory(iid, clsid.name, &f);
        if (error == 0) {
            if (c)
                Detail::CComponentHelper::setAsCurrentUser(c);
            client = c;
            if (clientInterface) {
                result = f ? ClientFactory::getClientFactoryWrap(f) : nullptr;
            } else {
                // The caller holds a reference of its own: this never drops
                // the client's last one.
                ClientFactory::markClientUsed(c);
                result = f;
            }
        }
    }
    if (error != 0) {
        Detail::CComponentHelper::release(c);
        Sorvo::setLastError(error);
        return nullptr;
    }
    return result;
}

} // namespace

namespace Detail {

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& clsid, const ServerInfo& info,
                                                       IClient*& client) {
    client = nullptr;
    ZAROROVE_ASSERT(iid != NULL, kSource, 44);
    ZAROROVE_ASSERT(clsid.name != NULL, kSource, 45);
    const bool clientInterface = std::strcmp(iid, "Client") == 0;
    IClient* c = nullptr;
    if (!clientInterface && &info != &ServerInfo::none) {
        c = ClientFactory::getClientObject(clsid, info);
        if (c) {
            // One reading of the state: another thread may be changing it.
            switch (clientGetState(c)) {
            case clientCreated:
                if (!clientLogin(c)) {
                    release(c);
                    Sorvo::logError("[%s:%d] tid:%d, iid=%s could not been got because log failed.\n", kSource, 67,
                                    tid(), iid);
                    return nullptr;
                }
                break;
            case clientLogined:
                if (clientUpdateBroken(c) && !clientLogin(c)) {
                    release(c);
                    Sorvo::logError("[%s:%d] tid:%d, iid=%s could not been got because re-log failed.\n", kSource,
                                    78, tid(), iid);
                    return nullptr;
                }
                break;
            case clientBroken:
                if (!clientLogin(c)) {
                    release(c);
                    Sorvo::logError("[%s:%d] tid:%d, iid=%s could not been got because log failed.\n", kSource, 89,
                                    tid(), iid);
                    return nullptr;
                }
                break;
            default:
                Sorvo::logError("[%s:%d] tid:%d, Sorvo.getComponentFactory(): client state is unknown!\n", kSource,
                                95, tid());
                release(c);
                return nullptr;
            }
        } else {
            c = ClientFactory::createClientObject(clsid, info);
            if (!c) {
                Sorvo::logError(
                    "[%s:%d] tid:%d, iid (%s) could not been got because clientInstance could not be created.\n",
                    kSource, 107, tid(), iid);
                return nullptr;
            }
            if (!clientLogin(c)) {
                release(c);
                Sorvo::logError("[%s:%d] tid:%d, iid=%s could not been generated because log failed.\n", kSource, 115,
                                tid(), iid);
                return nullptr;
            }
        }
    }
    return lookUp(iid, clsid, clientInterface, c, client);
}

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& clsid, int userId,
                                                       IClient*& client) {
    client = nullptr;
    ZAROROVE_ASSERT(iid != NULL, kSource, 135);
    ZAROROVE_ASSERT(clsid.name != NULL, kSource, 136);
    const bool clientInterface = std::strcmp(iid, "Client") == 0;
    IClient* c = nullptr;
    if (!clientInterface && userId != -1) {
        c = ClientFactory::getClientObject(clsid, userId);
        if (!c)
            return nullptr;
    }
    return lookUp(iid, clsid, clientInterface, c, client);
}

} // namespace Detail

} // namespace Component
} // namespace Olvex

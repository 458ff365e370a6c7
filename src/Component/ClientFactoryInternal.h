// The client list, the client factory wraps and the functions that join them
// to getComponentFactory and CComponentHelper::release. Internal.
//
// How a listed client is counted:
// - a client made by a wrap's createClient for a request starts with two
//   references, the requester's and its creation reference, which stands
//   for the list until the client's first use (markClientUsed drops it);
// - a client made by a wrap's create for a program starts with one, the
//   program's, and is marked in use and made by the user (never idle);
// - a found client gains one reference for the finder;
// - the last reference goes through releaseClientInstance, which unlists,
//   logs out and destroys the client; the idle sweep does the same with the
//   creation reference of an idle client that was never handed to a user
//   and that nobody else holds.
//
// Lock order: the factory registry's lock, then the list's lock or the
// wraps' lock; the library never takes the registry's lock while holding
// either of the other two.
#ifndef ZAROROVE_SRC_COMPONENT_CLIENTFACTORYINTERNAL_H
#define ZAROROVE_SRC_COMPONENT_CLIENTFACTORYINTERNAL_H

#include "Zarorove/Component/Client.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Timer.h"

#include <list>

namespace Olvex {
namespace Sorvo {
enum class SingletonExit;
template <class T, SingletonExit Exit>
class LazySingleton;
} // namespace Sorvo

namespace Component {

/// The process-wide list of live clients, with its "ClientCheck" sweep.
class CClientInstanceList {
public:
    /// The list, made (and its sweep started) on the first call. After the
    /// library's unload began it is still returned when it exists, with its
    /// sweep stopped; null when it was never made.
    static CClientInstanceList* instance();

    /// The first listed client with the same server description, with one
    /// more reference; null when none.
    IClient* getClientInstance(const ClassID& clsid, const ServerInfo& info);
    /// The first listed client of the whole class id whose getUserID reports
    /// `userId`, with one more reference; null when none.
    IClient* getClientInstance(const ClassID& clsid, int userId);
    /// As above, without a reference.
    IClient* findClientInstance(const ClassID& clsid, int userId);
    /// Lists `client` (null is ignored).
    void addClientInstance(IClient* client);
    /// Drops one reference; at zero unlists, logs out and destroys the
    /// client (the last two with no lock held). The new count.
    int releaseClientInstance(IClient* client);
    /// The sweep: ends every idle client that only its creation reference
    /// holds, one never handed to a user. The argument is not used.
    void removeIdleClientInstance(unsigned long);

    /// The number of listed clients, and whether `client` is listed (tests).
    int size();
    bool contains(IClient* client);

    /// Starts the sweep: every 60 ms on a timer worker, the first at once.
    void startSweep();
    /// Stops the sweep and waits for a running one (at unload; tests).
    void stopSweep();

private:
    template <class T, Sorvo::SingletonExit Exit>
    friend class Sorvo::LazySingleton;
    CClientInstanceList();
    ~CClientInstanceList();
    /// Starts the sweep once the list is published (called by the singleton).
    void onPublished();
    CClientInstanceList(const CClientInstanceList&) = delete;
    CClientInstanceList& operator=(const CClientInstanceList&) = delete;

    Sorvo::CRecursiveMutex m_mutex;
    std::list<IClient*> m_clients;
    Sorvo::CTimer m_timer;
};

/// The library's wrap of a registered client factory: one per factory, kept
/// for the life of the process.
class IClientFactoryWrap : public IClient::IFactory {
public:
    /// `factory` must be an IClient::IFactory.
    explicit IClientFactoryWrap(IFactoryUnknown* factory);
    ~IClientFactoryWrap() override;

    /// The wrapped factory's class id.
    const char* classId() const override;
    /// A client for a program: one reference (the caller's), marked in use
    /// and made by the user, listed, its user id made current.
    IClient* create(const ServerInfo& info) override;
    /// A client for a request: two references (the requester's and the
    /// creation reference), listed, its user id made current.
    IClient* createClient(const ServerInfo& info);

    IClient::IFactory* original() const { return m_original; }

private:
    IClient::IFactory* m_original;
};

namespace ClientFactory {

IClient* getClientObject(const ClassID& clsid, const ServerInfo& info);
IClient* getClientObject(const ClassID& clsid, int userId);
/// A new listed client for a request, with two references; null with
/// errorClientNotFound (no client factory for the class id's prefix) or
/// errorClientNotExist (the factory made none).
IClient* createClientObject(const ClassID& clsid, const ServerInfo& info);
/// At the client's first use, drops its creation reference.
void markClientUsed(IClient* client);
/// releaseClientInstance of the list.
int releaseClientObject(IClient* client);
/// The wrap of a registered client factory (not null), made on the first
/// request.
IClientFactoryWrap* getClientFactoryWrap(IFactoryUnknown* factory);

} // namespace ClientFactory

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_CLIENTFACTORYINTERNAL_H

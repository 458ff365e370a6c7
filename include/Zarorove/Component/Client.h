// Clients: components that stand for one log-in to one server.
//
// A program writes a client class deriving from IClient (it implements
// destroy, queryInterface, checkBroken, login, logout and getUserID, and may
// override the six operations whose default fails with errorNotImplemented)
// and a client factory deriving from IClient::IFactory, registered under the
// interface id IClient::IFactory::iid() ("Client") and a class id.
//
// Programs reach client factories only through the library:
// CComponentHelper::getComponentFactory("Client", classId, ...) gives the
// library's wrap of the registered factory, whose create() makes a client
// with the library's record attached (server description, log-in state and
// times, custom data, status procedures) and lists it in the process-wide
// client list. getComponentFactory with any other interface id and a server
// description or user id finds or makes a logged-in client for that server.
//
// Release clients only through CComponentHelper::release or a TComPtr: the
// client's own release() would end a listed client without unlisting it.
//
// Any thread may use a client. Status procedures, log-ins and log-outs run
// with no library lock held; getUserID runs while the client list's lock or
// the factory registry's lock is held, so it must not wait for other threads
// that use the component model, nor call getComponentFactory.
#ifndef ZAROROVE_COMPONENT_CLIENT_H
#define ZAROROVE_COMPONENT_CLIENT_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/Factory.h"
#include "Zarorove/Component/ServerInfo.h"
#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Time.h"

#include <cstdint>

namespace Olvex {
namespace Component {

struct ClientInternal;
struct ClientAccess;

/// A client of one server. Not copyable.
class ZAROROVE_API IClient : public IUnknown {
public:
    /// A status that a client reports to its status procedures. The library
    /// itself reports only statusAborted (from abort(), with the reason as
    /// the integer); other values are the client class's own.
    enum Status : int32_t { statusAborted = 2 };

    /// A status procedure: (custom data, class id, the client, status,
    /// integer going with the status).
    typedef Sorvo::TFunction5<void, void*, ClassID, TComPtr<IClient>, Status, int> StatusProc;

    class IFactory;

    /// No record yet: the library attaches one when a client factory wrap
    /// makes the client.
    IClient();
    /// Frees the record.
    ~IClient() override;

    /// True when the link to the server is broken.
    virtual bool checkBroken() = 0;
    /// Logs in to the server; true on success.
    virtual bool login() = 0;
    /// Logs out of the server.
    virtual bool logout() = 0;
    /// Writes the client's user id to *userId. The library ignores the result.
    virtual bool getUserID(int* userId) = 0;

    // Defaults: each sets the last error errorNotImplemented and returns false.
    virtual bool getCurrentTime(Sorvo::CTime& time);
    virtual bool setCurrentTime(const Sorvo::CTime& time, int tolerance);
    virtual bool loginAgain(const ServerInfo& info);
    virtual bool checkAuthorityString(const char* authority);
    virtual bool loginFirst();
    virtual bool getChallenge(ServerChallenge& challenge);

    /// Attaches `proc` at the first free of eight places; false when it is
    /// empty, the reuse wildcard, attached already, or eight are attached.
    virtual bool attachStatusProc(StatusProc proc);
    /// Detaches `proc` (the wildcard of a target detaches all its reuse
    /// values) without waiting for its running calls; false when it is empty
    /// or not attached.
    virtual bool detachStatusProc(StatusProc proc);

    /// Fills the nineteen fields of `info` (not its reserved area) from the
    /// client's copies: texts point into the client (never null; empty where
    /// the description had null) and stay valid while the client lives and
    /// the copy is unchanged. Warns when the user name is empty. True.
    bool getServerInfo(ServerInfo& info);
    /// Stores `name` (not null) as the user name, once; a second call warns
    /// and keeps the first name. True.
    bool saveUserName(const char* name);
    /// The time of the last successful log-in (all fields zero before the
    /// first one). True.
    bool getLoginTime(Sorvo::CTime& time);
    /// Reports statusAborted with `reason` to every status procedure on the
    /// calling thread, then logs out; logout's result. Holds a reference of
    /// its own meanwhile.
    bool abort(int reason);

    /// The program's pointer passed to every status procedure; null at first.
    void setCustomData(void* data);
    void* getCustomData();

    /// The calling thread's current user id; 0 when it never set one.
    static int getCurrentUserID();

private:
    IClient(const IClient&) = delete;
    IClient& operator=(const IClient&) = delete;

    friend struct ClientAccess;
    ClientInternal* m_internal;
};

/// The base of client factories; registered under iid().
class ZAROROVE_API IClient::IFactory : public IFactoryUnknown {
public:
    IFactory() {}
    /// Copies nothing.
    IFactory(const IFactory&) : IFactoryUnknown() {}
    IFactory& operator=(const IFactory&) { return *this; }
    ~IFactory() override;

    /// A new client object for the server description, with its creation
    /// reference (count 1) and without a record. Called with no library lock
    /// held; must return a new object every time.
    virtual IClient* create(const ServerInfo& info) = 0;

    /// The interface id of client factories: "Client".
    static const char* iid();

    /// The listed client of this factory's class id whose getUserID reports
    /// `userId`, without a reference (valid only while some holder keeps
    /// one); null when none.
    IClient* instance(int userId);
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_CLIENT_H

// The library's record of a client and the functions that read and change
// it, used by the client list and by getComponentFactory. Internal.
#ifndef ZAROROVE_SRC_COMPONENT_CLIENTINTERNAL_H
#define ZAROROVE_SRC_COMPONENT_CLIENTINTERNAL_H

#include "Zarorove/Component/Client.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Time.h"

#include "Component/ClientSignal.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Olvex {
namespace Component {

typedef TSignal5<void*, ClassID, TComPtr<IClient>, IClient::Status, int> ClientStatusSignal;

/// Log-in states of a client.
enum ClientState : int32_t { clientCreated = 0, clientLogined = 1, clientBroken = 2 };

/// Idle clients: created, not made by a program, and more than this many
/// milliseconds since their last log-in activity.
inline constexpr uint64_t clientIdleMs = 300000;

/// The record that the library attaches to a client made through a client
/// factory wrap; owned by the client.
struct ClientInternal {
    std::string classId;
    // Copies of the server description (a null text as the empty text).
    std::string text1;
    int32_t number1 = 0;
    /// Replaced by saveUserName, which may run on several threads at once
    /// while lookups compare it; guarded by userNameLock, as is
    /// userNameSaved.
    std::string userName;
    std::string text2, text3, text6, text7, text8;
    unsigned char flag1 = 0, flag2 = 0;
    int32_t number2 = 0;
    std::string text4, text5;
    unsigned char flag3 = 0;
    int32_t number3 = 0, number4 = 0;
    std::string text9, text10, text11;

    bool userNameSaved = false;
    Sorvo::CMutex userNameLock;
    /// Read by the idle sweep on a timer worker while another thread may log
    /// the client in: each of these is read and written whole.
    std::atomic<int32_t> state{clientCreated};
    /// Written by every successful log-in, which may run on several threads
    /// at once for a shared client; guarded by loginTimeLock.
    Sorvo::CTime loginTime;
    Sorvo::CMutex loginTimeLock;
    std::atomic<uint64_t> lastActiveMs{0};
    std::atomic<bool> userCreated{false};
    std::atomic<int32_t> usingFlag{0};
    void* customData = nullptr;
    ClientStatusSignal statusProcs{8};
};

/// Access to a client's record.
struct ClientAccess {
    static ClientInternal*& record(IClient* client) { return client->m_internal; }
};

/// Makes the record of `client` (not null, without a record yet).
void clientCreateInternal(IClient* client, const ClassID& clsid, const ServerInfo& info, bool userCreated);
/// A log-in attempt: renews the activity time, calls login(); on success the
/// log-in time is now and the state logged in.
bool clientLogin(IClient* client);
/// A broken-link test: renews the activity time, calls checkBroken(); true
/// (and the state broken) when the link is broken.
bool clientUpdateBroken(IClient* client);
/// The state, read once (a ClientState).
int32_t clientGetState(IClient* client);
bool clientIsCreated(IClient* client);
bool clientIsLogined(IClient* client);
bool clientIsBroken(IClient* client);
/// Created, not made by a program, more than clientIdleMs since the last
/// log-in activity.
bool clientIsIdle(IClient* client);
/// The class id begins with clsid's text before its first '.', and sixteen
/// fields of the server description are equal (a null text as empty).
bool clientIsSameAs(IClient* client, const ClassID& clsid, const ServerInfo& info);
/// The class id is the whole text of clsid and getUserID reports userId.
bool clientIsSameAs(IClient* client, const ClassID& clsid, int userId);
/// Marks the client in use; the previous mark (0 at the first use).
long clientGetAndMarkUsing(IClient* client);
/// Whether the client was ever handed to a user (made by a program, or its
/// creation reference taken over by a requester).
bool clientIsInUse(IClient* client);

/// The millisecond clock of the client records (tests may replace it; null
/// restores CTime::getCurrentMilliSecond). Returns the previous source.
typedef uint64_t (*ClientClockSource)();
ClientClockSource setClientClockSource(ClientClockSource source);
uint64_t clientClockNow();

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_CLIENTINTERNAL_H

// Clients: the record the library attaches to each client, the public
// operations of IClient and the calling thread's current user id.
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadSpecific.h"

#include "Component/ClientInternal.h"

#include <cstdint>
#include <cstring>

namespace Olvex {
namespace Component {

namespace {

const char* const kSource = "Src/Component/Client";
const char* const kRecordSource = "src/component/Client";

// The calling thread's current user id, a 32-bit int widened with its sign.
// Made when the library loads and kept for the life of the process, so that
// threads still running while the exit handlers run may read it.
Sorvo::CThreadSpecific& currentUserSlot() {
    static Sorvo::CThreadSpecific* const slot = new Sorvo::CThreadSpecific;
    return *slot;
}
[[maybe_unused]] Sorvo::CThreadSpecific& s_currentUserAtLoad = currentUserSlot();

std::atomic<ClientClockSource> s_clock{nullptr};

inline void requireNoRecord(IClient* client, const char* function, long line) {
    if (!(client != nullptr && ClientAccess::record(client) == nullptr))
        Sorvo::Detail::assertionFailed("client != NULL && client->m_internal == NULL", function, kRecordSource, line);
}

inline ClientInternal* requireRecord(IClient* client, const char* function, long line) {
    if (!(client != nullptr && ClientAccess::record(client) != nullptr))
        Sorvo::Detail::assertionFailed("client != NULL && client->m_internal != NULL", function, kRecordSource, line);
    return ClientAccess::record(client);
}

inline std::string copyText(const char* text) { return text ? std::string(text) : std::string(); }

inline bool sameText(const std::string& mine, const char* theirs) { return mine == (theirs ? theirs : ""); }

inline bool sameUserName(ClientInternal* r, const char* theirs) {
    Sorvo::CGuard guard(r->userNameLock);
    return sameText(r->userName, theirs);
}

} // namespace

ClientClockSource setClientClockSource(ClientClockSource source) { return s_clock.exchange(source); }

uint64_t clientClockNow() {
    ClientClockSource source = s_clock.load(std::memory_order_acquire);
    return source ? source() : Sorvo::CTime::getCurrentMilliSecond();
}

// ---- record functions --------------------------------------------------------

void clientCreateInternal(IClient* client, const ClassID& clsid, const ServerInfo& info, bool userCreated) {
    requireNoRecord(client, __PRETTY_FUNCTION__, 169);
    ClientInternal* r = new ClientInternal;
    r->classId = copyText(clsid.name);
    r->text1 = copyText(info.text1);
    r->number1 = info.number1;
    r->userName = copyText(info.userName);
    r->text2 = copyText(info.text2);
    r->text3 = copyText(info.text3);
    r->text6 = copyText(info.text6);
    r->text7 = copyText(info.text7);
    r->text8 = copyText(info.text8);
    r->flag1 = info.flag1;
    r->flag2 = info.flag2;
    r->number2 = info.number2;
    r->text4 = copyText(info.text4);
    r->text5 = copyText(info.text5);
    r->flag3 = info.flag3;
    r->number3 = info.number3;
    r->number4 = info.number4;
    r->text9 = copyText(info.text9);
    r->text10 = copyText(info.text10);
    r->text11 = copyText(info.text11);
    r->userCreated.store(userCreated);
    r->lastActiveMs.store(clientClockNow());
    ClientAccess::record(client) = r;
}

bool clientIsSameAs(IClient* client, const ClassID& clsid, int userId) {
    ClientInternal* r = requireRecord(client, __PRETTY_FUNCTION__, 176);
    int id = -1;
    client->getUserID(&id);
    return r->classId == (clsid.name ? clsid.name : "") && id == userId;
}

bool clientIsSameAs(IClient* client, const ClassID& clsid, const ServerInfo& info) {
    ClientInternal* r = requireRecord(client, __PRETTY_FUNCTION__, 185);
    const char* name = clsid.name ? clsid.name : "";
    const char* dot = std::strchr(name, '.');
    const size_t k = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (r->classId.size() < k || r->classId.compare(0, k, name, k) != 0)
        return false;
    return sameText(r->text1, info.text1) && r->number1 == info.number1 && sameUserName(r, info.userName) &&
           sameText(r->text2, info.text2) && sameText(r->text3, info.text3) && r->flag1 == info.flag1 &&
           r->flag2 == info.flag2 && r->number2 == info.number2 && sameText(r->text4, info.text4) &&
           sameText(r->text5, info.text5) && sameText(r->text9, info.text9) && sameText(r->text10, info.text10) &&
           r->flag3 == info.flag3 && r->number3 == info.number3 && sameText(r->text8, info.text8) &&
           sameText(r->text6, info.text6);
}

bool clientLogin(IClient* client) {
    ClientInternal* r = requireRecord(client, __PRETTY_FUNCTION__, 216);
    r->lastActiveMs.store(clientClockNow());
    if (!client->login())
        return false;
    const Sorvo::CTime now = Sorvo::CTime::getCurrentTime();
    {
        Sorvo::CGuard guard(r->loginTimeLock);
        r->loginTime = now;
    }
    r->state.store(clientLogined);
    return true;
}

bool clientUpdateBroken(IClient* client) {
    ClientInternal* r = requireRecord(client, __PRETTY_FUNCTION__, 231);
    r->lastActiveMs.store(clientClockNow());
    if (!client->checkBroken())
        return false;
    r->state.store(clientBroken);
    return true;
}

int32_t clientGetState(IClient* client) { return requireRecord(client, __PRETTY_FUNCTION__, 246)->state.load(); }

bool clientIsCreated(IClient* client) {
    return requireRecord(client, __PRETTY_FUNCTION__, 246)->state.load() == clientCreated;
}

bool clientIsLogined(IClient* client) {
    return requireRecord(client, __PRETTY_FUNCTION__, 253)->state.load() == clientLogined;
}

bool clientIsBroken(IClient* client) {
    return requireRecord(client, __PRETTY_FUNCTION__, 260)->state.load() == clientBroken;
}

bool clientIsIdle(IClient* client) {
    ClientInternal* r = requireRecord(client, __PRETTY_FUNCTION__, 267);
    const uint64_t now = clientClockNow();
    return r->state.load() == clientCreated && !r->userCreated.load() && now - r->lastActiveMs.load() > clientIdleMs;
}

long clientGetAndMarkUsing(IClient* client) {
    return requireRecord(client, __PRETTY_FUNCTION__, 278)->usingFlag.exchange(1);
}

bool clientIsInUse(IClient* client) {
    return requireRecord(client, __PRETTY_FUNCTION__, 278)->usingFlag.load() != 0;
}

// ---- IClient -------------------------------------------------------------------

IClient::IClient() : m_internal(nullptr) {}

IClient::~IClient() {
    delete m_internal;
    m_internal = nullptr;
}

bool IClient::getCurrentTime(Sorvo::CTime&) {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::setCurrentTime(const Sorvo::CTime&, int) {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::loginAgain(const ServerInfo&) {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::checkAuthorityString(const char*) {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::loginFirst() {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::getChallenge(ServerChallenge&) {
    Sorvo::setLastError(errorNotImplemented);
    return false;
}

bool IClient::getServerInfo(ServerInfo& info) {
    ZAROROVE_ASSERT(m_internal, kSource, 44);
    ClientInternal* r = m_internal;
    bool noUserName;
    {
        Sorvo::CGuard guard(r->userNameLock);
        info.userName = r->userName.c_str();
        noUserName = r->userName.empty();
    }
    info.text1 = r->text1.c_str();
    info.number1 = r->number1;
    info.text2 = r->text2.c_str();
    info.text3 = r->text3.c_str();
    info.flag1 = r->flag1;
    info.flag2 = r->flag2;
    info.text4 = r->text4.c_str();
    info.text5 = r->text5.c_str();
    info.text6 = r->text6.c_str();
    info.text7 = r->text7.c_str();
    info.number2 = r->number2;
    info.text8 = r->text8.c_str();
    info.flag3 = r->flag3;
    info.number3 = r->number3;
    info.number4 = r->number4;
    info.text9 = r->text9.c_str();
    info.text10 = r->text10.c_str();
    info.text11 = r->text11.c_str();
    if (noUserName)
        Sorvo::logWarn("[%s:%d] this:%p tid:%d, userName of client is a null string!\n", kSource, 67,
                       static_cast<void*>(this), Sorvo::CThread::getCurrentThreadID());
    return true;
}

bool IClient::saveUserName(const char* name) {
    ZAROROVE_ASSERT(m_internal, kSource, 78);
    ZAROROVE_ASSERT(name, kSource, 79);
    // The test of the mark and the store are one step: two threads saving at
    // once would otherwise both replace the string, and free its old buffer
    // twice.
    bool saved;
    {
        Sorvo::CGuard guard(m_internal->userNameLock);
        saved = m_internal->userNameSaved;
        if (!saved) {
            m_internal->userName = name;
            m_internal->userNameSaved = true;
        }
    }
    if (saved)
        Sorvo::logWarn("[%s:%d] this:%p tid:%d, username of client has already saved.\n", kSource, 82,
                       static_cast<void*>(this), Sorvo::CThread::getCurrentThreadID());
    return true;
}

bool IClient::getLoginTime(Sorvo::CTime& time) {
    ZAROROVE_ASSERT(m_internal, kSource, 90);
    Sorvo::CGuard guard(m_internal->loginTimeLock);
    time = m_internal->loginTime;
    return true;
}

bool IClient::abort(int reason) {
    ZAROROVE_ASSERT(m_internal, kSource, 99);
    // A reference of our own over the procedures and the log-out; the holder
    // gives it back through CComponentHelper::release, so the client list
    // ends the client if that was its last reference.
    Detail::CComponentHelper::addRef(this);
    TComPtr<IClient> self(this, nullptr, 0);
    ClientInternal* r = m_internal;
    r->statusProcs(r->customData, ClassID(r->classId.c_str()), self, statusAborted, reason);
    const bool result = logout();
    return result;
}

bool IClient::attachStatusProc(StatusProc proc) {
    ZAROROVE_ASSERT(m_internal, kSource, 109);
    return m_internal->statusProcs.attach(proc, 0) > 0;
}

bool IClient::detachStatusProc(StatusProc proc) {
    ZAROROVE_ASSERT(m_internal, kSource, 116);
    return m_internal->statusProcs.detach(proc, false) >= 0;
}

void IClient::setCustomData(void* data) {
    ZAROROVE_ASSERT(m_internal, kSource, 123);
    m_internal->customData = data;
}

void* IClient::getCustomData() {
    ZAROROVE_ASSERT(m_internal, kSource, 130);
    return m_internal->customData;
}

int IClient::getCurrentUserID() {
    void* value = nullptr;
    currentUserSlot().getValue(&value);
    return static_cast<int>(static_cast<int32_t>(reinterpret_cast<intptr_t>(value)));
}

namespace Detail {

bool CComponentHelper::setAsCurrentUser(IClient* client) {
    if (!client)
        return false;
    int id = -1;
    client->getUserID(&id);
    return currentUserSlot().setValue(reinterpret_cast<const void*>(static_cast<intptr_t>(id)));
}

} // namespace Detail

} // namespace Component
} // namespace Olvex

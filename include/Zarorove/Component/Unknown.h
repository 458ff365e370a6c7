// Reference-counted interfaces.
//
// IUnknown is the base of every component object. An object is born with a
// count of 1, the creation reference, that has not been handed out yet. The
// first hand-out gives that reference to the taker without changing the
// count; every later hand-out adds one. So a creator can make an object, hand
// it out once, and the count equals the number of holders:
//
//   operation              object in no table            object in a table
//   addRef                 count + 1                     the same
//   makeComponentObject    marks handed out              nothing
//   makeComponentInstance  first: marks; later: + 1      nothing
//
// release() drops one reference; at zero the object leaves its object table
// and, for a shared instance, the component registry, and then its destroy()
// runs with no library lock held.
//
// TComPtr holds references that its owner already has and gives them back
// when it goes.
#ifndef ZAROROVE_COMPONENT_UNKNOWN_H
#define ZAROROVE_COMPONENT_UNKNOWN_H

#include "Zarorove/Export.h"

#include <utility>

namespace Olvex {
namespace Component {

struct UnknownInternal;
struct UnknownAccess;
struct ClassID;
struct ServerInfo;
class IClient;
class IFactoryUnknown;

namespace Detail {
class CObjectTable;
}

/// The base of every component object. Not copyable.
class ZAROROVE_API IUnknown {
public:
    /// Count 1, not handed out, unnamed, in no table, not a shared instance.
    IUnknown();
    /// Frees the private record; does not look at the count.
    virtual ~IUnknown();

    /// The end of the object, called once when its count reaches zero. A
    /// component deletes itself here. The library does not use the result.
    virtual bool destroy() = 0;

    /// A pointer to the interface `interfaceId` of this object, or null. For
    /// the component's own use and its callers'; the library never calls it.
    virtual void* queryInterface(const char* interfaceId) = 0;

    /// Marks the object handed out and adds one reference; the new count.
    virtual int addRef();

    /// Drops one reference and ends the object at zero; the new count.
    virtual int release();

private:
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    friend struct UnknownAccess;
    UnknownInternal* m_internal;
};

namespace Detail {

/// Static helpers through which creators, factories and callers hand out, add
/// and release references. Every function accepts null.
class ZAROROVE_API CComponentHelper {
public:
    /// Hands out a new object that a creator returns: null sets the last error
    /// errorCreatingObjectFailed and gives null. An object in no table is
    /// marked handed out, its count unchanged. Returns `object`.
    static IUnknown* makeComponentObject(IUnknown* object);

    /// Hands out an existing object: null sets errorGettingInstanceFailed and
    /// gives null. An object in no table passes its creation reference on at
    /// the first hand-out and gains one reference at every later one.
    /// Returns `object`.
    static IUnknown* makeComponentInstance(IUnknown* object);

    /// The object's addRef(); 0 for null.
    static int addRef(IUnknown* object);

    /// The object's release() (a listed client goes back to its client list
    /// instead); 0 for null.
    static int release(IUnknown* object);

    /// Makes the user id that `client`'s getUserID writes (-1 when it writes
    /// nothing) the calling thread's current user id (IClient::
    /// getCurrentUserID). False for a null client, which changes nothing.
    static bool setAsCurrentUser(IClient* client);

    /// The factory registered for the interface id `iid` and the class id
    /// `clsid` (both texts not null), borrowed, or null. `client` is set to
    /// null first.
    ///
    /// For the interface id "Client" the result is the library's wrap of the
    /// registered client factory (one per factory, kept for the life of the
    /// process) and no client is looked up. Otherwise, unless `info` is
    /// ServerInfo::none itself (recognised by its address), the call also
    /// gets a logged-in client for the server: a listed client of the class
    /// id's prefix before its first '.' with the same server description
    /// (logged in again when created, broken, or found broken), or a new one
    /// made by the client factory registered for that prefix and logged in.
    /// On success `client` receives it with one reference that the caller
    /// releases through release(), and its user id becomes the calling
    /// thread's current user id. A failed log-in logs an error line; an
    /// unknown interface id sets errorInterfaceNotFound, an unknown class id
    /// errorClassNotFound; a failure leaves `client` null and holds no
    /// reference. A pair whose factory was unregistered gives null but still
    /// hands the client over.
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& clsid, const ServerInfo& info,
                                                IClient*& client);

    /// The same by user id: the client is the listed client of the whole
    /// class id whose getUserID reports `userId`, neither tested nor logged
    /// in; with none, null at once (no error code). -1 asks for no client.
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& clsid, int userId,
                                                IClient*& client);

private:
    CComponentHelper() = delete;
};

} // namespace Detail

/// A holder of one reference to `m_object` and one to `m_second` (a further
/// object kept alive with it; may be null). Copies add a reference to each,
/// destruction releases each, both through CComponentHelper.
template <class T>
class TComPtr {
public:
    TComPtr() : m_object(nullptr), m_second(nullptr) {}

    /// Takes over references that the caller holds; adds none. The third
    /// argument has no effect.
    explicit TComPtr(T* object, IUnknown* second = nullptr, int = 0) : m_object(object), m_second(second) {}

    TComPtr(const TComPtr& other) : m_object(other.m_object), m_second(other.m_second) {
        Detail::CComponentHelper::addRef(m_object);
        Detail::CComponentHelper::addRef(m_second);
    }

    TComPtr(TComPtr&& other) noexcept : m_object(other.m_object), m_second(other.m_second) {
        other.m_object = nullptr;
        other.m_second = nullptr;
    }

    ~TComPtr() {
        Detail::CComponentHelper::release(m_object);
        Detail::CComponentHelper::release(m_second);
    }

    /// Shares the other holder's objects; the ones held before are released.
    TComPtr& operator=(const TComPtr& other) {
        TComPtr copy(other);
        swap(copy);
        return *this;
    }

    TComPtr& operator=(TComPtr&& other) noexcept {
        TComPtr taken(std::move(other));
        swap(taken);
        return *this;
    }

    /// Releases what it holds and holds nothing.
    void reset() {
        TComPtr empty;
        swap(empty);
    }

    /// Gives up the held object without releasing it (the caller takes over
    /// its reference); the second object is released.
    T* detach() {
        T* object = m_object;
        m_object = nullptr;
        IUnknown* second = m_second;
        m_second = nullptr;
        Detail::CComponentHelper::release(second);
        return object;
    }

    void swap(TComPtr& other) noexcept {
        std::swap(m_object, other.m_object);
        std::swap(m_second, other.m_second);
    }

    T* get() const { return m_object; }
    IUnknown* second() const { return m_second; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const TComPtr& a, const TComPtr& b) { return a.m_object == b.m_object; }
    friend bool operator!=(const TComPtr& a, const TComPtr& b) { return a.m_object != b.m_object; }

private:
    T* m_object;
    IUnknown* m_second;
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_UNKNOWN_H

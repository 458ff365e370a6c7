// Fakes for the client tests: a client class that talks to no server (its
// log-in, broken-link test and log-out only count and answer as told) and
// its client factory.
//
// Listed clients live in a process-wide list that outlives each test, so the
// behaviours that clients report to are never freed (keep() holds them).
#ifndef ZAROROVE_TESTS_COMPONENT_CLIENTTESTSUPPORT_H
#define ZAROROVE_TESTS_COMPONENT_CLIENTTESTSUPPORT_H

#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Factory.h"
#include "Zarorove/Component/ServerInfo.h"
#include "Zarorove/Sorvo/Log.h"

#include "Component/ComponentTestSupport.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ClientTest {

using namespace Olvex::Component;

/// What a fake client answers, and what happened to it.
struct Behaviour {
    std::atomic<bool> loginOk{true};
    std::atomic<bool> broken{false};
    std::atomic<bool> logoutResult{true};
    std::atomic<bool> writeUserId{true};
    std::atomic<bool> factoryMakes{true};
    std::atomic<int> nextUserId{1000};

    std::atomic<int> creates{0};
    std::atomic<int> logins{0};
    std::atomic<int> checks{0};
    std::atomic<int> logouts{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> ownReleases{0};

    std::mutex eventsLock;
    std::vector<std::string> events;
    void event(const std::string& e) {
        std::lock_guard<std::mutex> g(eventsLock);
        events.push_back(e);
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> g(eventsLock);
        std::vector<std::string> e;
        e.swap(events);
        return e;
    }
};

/// Captures log lines up to `level` (warn by default), so that the timer
/// workers' debug lines stay out.
struct QuietCapture : ComponentTest::LogCapture {
    explicit QuietCapture(int level = 3) : ComponentTest::LogCapture(level) {}
};

/// A new behaviour that lives until the process ends.
inline Behaviour* keep() {
    static std::mutex lock;
    static std::vector<Behaviour*>* all = new std::vector<Behaviour*>;
    std::lock_guard<std::mutex> g(lock);
    all->push_back(new Behaviour);
    return all->back();
}

/// Keeps `object` reachable until the process ends (factories are borrowed by
/// the registry and may be reached by listed clients' wraps at any time).
template <class T>
T* forever(T* object) {
    static std::mutex lock;
    static std::vector<const void*>* all = new std::vector<const void*>;
    std::lock_guard<std::mutex> g(lock);
    all->push_back(object);
    return object;
}

class FakeClient : public IClient {
public:
    FakeClient(Behaviour* b, int userId) : m_b(b), m_userId(userId) {}

    bool destroy() override {
        m_b->destroyed++;
        m_b->event("destroy");
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return nullptr; }
    int release() override {
        m_b->ownReleases++;
        return IClient::release();
    }
    bool checkBroken() override {
        m_b->checks++;
        return m_b->broken.load();
    }
    bool login() override {
        m_b->logins++;
        m_b->event("login");
        return m_b->loginOk.load();
    }
    bool logout() override {
        m_b->logouts++;
        m_b->event("logout");
        return m_b->logoutResult.load();
    }
    bool getUserID(int* userId) override {
        if (m_b->writeUserId.load())
            *userId = m_userId;
        return true;
    }
    int userId() const { return m_userId; }

private:
    Behaviour* m_b;
    int m_userId;
};

class FakeFactory : public IClient::IFactory {
public:
    FakeFactory(const char* classId, Behaviour* b) : m_classId(classId), m_b(b) {}
    const char* classId() const override { return m_classId.c_str(); }
    IClient* create(const ServerInfo&) override {
        m_b->creates++;
        if (!m_b->factoryMakes.load())
            return nullptr;
        return new FakeClient(m_b, m_b->nextUserId++);
    }

private:
    std::string m_classId;
    Behaviour* m_b;
};

/// A component factory of the program's own (the library only looks it up).
struct SensorFactory : IFactoryUnknown {
    explicit SensorFactory(const char* id) : id(id) {}
    const char* classId() const override { return id.c_str(); }
    std::string id;
};

/// A SensorFactory registered under `iid` for good.
inline SensorFactory* registeredFactory(const char* iid, const char* classId) {
    SensorFactory* f = forever(new SensorFactory(classId));
    f->registerFactory(iid);
    return f;
}

/// A server description naming `server` (in text1), everything else zero.
inline ServerInfo server(const char* name) {
    ServerInfo info = {};
    info.text1 = name;
    info.userName = "user";
    return info;
}

/// The reference count, seen through addRef (which does not change the
/// hand-out state of a listed client) and a release of the same reference.
inline int refCount(IClient* c) {
    const int n = c->addRef() - 1;
    Detail::CComponentHelper::release(c);
    return n;
}

} // namespace ClientTest

#endif // ZAROROVE_TESTS_COMPONENT_CLIENTTESTSUPPORT_H

// CComponentHelper::getComponentFactory: the factory of an interface id and a
// class id, with a logged-in client for the server the caller names.
// test-label: threaded
#include "Component/ClientFactoryInternal.h"
#include "Component/ClientInternal.h"
#include "Component/UnknownInternal.h"
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Component/ClientTestSupport.h"
#include "Component/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Olvex::Component;
using namespace ClientTest;
using Olvex::Component::Detail::CComponentHelper;
using Olvex::Sorvo::CThread;

namespace {

CClientInstanceList* list() { return CClientInstanceList::instance(); }

FakeFactory* registeredClient(const char* classId, Behaviour* b) {
    FakeFactory* f = forever(new FakeFactory(classId, b));
    f->registerFactory(IClient::IFactory::iid());
    return f;
}

std::string errorLine(int line, const char* fmt, const char* iid) {
    char head[64], text[256];
    std::snprintf(head, sizeof head, "error [Src/Component/ComponentFactory:%d] tid:%d, ", line,
                  CThread::getCurrentThreadID());
    std::snprintf(text, sizeof text, fmt, iid);
    return std::string(head) + text;
}

TEST(GetFactory, ClientInterfaceGivesTheWrap) {
    Behaviour* b = keep();
    FakeFactory* f = registeredClient("Wrapped", b);
    IClient* client = reinterpret_cast<IClient*>(1);
    IFactoryUnknown* w1 = CComponentHelper::getComponentFactory("Client", ClassID("Wrapped"), server("w"), client);
    EXPECT_EQ(nullptr, client);
    ASSERT_NE(nullptr, w1);
    EXPECT_NE(static_cast<IFactoryUnknown*>(f), w1);
    EXPECT_NE(nullptr, dynamic_cast<IClientFactoryWrap*>(w1));
    IFactoryUnknown* w2 = CComponentHelper::getComponentFactory("Client", ClassID("Wrapped"), 5, client);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(0, b->creates.load()); // no client was looked up or made
    EXPECT_EQ(0, b->logins.load());

    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("Client", ClassID("NoSuch"), server("w"), client));
    EXPECT_EQ(errorClassNotFound, Olvex::Sorvo::getLastError());
    f->unregisterFactory(IClient::IFactory::iid());
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("Client", ClassID("Wrapped"), server("w"), client));
    EXPECT_EQ(nullptr, client);
}

TEST(GetFactory, NoServerNoClient) {
    Behaviour* b = keep();
    registeredClient("NoSrv", b);
    SensorFactory* f = registeredFactory("ISensor", "NoSrv.Sensor");
    IClient* client = nullptr;
    EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("NoSrv.Sensor"), ServerInfo::none, client));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("NoSrv.Sensor"), -1, client));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(0, b->creates.load());

    // An all-zero copy of ServerInfo::none names a server like any other.
    const ServerInfo zeros = ServerInfo::none;
    EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("NoSrv.Sensor"), zeros, client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(1, b->logins.load());
    EXPECT_EQ(1, getRefCount(client));
    EXPECT_EQ(0, CComponentHelper::release(client));
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(GetFactory, RequestsForOneServerShareALoggedInClient) {
    Behaviour* b = keep();
    registeredClient("Dev", b);
    SensorFactory* sensor = registeredFactory("ISensor", "Dev.Sensor");
    SensorFactory* storage = registeredFactory("IStorage", "Dev.Storage");
    const ServerInfo info = server("shared");
    IClient* c1 = nullptr;
    IClient* c2 = nullptr;
    EXPECT_EQ(sensor, CComponentHelper::getComponentFactory("ISensor", ClassID("Dev.Sensor"), info, c1));
    ASSERT_NE(nullptr, c1);
    EXPECT_EQ(1, getRefCount(c1)); // the creation reference became the caller's
    EXPECT_EQ(static_cast<FakeClient*>(c1)->userId(), IClient::getCurrentUserID());
    EXPECT_EQ(storage, CComponentHelper::getComponentFactory("IStorage", ClassID("Dev.Storage"), info, c2));
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(2, getRefCount(c1));
    EXPECT_EQ(1, b->creates.load());
    EXPECT_EQ(1, b->logins.load()); // logged in once; the second request only tested the link
    EXPECT_EQ(1, b->checks.load());
    EXPECT_TRUE(clientIsLogined(c1));
    EXPECT_EQ(1, CComponentHelper::release(c1));
    EXPECT_EQ(0, CComponentHelper::release(c2));
    EXPECT_EQ(1, b->destroyed.load());
    EXPECT_EQ(1, b->logouts.load());

    // Gone: the next request makes and logs in a new one.
    IClient* c3 = nullptr;
    EXPECT_EQ(sensor, CComponentHelper::getComponentFactory("ISensor", ClassID("Dev.Sensor"), info, c3));
    ASSERT_NE(nullptr, c3);
    EXPECT_EQ(2, b->creates.load());
    EXPECT_EQ(2, b->logins.load());
    CComponentHelper::release(c3);
    EXPECT_EQ(0, b->ownReleases.load());
}

TEST(GetFactory, BrokenLinkIsLoggedInAgain) {
    QuietCapture capture;
    Behaviour* b = keep();
    registeredClient("Brk", b);
    registeredFactory("ISensor", "Brk");
    const ServerInfo info = server("broken");
    IClient* holder = nullptr;
    ASSERT_NE(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Brk"), info, holder));
    b->broken = true;
    IClient* again = nullptr;
    ASSERT_NE(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Brk"), info, again));
    EXPECT_EQ(holder, again);
    EXPECT_EQ(2, b->logins.load());
    CComponentHelper::release(again);

    // Broken, and the new log-in fails: the request fails, the client stays
    // listed and broken with the holder's reference.
    b->loginOk = false;
    ComponentTest::LogCapture::clear();
    IClient* failed = reinterpret_cast<IClient*>(1);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Brk"), info, failed));
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ(errorLine(78, "iid=%s could not been got because re-log failed.\n", "ISensor"),
              ComponentTest::LogCapture::text());
    EXPECT_TRUE(clientIsBroken(holder));
    EXPECT_TRUE(list()->contains(holder));
    EXPECT_EQ(1, getRefCount(holder));

    // A broken client found by the next request is logged in (line 89 when
    // that fails too).
    ComponentTest::LogCapture::clear();
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Brk"), info, failed));
    EXPECT_EQ(errorLine(89, "iid=%s could not been got because log failed.\n", "ISensor"),
              ComponentTest::LogCapture::text());
    b->loginOk = true;
    b->broken = false;
    IClient* back = nullptr;
    ASSERT_NE(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Brk"), info, back));
    EXPECT_EQ(holder, back);
    EXPECT_TRUE(clientIsLogined(back));
    CComponentHelper::release(back);
    CComponentHelper::release(holder);
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(GetFactory, FailedLoginsKeepTheNewClientForTheNextRequest) {
    QuietCapture capture;
    Behaviour* b = keep();
    registeredClient("Flaky", b);
    SensorFactory* f = registeredFactory("ISensor", "Flaky");
    const ServerInfo info = server("flaky");
    b->loginOk = false;
    IClient* client = nullptr;
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Flaky"), info, client));
    EXPECT_EQ(errorLine(115, "iid=%s could not been generated because log failed.\n", "ISensor"),
              ComponentTest::LogCapture::text());
    EXPECT_EQ(1, b->creates.load());
    // The client stays listed in state created with its creation reference.
    IClient* listed = list()->findClientInstance(ClassID("Flaky"), static_cast<int>(b->nextUserId.load()) - 1);
    ASSERT_NE(nullptr, listed);
    EXPECT_TRUE(clientIsCreated(listed));
    EXPECT_EQ(1, getRefCount(listed));

    ComponentTest::LogCapture::clear();
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Flaky"), info, client));
    EXPECT_EQ(errorLine(67, "iid=%s could not been got because log failed.\n", "ISensor"),
              ComponentTest::LogCapture::text());
    EXPECT_EQ(1, b->creates.load()); // the listed one was tried again
    EXPECT_EQ(1, getRefCount(listed));

    b->loginOk = true;
    EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("Flaky"), info, client));
    EXPECT_EQ(listed, client);
    EXPECT_EQ(1, getRefCount(client));
    EXPECT_EQ(3, b->logins.load());
    CComponentHelper::release(client);
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(GetFactory, UnknownInterfaceOrClassAfterTheClientIsLoggedIn) {
    Behaviour* b = keep();
    registeredClient("Lk", b);
    SensorFactory* f = registeredFactory("ISensor", "Lk.Sensor");
    const ServerInfo info = server("lookup");
    IClient* client = reinterpret_cast<IClient*>(1);
    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("INotRegistered", ClassID("Lk.Sensor"), info, client));
    EXPECT_EQ(errorInterfaceNotFound, Olvex::Sorvo::getLastError());
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(1, b->logins.load());
    EXPECT_EQ(0, b->destroyed.load()); // listed and logged in

    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Lk.Other"), info, client));
    EXPECT_EQ(errorClassNotFound, Olvex::Sorvo::getLastError());
    EXPECT_EQ(1, b->logins.load());

    // The same word in another case is an ordinary interface id.
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("client", ClassID("Lk"), info, client));
    EXPECT_EQ(errorInterfaceNotFound, Olvex::Sorvo::getLastError());

    EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("Lk.Sensor"), info, client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(1, b->logins.load()); // used without a new log-in
    EXPECT_EQ(1, b->creates.load());
    EXPECT_EQ(1, getRefCount(client));
    CComponentHelper::release(client);
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(GetFactory, NoClientFactoryForTheClassId) {
    QuietCapture capture;
    Behaviour* b = keep();
    FakeFactory* cf = registeredClient("Unreg", b);
    registeredFactory("ISensor", "Unreg.Sensor");
    cf->unregisterFactory(IClient::IFactory::iid());
    IClient* client = nullptr;
    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Unreg.Sensor"), server("u"), client));
    EXPECT_EQ(errorClientNotFound, Olvex::Sorvo::getLastError());
    EXPECT_EQ(errorLine(107, "iid (%s) could not been got because clientInstance could not be created.\n", "ISensor"),
              ComponentTest::LogCapture::text());

    Behaviour* none = keep();
    none->factoryMakes = false;
    registeredClient("Nothing", none);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Nothing"), server("u"), client));
    EXPECT_EQ(errorClientNotExist, Olvex::Sorvo::getLastError());
}

TEST(GetFactory, UnregisteredFactoryStillHandsOverTheClient) {
    Behaviour* b = keep();
    registeredClient("Half", b);
    SensorFactory* f = registeredFactory("ISensor", "Half");
    f->unregisterFactory("ISensor");
    IClient* client = nullptr;
    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Half"), server("half"), client));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(0, Olvex::Sorvo::getLastError());
    EXPECT_EQ(1, getRefCount(client));
    EXPECT_EQ(0, CComponentHelper::release(client));
}

TEST(GetFactory, ByUserId) {
    Behaviour* b = keep();
    registeredClient("Uid", b);
    SensorFactory* f = registeredFactory("ISensor", "Uid");
    IClient* made = nullptr;
    ASSERT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("Uid"), server("uid"), made));
    const int id = static_cast<FakeClient*>(made)->userId();

    Olvex::Sorvo::setLastError(1234);
    IClient* client = reinterpret_cast<IClient*>(1);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Uid"), id + 50, client));
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(1234, Olvex::Sorvo::getLastError()); // nothing set
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("INotRegistered", ClassID("Uid"), id + 50, client));
    EXPECT_EQ(1234, Olvex::Sorvo::getLastError()); // the registry was not consulted

    b->broken = true; // a client found by user id is neither tested nor logged in
    std::thread([&] {
        IClient* other = nullptr;
        EXPECT_EQ(f, CComponentHelper::getComponentFactory("ISensor", ClassID("Uid"), id, other));
        EXPECT_EQ(made, other);
        EXPECT_EQ(id, IClient::getCurrentUserID());
        CComponentHelper::release(other);
    }).join();
    EXPECT_EQ(1, b->logins.load());
    EXPECT_EQ(0, b->checks.load());
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Uid.Sub"), id, client));
    EXPECT_EQ(1, getRefCount(made));
    CComponentHelper::release(made);
}

// A client's log-out and destroy run with no library lock held, even when a
// failed lookup drops the client's last reference: here the log-out uses the
// factory registry from another thread and waits for it.
struct LockProbe : FakeClient {
    LockProbe(Behaviour* b, int id) : FakeClient(b, id) {}
    bool checkBroken() override {
        // Meanwhile the other holder lets go.
        IClient* other = releaseInCheck.exchange(nullptr);
        if (other)
            CComponentHelper::release(other);
        return FakeClient::checkBroken();
    }
    bool logout() override {
        std::thread([] {
            IClient* c = nullptr;
            CComponentHelper::getComponentFactory("IProbe", ClassID("Probe"), ServerInfo::none, c);
        }).join();
        return FakeClient::logout();
    }
    std::atomic<IClient*> releaseInCheck{nullptr};
};
struct ProbeFactory : IClient::IFactory {
    explicit ProbeFactory(Behaviour* b) : b(b) {}
    const char* classId() const override { return "Probe"; }
    IClient* create(const ServerInfo&) override { return new LockProbe(b, 77); }
    Behaviour* b;
};

TEST(GetFactory, EndOfAClientDroppedByAFailedLookupRunsUnlocked) {
    Behaviour* b = keep();
    forever(new ProbeFactory(b))->registerFactory(IClient::IFactory::iid());
    registeredFactory("IProbe", "Probe");
    IClient* holder = nullptr;
    ASSERT_NE(nullptr, CComponentHelper::getComponentFactory("IProbe", ClassID("Probe"), server("probe"), holder));
    ASSERT_NE(nullptr, holder);
    static_cast<LockProbe*>(holder)->releaseInCheck = holder;
    IClient* out = nullptr;
    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("INone", ClassID("Probe"), server("probe"), out));
    EXPECT_EQ(errorInterfaceNotFound, Olvex::Sorvo::getLastError());
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, b->logouts.load());
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(GetFactory, ManyThreadsRequestingTheSameServers) {
    Behaviour* b = keep();
    registeredClient("Many", b);
    SensorFactory* f = registeredFactory("ISensor", "Many.Sensor");
    const char* servers[] = {"m0", "m1", "m2"};
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                IClient* client = nullptr;
                IFactoryUnknown* r =
                    CComponentHelper::getComponentFactory("ISensor", ClassID("Many.Sensor"), server(servers[(t + i) % 3]), client);
                if (r == f && client) {
                    got++;
                    if (i % 7 == 0)
                        client->abort(i);
                    CComponentHelper::release(client);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(8 * 300, got.load());
    EXPECT_EQ(b->creates.load(), b->destroyed.load());
    EXPECT_EQ(0, b->ownReleases.load());
}

TEST(GetFactoryDeathTest, NullTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IClient* client = nullptr;
    EXPECT_DEATH(CComponentHelper::getComponentFactory(nullptr, ClassID("X"), server("x"), client),
                 "assertion \\(iid != NULL\\) failed");
    EXPECT_DEATH(CComponentHelper::getComponentFactory("I", ClassID(nullptr), 3, client),
                 "assertion \\(clsid.name != NULL\\) failed");
}

} // namespace

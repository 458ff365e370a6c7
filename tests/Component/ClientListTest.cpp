// The client list: wraps, counting of listed clients, the last release, the
// idle sweep on the "ClientCheck" timer and the same sweep called directly.
// test-label: threaded
#include "Component/ClientFactoryInternal.h"
#include "Component/ClientInternal.h"
#include "Component/UnknownInternal.h"
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/TimerManager.h"

#include "Component/ClientTestSupport.h"
#include "Component/ComponentTestSupport.h"
#include "common/Eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

using namespace Olvex::Component;
using namespace ClientTest;
using Olvex::Component::Detail::CComponentHelper;
using Olvex::Sorvo::CThread;

namespace {

std::atomic<uint64_t> s_now{1000000};
uint64_t fakeNow() { return s_now.load(); }

struct FakeClockEnvironment : ::testing::Environment {
    void SetUp() override { setClientClockSource(&fakeNow); }
    void TearDown() override { setClientClockSource(nullptr); }
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new FakeClockEnvironment);

CClientInstanceList* list() { return CClientInstanceList::instance(); }

bool waitUntil(const std::function<bool()>& done, int seconds = 60) {
    return TestCommon::eventually(done, seconds * 100, 10);
}

// A registered client factory (never unregistered: the registry borrows it).
FakeFactory* registered(const char* classId, Behaviour* b) {
    FakeFactory* f = forever(new FakeFactory(classId, b));
    f->registerFactory(IClient::IFactory::iid());
    return f;
}

IClient::IFactory* wrapOf(const char* classId) {
    IClient* none = nullptr;
    return dynamic_cast<IClient::IFactory*>(
        CComponentHelper::getComponentFactory("Client", ClassID(classId), ServerInfo::none, none));
}

// ---- on the live timer ---------------------------------------------------------

TEST(ClientCheck, TimerIsListedWithItsPeriodAndWatchdog) {
    list();
    QuietCapture capture(4);
    Olvex::Sorvo::CTimerManager::instance()->dumpTimers();
    std::istringstream in(ComponentTest::LogCapture::text());
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        char name[64];
        unsigned long long next, running;
        unsigned long period, timeout;
        int used;
        if (std::sscanf(line.c_str(), "info  %63s %llu %llu %lu %d/%lu", name, &next, &running, &period, &used,
                        &timeout) == 6 &&
            std::string(name) == "ClientCheck") {
            found = true;
            EXPECT_EQ(60u, period);
            EXPECT_EQ(60000u, timeout);
        }
    }
    EXPECT_TRUE(found) << ComponentTest::LogCapture::text();
}

TEST(ClientCheck, SweepTakesAnIdleClient) {
    Behaviour* b = keep();
    registered("Sweep", b);
    const ServerInfo info = server("sweep");
    IClient* c = ClientFactory::createClientObject(ClassID("Sweep.X"), info);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2, getRefCount(c));
    EXPECT_EQ(1, CComponentHelper::release(c)); // the requester's; the creation reference stays
    EXPECT_TRUE(list()->contains(c));
    b->takeEvents();
    s_now += clientIdleMs + 1;
    EXPECT_TRUE(waitUntil([&] { return b->destroyed.load() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"logout", "destroy"}), b->takeEvents());
    EXPECT_FALSE(list()->contains(c));
}

// Requests, hand-outs and releases from many threads while the sweep runs
// and the clock races ahead: every client made is ended exactly once.
TEST(ClientCheck, ManyThreadsWithTheSweepRunning) {
    Behaviour* b = keep();
    registered("Stress", b);
    const char* servers[] = {"s0", "s1", "s2", "s3"};
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load()) {
            s_now += 50000;
            CThread::sleep(2);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                const ServerInfo info = server(servers[(t + i) % 4]);
                IClient* c = ClientFactory::getClientObject(ClassID("Stress"), info);
                if (!c)
                    c = ClientFactory::createClientObject(ClassID("Stress"), info);
                ASSERT_NE(nullptr, c);
                if (i % 3 == 0)
                    ClientFactory::markClientUsed(c);
                if (i % 5 == 0)
                    clientLogin(c);
                CComponentHelper::release(c);
            }
        });
    for (std::thread& t : threads)
        t.join();
    stop = true;
    clock.join();
    // What is left holds only creation references: logged-in ones are made
    // idle-free by their state, so use them once each to let them go.
    for (const char* name : servers) {
        for (;;) {
            IClient* c = ClientFactory::getClientObject(ClassID("Stress"), server(name));
            if (!c)
                break;
            ClientFactory::markClientUsed(c);
            CComponentHelper::release(c);
        }
    }
    s_now += clientIdleMs + 1;
    EXPECT_TRUE(waitUntil([&] { return b->destroyed.load() == b->creates.load(); }))
        << b->destroyed.load() << " of " << b->creates.load();
    EXPECT_EQ(b->logouts.load(), b->destroyed.load());
    EXPECT_EQ(0, b->ownReleases.load());
}

// ---- with the sweep stopped: each sweep called by the test ------------------------

class ClientList : public ::testing::Test {
protected:
    void SetUp() override { list()->stopSweep(); }
    void TearDown() override { list()->startSweep(); }
};

TEST_F(ClientList, WrapCreateMakesAClientForTheProgram) {
    Behaviour* b = keep();
    registered("Prog", b);
    IClient::IFactory* wrap = wrapOf("Prog");
    ASSERT_NE(nullptr, wrap);
    EXPECT_STREQ("Prog", wrap->classId());
    const int before = list()->size();
    IClient* c = wrap->create(server("prog"));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1, getRefCount(c));
    EXPECT_EQ(before + 1, list()->size());
    EXPECT_EQ(1, clientGetAndMarkUsing(c)); // marked in use already
    EXPECT_EQ(static_cast<FakeClient*>(c)->userId(), IClient::getCurrentUserID());
    EXPECT_TRUE(clientIsCreated(c));
    s_now += 10 * clientIdleMs;
    list()->removeIdleClientInstance(0);
    EXPECT_TRUE(list()->contains(c)); // never idle

    // A request for the same server finds it and gets a reference of its own.
    IClient* found = ClientFactory::getClientObject(ClassID("Prog.Any"), server("prog"));
    EXPECT_EQ(c, found);
    EXPECT_EQ(2, getRefCount(c));
    b->takeEvents();
    EXPECT_EQ(1, CComponentHelper::release(c));
    EXPECT_EQ(0, CComponentHelper::release(found));
    EXPECT_EQ((std::vector<std::string>{"logout", "destroy"}), b->takeEvents());
    EXPECT_FALSE(list()->contains(c));
    EXPECT_EQ(0, b->ownReleases.load()); // the client's own release was never called
}

TEST_F(ClientList, CreateClientObjectForARequest) {
    Behaviour* b = keep();
    registered("Req", b);
    IClient* c = ClientFactory::createClientObject(ClassID("Req.Sensor"), server("req"));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2, getRefCount(c));
    EXPECT_TRUE(list()->contains(c));
    EXPECT_TRUE(clientIsCreated(c));
    EXPECT_EQ(static_cast<FakeClient*>(c)->userId(), IClient::getCurrentUserID());
    ServerInfo out = {};
    c->getServerInfo(out);
    EXPECT_STREQ("req", out.text1);

    // First use drops the creation reference; a second mark does nothing.
    ClientFactory::markClientUsed(c);
    EXPECT_EQ(1, getRefCount(c));
    ClientFactory::markClientUsed(c);
    EXPECT_EQ(1, getRefCount(c));
    ClientFactory::markClientUsed(nullptr);
    EXPECT_EQ(0, CComponentHelper::release(c));
    EXPECT_EQ(1, b->destroyed.load());
}

TEST_F(ClientList, CreateClientObjectFailures) {
    Behaviour* b = keep();
    registered("Empty", b);
    b->factoryMakes = false;
    const int before = list()->size();
    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, ClientFactory::createClientObject(ClassID("Empty.X"), server("e")));
    EXPECT_EQ(errorClientNotExist, Olvex::Sorvo::getLastError());
    EXPECT_EQ(1, b->creates.load());
    EXPECT_EQ(before, list()->size());

    EXPECT_EQ(nullptr, ClientFactory::createClientObject(ClassID("NoSuchClient.X"), server("e")));
    EXPECT_EQ(errorClientNotFound, Olvex::Sorvo::getLastError());

    // A registered factory under "Client" that was unregistered again.
    FakeFactory* gone = registered("Gone", keep());
    gone->unregisterFactory(IClient::IFactory::iid());
    EXPECT_EQ(nullptr, ClientFactory::createClientObject(ClassID("Gone"), server("e")));
    EXPECT_EQ(errorClientNotFound, Olvex::Sorvo::getLastError());
}

TEST_F(ClientList, SweepTakesIdleNeighboursAndKeepsTheRest) {
    Behaviour* idle = keep();
    Behaviour* busy = keep();
    registered("IdleA", idle);
    registered("Busy", busy);
    IClient* a = ClientFactory::createClientObject(ClassID("IdleA"), server("n1"));
    IClient* b2 = ClientFactory::createClientObject(ClassID("IdleA"), server("n2"));
    IClient* held = ClientFactory::createClientObject(ClassID("Busy"), server("n3"));
    IClient* logged = ClientFactory::createClientObject(ClassID("Busy"), server("n4"));
    ASSERT_TRUE(a && b2 && held && logged);
    CComponentHelper::release(a);
    CComponentHelper::release(b2);
    ASSERT_TRUE(clientLogin(logged));
    CComponentHelper::release(logged); // creation reference only, but logged in
    // `held` keeps both references: count 2.
    s_now += clientIdleMs; // not yet
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(0, idle->destroyed.load());
    s_now += 1;
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(2, idle->destroyed.load()); // both neighbours in one sweep
    EXPECT_EQ(2, idle->logouts.load());
    EXPECT_TRUE(list()->contains(held));
    EXPECT_TRUE(list()->contains(logged));
    EXPECT_EQ(0, busy->destroyed.load());

    // `held` released to the creation reference: the next sweep takes it.
    CComponentHelper::release(held);
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(1, busy->destroyed.load());
    EXPECT_TRUE(list()->contains(logged));
    ClientFactory::markClientUsed(logged); // drops its last reference
    EXPECT_EQ(2, busy->destroyed.load());
    EXPECT_FALSE(list()->contains(logged));
}

// A client whose log-in failed stays listed on its creation reference; a
// request by user id then takes that reference over. Idle by its state and
// activity time and held only by its requester, it is in use all the same:
// the sweep leaves it, and the requester's last release ends it.
TEST_F(ClientList, SweepLeavesAClientHandedOutByUserId) {
    Behaviour* b = keep();
    registered("Held", b);
    SensorFactory* f = registeredFactory("IHeld", "Held");
    b->loginOk = false;
    const int id = b->nextUserId.load();
    IClient* client = nullptr;
    {
        QuietCapture capture; // the failed log-in's error line
        EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("IHeld", ClassID("Held"), server("held"), client));
    }
    EXPECT_EQ(nullptr, client);
    IClient* listed = list()->findClientInstance(ClassID("Held"), id);
    ASSERT_NE(nullptr, listed);
    EXPECT_EQ(1, getRefCount(listed)); // the creation reference

    EXPECT_EQ(f, CComponentHelper::getComponentFactory("IHeld", ClassID("Held"), id, client));
    ASSERT_EQ(listed, client);
    EXPECT_EQ(1, getRefCount(client)); // the creation reference became the requester's
    EXPECT_TRUE(clientIsCreated(client));
    s_now += clientIdleMs + 1;
    ASSERT_TRUE(clientIsIdle(client));
    for (int i = 0; i < 3; ++i)
        list()->removeIdleClientInstance(0);
    EXPECT_EQ(0, b->destroyed.load());
    EXPECT_EQ(0, b->logouts.load());
    EXPECT_TRUE(list()->contains(client));
    EXPECT_EQ(1, getRefCount(client));
    EXPECT_EQ(client, list()->findClientInstance(ClassID("Held"), id));

    b->takeEvents();
    EXPECT_EQ(0, CComponentHelper::release(client));
    EXPECT_EQ((std::vector<std::string>{"logout", "destroy"}), b->takeEvents());
    EXPECT_FALSE(list()->contains(listed));
    EXPECT_EQ(nullptr, list()->findClientInstance(ClassID("Held"), id));
    EXPECT_EQ(0, b->ownReleases.load());
}

TEST_F(ClientList, ReleaseOfAnUnlistedClientStillEndsIt) {
    Behaviour* b = keep();
    FakeClient* c = new FakeClient(b, 5);
    clientCreateInternal(c, ClassID("Unlisted"), server("u"), false);
    CComponentHelper::addRef(c);
    EXPECT_EQ(1, ClientFactory::releaseClientObject(c));
    EXPECT_EQ(0, b->logouts.load());
    EXPECT_EQ(0, ClientFactory::releaseClientObject(c));
    EXPECT_EQ((std::vector<std::string>{"logout", "destroy"}), b->takeEvents());
    EXPECT_EQ(0, b->ownReleases.load());
}

TEST_F(ClientList, LookupsByUserId) {
    Behaviour* b = keep();
    registered("Users", b);
    IClient::IFactory* wrap = wrapOf("Users");
    ASSERT_NE(nullptr, wrap);
    IClient* c = wrap->create(server("users"));
    ASSERT_NE(nullptr, c);
    const int id = static_cast<FakeClient*>(c)->userId();
    EXPECT_EQ(nullptr, wrap->instance(id + 1000));
    EXPECT_EQ(1, getRefCount(c));
    EXPECT_EQ(c, wrap->instance(id));
    EXPECT_EQ(1, getRefCount(c)); // no reference for instance()
    EXPECT_EQ(nullptr, list()->findClientInstance(ClassID("Users.Other"), id)); // whole class id only

    IClient* got = ClientFactory::getClientObject(ClassID("Users"), id);
    EXPECT_EQ(c, got);
    EXPECT_EQ(2, getRefCount(c));
    EXPECT_EQ(nullptr, ClientFactory::getClientObject(ClassID("Users"), id + 1000));
    CComponentHelper::release(got);
    CComponentHelper::release(c);
    EXPECT_EQ(1, b->destroyed.load());
    EXPECT_EQ(nullptr, wrap->instance(id));
}

TEST_F(ClientList, OneWrapPerFactory) {
    FakeFactory* f = registered("OneWrap", keep());
    IClientFactoryWrap* w1 = ClientFactory::getClientFactoryWrap(f);
    EXPECT_EQ(w1, ClientFactory::getClientFactoryWrap(f));
    EXPECT_EQ(f, w1->original());
    EXPECT_EQ(w1, wrapOf("OneWrap"));
}

TEST(ClientListDeathTest, BrokenPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(list()->releaseClientInstance(nullptr),
                 "assertion \\(client != NULL\\) failed .*Src/Component/ClientFactory\\(130\\)");
    EXPECT_DEATH(ClientFactory::releaseClientObject(nullptr), "Src/Component/ClientFactory\\(319\\)");
    struct NotAClientFactory : IFactoryUnknown {
        const char* classId() const override { return "NotAClient"; }
    } bad;
    EXPECT_DEATH(ClientFactory::getClientFactoryWrap(&bad),
                 "assertion \\(m_original != NULL\\) failed .*Src/Component/ClientFactory\\(242\\)");
}

// A log printer that looks for a client, as one that sends its lines to a
// server might, while the first use makes the list: the list's sweep starts
// the timer manager, whose thread start logs (a refused priority raise, at
// level debug). The printer finds the list at once, and nothing waits for
// itself. In a child with an alarm: a hang there fails the test.
std::mutex s_seenLock;
std::vector<CClientInstanceList*> s_seen;
void clientLookingPrinter(const char*) {
    CClientInstanceList* seen = CClientInstanceList::instance();
    ServerInfo info = {};
    info.text1 = "log-server";
    if (seen && seen->getClientInstance(ClassID("LogSink"), info) != nullptr)
        seen = nullptr; // no such client exists
    std::lock_guard<std::mutex> guard(s_seenLock);
    s_seen.push_back(seen);
}

TEST(ClientListDeathTest, APrinterThatLooksForAClientWhileTheListIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            Olvex::Sorvo::setPrintLogLevel(6);
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&clientLookingPrinter));
            CClientInstanceList* made = CClientInstanceList::instance();
            // The printer stays: the library's threads may still log.
            std::vector<CClientInstanceList*> seen;
            {
                std::lock_guard<std::mutex> guard(s_seenLock);
                seen = s_seen;
            }
            int bad = made == nullptr || made != CClientInstanceList::instance() || seen.empty();
            for (CClientInstanceList* one : seen)
                bad += one != made;
            if (bad)
                std::fprintf(stderr, "%zu texts printed, %d bad\n", seen.size(), bad);
            std::exit(bad ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

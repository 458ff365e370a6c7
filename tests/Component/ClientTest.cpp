// Clients: the library's record (copies, states, idle rule, matching), the
// public operations of IClient and the per-thread current user id.
// test-label: threaded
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
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Olvex::Component;
using namespace ClientTest;
using Olvex::Component::Detail::CComponentHelper;
using Olvex::Sorvo::CThread;

namespace {

std::atomic<uint64_t> s_now{5000000};
uint64_t fakeNow() { return s_now.load(); }

struct FakeClockEnvironment : ::testing::Environment {
    void SetUp() override { setClientClockSource(&fakeNow); }
    void TearDown() override { setClientClockSource(nullptr); }
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new FakeClockEnvironment);

// A client with its record, as a wrap makes it for a request (not listed).
FakeClient* made(Behaviour* b, const ServerInfo& info, const char* classId = "Dev", bool userCreated = false,
                 int userId = 7) {
    FakeClient* c = new FakeClient(b, userId);
    clientCreateInternal(c, ClassID(classId), info, userCreated);
    return c;
}

// Ends a test's unlisted client (its own count reaching zero).
void end(IClient* c) { EXPECT_EQ(0, CComponentHelper::release(c)); }

std::string format(const char* fmt, const void* p) {
    char line[256];
    std::snprintf(line, sizeof line, fmt, p, CThread::getCurrentThreadID());
    return line;
}

TEST(Client, NullTextsReadAsEmptyAndTheUserNameWarning) {
    QuietCapture capture;
    Behaviour* b = keep();
    ServerInfo none = {};
    none.number1 = 11;
    none.flag3 = 3;
    none.number4 = 44;
    FakeClient* c = made(b, none);
    ServerInfo out;
    std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
    EXPECT_TRUE(c->getServerInfo(out));
    const char* texts[] = {out.text1, out.userName, out.text2, out.text3, out.text4, out.text5,
                           out.text6, out.text7,    out.text8, out.text9, out.text10, out.text11};
    for (const char* t : texts) {
        ASSERT_NE(nullptr, t);
        EXPECT_STREQ("", t);
    }
    EXPECT_EQ(11, out.number1);
    EXPECT_EQ(3, out.flag3);
    EXPECT_EQ(44, out.number4);
    EXPECT_EQ(0, out.flag1);
    for (unsigned char byte : out.reserved)
        EXPECT_EQ(0x5A, byte); // the reserved area is left as it was
    EXPECT_EQ("warn  " + format("[Src/Component/Client:67] this:%p tid:%d, userName of client is a null string!\n",
                                static_cast<void*>(c)),
              ComponentTest::LogCapture::text());
    end(c);
}

TEST(Client, CopiesEveryFieldOfTheDescription) {
    QuietCapture capture;
    Behaviour* b = keep();
    std::string texts[12] = {"t1", "user", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11"};
    ServerInfo in = {};
    in.text1 = texts[0].c_str();
    in.userName = texts[1].c_str();
    in.text2 = texts[2].c_str();
    in.text3 = texts[3].c_str();
    in.text4 = texts[4].c_str();
    in.text5 = texts[5].c_str();
    in.text6 = texts[6].c_str();
    in.text7 = texts[7].c_str();
    in.text8 = texts[8].c_str();
    in.text9 = texts[9].c_str();
    in.text10 = texts[10].c_str();
    in.text11 = texts[11].c_str();
    in.number1 = 1;
    in.number2 = 2;
    in.number3 = 3;
    in.number4 = 4;
    in.flag1 = 5;
    in.flag2 = 6;
    in.flag3 = 7;
    FakeClient* c = made(b, in);
    for (std::string& t : texts)
        t.assign("changed"); // the client keeps copies
    ServerInfo out = {};
    c->getServerInfo(out);
    EXPECT_STREQ("t1", out.text1);
    EXPECT_STREQ("user", out.userName);
    EXPECT_STREQ("t2", out.text2);
    EXPECT_STREQ("t3", out.text3);
    EXPECT_STREQ("t4", out.text4);
    EXPECT_STREQ("t5", out.text5);
    EXPECT_STREQ("t6", out.text6);
    EXPECT_STREQ("t7", out.text7);
    EXPECT_STREQ("t8", out.text8);
    EXPECT_STREQ("t9", out.text9);
    EXPECT_STREQ("t10", out.text10);
    EXPECT_STREQ("t11", out.text11);
    EXPECT_EQ(1, out.number1);
    EXPECT_EQ(2, out.number2);
    EXPECT_EQ(3, out.number3);
    EXPECT_EQ(4, out.number4);
    EXPECT_EQ(5, out.flag1);
    EXPECT_EQ(6, out.flag2);
    EXPECT_EQ(7, out.flag3);
    EXPECT_EQ("", ComponentTest::LogCapture::text());
    end(c);
}

TEST(Client, SaveUserNameOnce) {
    QuietCapture capture;
    FakeClient* c = made(keep(), server("s"));
    EXPECT_TRUE(c->saveUserName("first"));
    EXPECT_TRUE(c->saveUserName("second"));
    ServerInfo out = {};
    c->getServerInfo(out);
    EXPECT_STREQ("first", out.userName);
    EXPECT_EQ("warn  " + format("[Src/Component/Client:82] this:%p tid:%d, username of client has already saved.\n",
                                static_cast<void*>(c)),
              ComponentTest::LogCapture::text());
    end(c);
}

// Eight threads save at once, released together on each round, while a
// lookup compares the user name: one name is stored whole, the others are
// refused with the warning, and nothing is freed twice.
TEST(Client, SaveUserNameFromManyThreads) {
    const int kThreads = 8;
    const int kRounds = 50;
    QuietCapture capture;
    Behaviour* b = keep();
    for (int round = 0; round < kRounds; ++round) {
        FakeClient* c = made(b, server("s"));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Names long enough to live on the heap.
                const std::string name = "user name saved by thread number " + std::to_string(t);
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                if (!c->saveUserName(name.c_str()))
                    ++refused;
            });
        std::thread lookup([&] {
            while (!go.load())
                std::this_thread::yield();
            ServerInfo probe = server("s");
            for (int i = 0; i < 20; ++i)
                clientIsSameAs(c, ClassID("Dev"), probe);
        });
        while (ready.load() < kThreads)
            std::this_thread::yield();
        go = true;
        for (std::thread& t : threads)
            t.join();
        lookup.join();
        EXPECT_EQ(0, refused.load());
        ServerInfo out = {};
        c->getServerInfo(out);
        const std::string saved = out.userName;
        EXPECT_EQ(0u, saved.rfind("user name saved by thread number ", 0)) << saved;
        EXPECT_EQ(saved.size(), std::strlen("user name saved by thread number 0")) << saved;
        EXPECT_TRUE(c->saveUserName("late"));
        c->getServerInfo(out);
        EXPECT_EQ(saved, out.userName);
        end(c);
    }
    EXPECT_EQ(static_cast<size_t>(kRounds * kThreads),
              ComponentTest::LogCapture::count("username of client has already saved."));
}

// A client class that overrides none of the six defaults.
TEST(Client, DefaultOperationsAreNotImplemented) {
    FakeClient* c = made(keep(), server("s"));
    Olvex::Sorvo::CTime time;
    ServerInfo info = server("x");
    ServerChallenge challenge;
    typedef bool (*Call)(FakeClient*, Olvex::Sorvo::CTime&, ServerInfo&, ServerChallenge&);
    const Call calls[] = {
        [](FakeClient* x, Olvex::Sorvo::CTime& t, ServerInfo&, ServerChallenge&) { return x->getCurrentTime(t); },
        [](FakeClient* x, Olvex::Sorvo::CTime& t, ServerInfo&, ServerChallenge&) { return x->setCurrentTime(t, 5); },
        [](FakeClient* x, Olvex::Sorvo::CTime&, ServerInfo& i, ServerChallenge&) { return x->loginAgain(i); },
        [](FakeClient* x, Olvex::Sorvo::CTime&, ServerInfo&, ServerChallenge&) { return x->checkAuthorityString("a"); },
        [](FakeClient* x, Olvex::Sorvo::CTime&, ServerInfo&, ServerChallenge&) { return x->loginFirst(); },
        [](FakeClient* x, Olvex::Sorvo::CTime&, ServerInfo&, ServerChallenge& ch) { return x->getChallenge(ch); },
    };
    for (Call call : calls) {
        Olvex::Sorvo::setLastError(0);
        EXPECT_FALSE(call(c, time, info, challenge));
        EXPECT_EQ(errorNotImplemented, Olvex::Sorvo::getLastError());
    }
    EXPECT_STREQ("", Olvex::Sorvo::getErrMsg(errorNotImplemented));
    end(c);
}

TEST(Client, LoginStatesAndActivity) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"));
    EXPECT_TRUE(clientIsCreated(c));
    Olvex::Sorvo::CTime never;
    c->getLoginTime(never);
    EXPECT_EQ(0, never.year); // no log-in yet: all zero

    b->loginOk = false;
    s_now += 10;
    EXPECT_FALSE(clientLogin(c));
    EXPECT_TRUE(clientIsCreated(c)); // a failed log-in changes nothing
    EXPECT_EQ(1, b->logins.load());

    b->loginOk = true;
    EXPECT_TRUE(clientLogin(c));
    EXPECT_TRUE(clientIsLogined(c));
    Olvex::Sorvo::CTime at;
    c->getLoginTime(at);
    EXPECT_GE(at.year, 2000);

    EXPECT_FALSE(clientUpdateBroken(c)); // checkBroken false: still logged in
    EXPECT_TRUE(clientIsLogined(c));
    b->broken = true;
    EXPECT_TRUE(clientUpdateBroken(c));
    EXPECT_TRUE(clientIsBroken(c));
    b->loginOk = false;
    EXPECT_FALSE(clientLogin(c));
    EXPECT_TRUE(clientIsBroken(c));
    b->loginOk = true;
    EXPECT_TRUE(clientLogin(c));
    EXPECT_TRUE(clientIsLogined(c));
    EXPECT_EQ(2, b->checks.load());
    end(c);
}

TEST(Client, IdleRule) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"));
    FakeClient* user = made(b, server("s"), "Dev", true);
    s_now += clientIdleMs;
    EXPECT_FALSE(clientIsIdle(c)); // exactly five minutes is not idle
    s_now += 1;
    EXPECT_TRUE(clientIsIdle(c));
    EXPECT_FALSE(clientIsIdle(user)); // made by a program: never idle

    b->loginOk = false;
    clientLogin(c); // a log-in attempt, failed, renews the activity time
    EXPECT_FALSE(clientIsIdle(c));
    b->loginOk = true;
    clientLogin(c);
    s_now += 2 * clientIdleMs;
    EXPECT_FALSE(clientIsIdle(c)); // logged in
    b->broken = true;
    clientUpdateBroken(c);
    s_now += 2 * clientIdleMs;
    EXPECT_FALSE(clientIsIdle(c)); // broken
    end(c);
    end(user);
}

TEST(Client, MatchingByClassIdPrefix) {
    Behaviour* b = keep();
    const ServerInfo info = server("s");
    struct Case {
        const char* clientClass;
        const char* requestClass;
        bool same;
    } cases[] = {
        {"Dev", "Dev.Sensor", true},   {"DevX", "Dev.Sensor", true}, {"De", "Dev.Sensor", false},
        {"Dev", "Dev", true},          {"Dev.Sensor", "Dev", true},  {"", "Dev", false},
        {"Dev", "", true},             {"Dev", ".Sensor", true},     {"Other", "Dev.Sensor", false},
        {"dev", "Dev.Sensor", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.clientClass) + " / " + k.requestClass);
        FakeClient* c = made(b, info, k.clientClass);
        EXPECT_EQ(k.same, clientIsSameAs(c, ClassID(k.requestClass), info));
        end(c);
    }
}

TEST(Client, MatchingByUserIdUsesTheWholeClassId) {
    Behaviour* b = keep();
    FakeClient* sensor = made(b, server("s"), "Dev.Sensor", false, 42);
    FakeClient* dev = made(b, server("s"), "Dev", false, 42);
    EXPECT_TRUE(clientIsSameAs(sensor, ClassID("Dev.Sensor"), 42));
    EXPECT_FALSE(clientIsSameAs(dev, ClassID("Dev.Sensor"), 42));
    EXPECT_FALSE(clientIsSameAs(sensor, ClassID("Dev.Sensor"), 43));
    b->writeUserId = false; // the id reads -1
    EXPECT_TRUE(clientIsSameAs(sensor, ClassID("Dev.Sensor"), -1));
    b->writeUserId = true;
    end(sensor);
    end(dev);
}

TEST(Client, MatchingByServerDescription) {
    Behaviour* b = keep();
    ServerInfo base = {};
    base.text1 = "host";
    base.userName = "u";
    base.text2 = "a";
    base.number1 = 1;
    FakeClient* c = made(b, base);
    typedef void (*Change)(ServerInfo&);
    struct Case {
        const char* field;
        Change change;
        bool same;
    } cases[] = {
        {"none", [](ServerInfo&) {}, true},
        {"text7", [](ServerInfo& i) { i.text7 = "x"; }, true},
        {"number4", [](ServerInfo& i) { i.number4 = 9; }, true},
        {"text11", [](ServerInfo& i) { i.text11 = "x"; }, true},
        {"reserved", [](ServerInfo& i) { i.reserved[0] = 1; }, true},
        {"text3 empty for null", [](ServerInfo& i) { i.text3 = ""; }, true},
        {"text1", [](ServerInfo& i) { i.text1 = "other"; }, false},
        {"number1", [](ServerInfo& i) { i.number1 = 2; }, false},
        {"userName", [](ServerInfo& i) { i.userName = "v"; }, false},
        {"text2", [](ServerInfo& i) { i.text2 = nullptr; }, false},
        {"text3", [](ServerInfo& i) { i.text3 = "x"; }, false},
        {"flag1", [](ServerInfo& i) { i.flag1 = 1; }, false},
        {"flag2", [](ServerInfo& i) { i.flag2 = 1; }, false},
        {"number2", [](ServerInfo& i) { i.number2 = 1; }, false},
        {"text4", [](ServerInfo& i) { i.text4 = "x"; }, false},
        {"text5", [](ServerInfo& i) { i.text5 = "x"; }, false},
        {"text9", [](ServerInfo& i) { i.text9 = "x"; }, false},
        {"text10", [](ServerInfo& i) { i.text10 = "x"; }, false},
        {"flag3", [](ServerInfo& i) { i.flag3 = 1; }, false},
        {"number3", [](ServerInfo& i) { i.number3 = 1; }, false},
        {"text8", [](ServerInfo& i) { i.text8 = "x"; }, false},
        {"text6", [](ServerInfo& i) { i.text6 = "x"; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.field);
        ServerInfo request = base;
        k.change(request);
        EXPECT_EQ(k.same, clientIsSameAs(c, ClassID("Dev"), request));
    }
    end(c);

    // A null text1 in the request matches a client whose copy is empty.
    ServerInfo empty = base;
    empty.text1 = "";
    FakeClient* e = made(b, empty);
    ServerInfo request = base;
    request.text1 = nullptr;
    EXPECT_TRUE(clientIsSameAs(e, ClassID("Dev"), request));
    end(e);
}

TEST(Client, UsingMarkIsExchangedOnce) {
    FakeClient* c = made(keep(), server("s"));
    EXPECT_EQ(0, clientGetAndMarkUsing(c));
    EXPECT_EQ(1, clientGetAndMarkUsing(c));
    end(c);
}

TEST(Client, StatusProcedureLimitAndCustomData) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"));
    struct Target {
        void proc(void*, ClassID, TComPtr<IClient>, IClient::Status, int) {}
    } targets[9];
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(c->attachStatusProc(IClient::StatusProc(&Target::proc, &targets[i])));
    EXPECT_FALSE(c->attachStatusProc(IClient::StatusProc(&Target::proc, &targets[8])));
    EXPECT_FALSE(c->attachStatusProc(IClient::StatusProc(&Target::proc, &targets[0]))); // attached already
    EXPECT_FALSE(c->attachStatusProc(IClient::StatusProc()));
    EXPECT_TRUE(c->detachStatusProc(IClient::StatusProc(&Target::proc, &targets[2])));
    EXPECT_FALSE(c->detachStatusProc(IClient::StatusProc(&Target::proc, &targets[2])));
    EXPECT_FALSE(c->detachStatusProc(IClient::StatusProc()));
    EXPECT_TRUE(c->attachStatusProc(IClient::StatusProc(&Target::proc, &targets[8])));
    EXPECT_FALSE(c->attachStatusProc(IClient::StatusProc(&Target::proc, &targets[8], 0xFFFFFFFFu)));

    EXPECT_EQ(nullptr, c->getCustomData());
    int data = 0;
    c->setCustomData(&data);
    EXPECT_EQ(&data, c->getCustomData());
    end(c);
}

struct AbortWatch {
    Behaviour* b = nullptr;
    std::atomic<int> calls{0};
    void* data = nullptr;
    std::string classId;
    IClient* client = nullptr;
    int status = -1, detail = -1, refsInCall = 0;
    void proc(void* custom, ClassID clsid, TComPtr<IClient> c, IClient::Status s, int d) {
        calls++;
        b->event("status");
        data = custom;
        classId = clsid.name;
        client = c.get();
        status = s;
        detail = d;
        refsInCall = getRefCount(c.get());
    }
};

TEST(Client, AbortReportsThenLogsOut) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"), "Dev.Abort");
    int custom = 0;
    c->setCustomData(&custom);
    AbortWatch w1, w2;
    w1.b = w2.b = b;
    ASSERT_TRUE(c->attachStatusProc(IClient::StatusProc(&AbortWatch::proc, &w1)));
    ASSERT_TRUE(c->attachStatusProc(IClient::StatusProc(&AbortWatch::proc, &w2)));
    const int before = getRefCount(c);
    b->takeEvents();
    for (bool result : {true, false}) {
        b->logoutResult = result;
        EXPECT_EQ(result, c->abort(7));
    }
    EXPECT_EQ(before, getRefCount(c));
    EXPECT_EQ((std::vector<std::string>{"status", "status", "logout", "status", "status", "logout"}),
              b->takeEvents());
    for (AbortWatch* w : {&w1, &w2}) {
        EXPECT_EQ(2, w->calls.load());
        EXPECT_EQ(&custom, w->data);
        EXPECT_EQ("Dev.Abort", w->classId);
        EXPECT_EQ(c, w->client);
        EXPECT_EQ(2, w->status);
        EXPECT_EQ(7, w->detail);
        EXPECT_GT(w->refsInCall, before);
    }
    EXPECT_EQ(0, b->ownReleases.load()); // the references went back through the client list
    end(c);
}

// abort's own reference keeps the client alive: when another holder's
// release came meanwhile, abort's release is the last and ends the client.
struct ReleaseInside {
    IClient* client = nullptr;
    void proc(void*, ClassID, TComPtr<IClient>, IClient::Status, int) {
        IClient* c = client;
        client = nullptr;
        if (c)
            CComponentHelper::release(c);
    }
};

TEST(Client, AbortWhileTheLastOtherHolderReleases) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"));
    ReleaseInside r;
    r.client = c;
    c->attachStatusProc(IClient::StatusProc(&ReleaseInside::proc, &r));
    b->takeEvents();
    EXPECT_TRUE(c->abort(1));
    EXPECT_EQ((std::vector<std::string>{"logout", "logout", "destroy"}), b->takeEvents());
    EXPECT_EQ(1, b->destroyed.load());
}

TEST(Client, CurrentUserIdPerThread) {
    Behaviour* b = keep();
    FakeClient* c = made(b, server("s"), "Dev", false, 31);
    FakeClient* minus = made(b, server("s"), "Dev", false, 99);
    std::thread([&] {
        EXPECT_EQ(0, IClient::getCurrentUserID());
        EXPECT_TRUE(CComponentHelper::setAsCurrentUser(c));
        EXPECT_EQ(31, IClient::getCurrentUserID());
        std::thread([] { EXPECT_EQ(0, IClient::getCurrentUserID()); }).join();
        EXPECT_FALSE(CComponentHelper::setAsCurrentUser(nullptr));
        EXPECT_EQ(31, IClient::getCurrentUserID());
        b->writeUserId = false;
        EXPECT_TRUE(CComponentHelper::setAsCurrentUser(minus));
        EXPECT_EQ(-1, IClient::getCurrentUserID());
        b->writeUserId = true;
    }).join();
    end(c);
    end(minus);
}

TEST(Client, NegativeUserIdsKeepTheirSign) {
    FakeClient* c = made(keep(), server("s"), "Dev", false, -123456);
    std::thread([&] {
        CComponentHelper::setAsCurrentUser(c);
        EXPECT_EQ(-123456, IClient::getCurrentUserID());
    }).join();
    end(c);
}

TEST(ClientDeathTest, BrokenPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeClient* bare = new FakeClient(keep(), 1);
    ServerInfo info = server("s");
    EXPECT_DEATH(clientLogin(bare), "assertion \\(client != NULL && client->m_internal != NULL\\) failed in .*"
                                    "clientLogin.*: src/component/Client\\(216\\)");
    EXPECT_DEATH(clientIsIdle(nullptr), "src/component/Client\\(267\\)");
    EXPECT_DEATH(clientGetAndMarkUsing(bare), "src/component/Client\\(278\\)");
    EXPECT_DEATH(clientIsSameAs(bare, ClassID("Dev"), 1), "src/component/Client\\(176\\)");
    EXPECT_DEATH(clientIsSameAs(bare, ClassID("Dev"), info), "src/component/Client\\(185\\)");
    EXPECT_DEATH(bare->getServerInfo(info), "assertion \\(m_internal\\) failed .*Src/Component/Client\\(44\\)");
    EXPECT_DEATH(bare->abort(1), "Src/Component/Client\\(99\\)");
    EXPECT_DEATH(bare->getCustomData(), "Src/Component/Client\\(130\\)");
    FakeClient* c = made(keep(), info);
    EXPECT_DEATH(clientCreateInternal(c, ClassID("Dev"), info, false),
                 "assertion \\(client != NULL && client->m_internal == NULL\\) failed .*src/component/Client\\(169\\)");
    end(c);
    end(bare);
}

} // namespace

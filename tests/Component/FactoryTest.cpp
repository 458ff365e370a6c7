// The factory registry, class-id lists and the component error messages.
// test-label: threaded
#include "Zarorove/Component/Factory.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/FactoryRegistryInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Component = Olvex::Component;
namespace Sorvo = Olvex::Sorvo;

namespace {

class Factory : public Component::IFactoryUnknown {
public:
    explicit Factory(const char* id) : m_id(id) {}
    const char* classId() const override { return m_id; }

private:
    const char* m_id;
};

std::vector<std::string> listOf(const char* iid) {
    Component::ClassIDList list(iid);
    std::vector<std::string> ids;
    for (size_t i = 0; i < list.count(); ++i) {
        Sorvo::String id = list[static_cast<int>(i)];
        ids.push_back(std::string(id.c_str(), id.size()));
    }
    return ids;
}

Component::IFactoryUnknown* lookUp(const char* iid, const char* cid, int* result) {
    Sorvo::CRecursiveGuard guard(Component::factoryMutex());
    Component::IFactoryUnknown* factory = reinterpret_cast<Component::IFactoryUnknown*>(1);
    *result = Component::findFactory(iid, cid, &factory);
    return factory;
}

// Runs first in this program: nothing has registered a factory yet.
TEST(ComponentMessages, RegisteredByTheFirstFactory) {
    struct Expected {
        int code;
        const char* text;
    } const table[] = {
        {0x10030000, "Component error: interface not found!"},
        {0x10030001, "Component error: class not found!"},
        {0x10030002, "Component error: client not found!"},
        {0x10030003, "Component error: client not exist!"},
        {0x10030004, "Component error: not login yet!"},
        {0x10030005, "Component error: tring login!"},
        {0x10030006, "Component error: user's name not valid!"},
        {0x10030007, "Component error: password not valid!"},
        {0x10030008, "Component error: peer has been blocked!"},
        {0x10030009, "Component error: peer in blacklist!"},
        {0x1003000A, "Component error: user's name has been used!"},
        {0x1003000B, "Component error: too many connections!"},
        {0x1003000C, "Component error: no authority!"},
        {0x1003000D, "Component error: creating object failed!"},
        {0x1003000E, "Component error: getting instance failed!"},
        {0x1003000F, "Component error: login challenge!"},
    };
    for (const Expected& e : table)
        EXPECT_STREQ("", Sorvo::getErrMsg(e.code)) << std::hex << e.code << " before any factory";

    Factory first("First");
    first.unregisterFactory("Messages");
    EXPECT_STREQ("", Sorvo::getErrMsg(0x10030000)) << "unregistering registers no message";

    EXPECT_TRUE(first.registerFactory("Messages"));
    for (const Expected& e : table)
        EXPECT_STREQ(e.text, Sorvo::getErrMsg(e.code)) << std::hex << e.code;
    EXPECT_STREQ("", Sorvo::getErrMsg(0x10030010)) << "errorNotImplemented has no message";
    EXPECT_EQ(0x10030010, Component::errorNotImplemented);

    // Once per process: a replaced message stays replaced.
    Sorvo::setErrMsg(0x1003000F, "replaced");
    Factory second("Second");
    second.registerFactory("Messages");
    EXPECT_STREQ("replaced", Sorvo::getErrMsg(0x1003000F));
    Sorvo::setErrMsg(0x1003000F, "Component error: login challenge!");
    first.unregisterFactory("Messages");
    second.unregisterFactory("Messages");
}

TEST(FactoryRegistry, RegisterReplaceAndLookUp) {
    Factory a("Same"), b("Same");
    EXPECT_TRUE(a.registerFactory("Replace"));
    EXPECT_TRUE(b.registerFactory("Replace"));
    int result = -1;
    EXPECT_EQ(&b, lookUp("Replace", "Same", &result)) << "the second replaces the first";
    EXPECT_EQ(0, result);

    EXPECT_EQ(nullptr, lookUp("NeverUsed", "Same", &result));
    EXPECT_EQ(Component::errorInterfaceNotFound, result);
    EXPECT_EQ(nullptr, lookUp("Replace", "Other", &result));
    EXPECT_EQ(Component::errorClassNotFound, result);

    // Unregistering clears whichever factory is stored under the pair.
    EXPECT_TRUE(a.unregisterFactory("Replace"));
    EXPECT_EQ(nullptr, lookUp("Replace", "Same", &result));
    EXPECT_EQ(0, result) << "the pair stays listed";
    EXPECT_EQ(std::vector<std::string>{"Same"}, listOf("Replace"));
}

TEST(FactoryRegistry, OneFactoryUnderTwoInterfaces) {
    Factory f("Shared");
    f.registerFactory("TwoA");
    f.registerFactory("TwoB");
    EXPECT_EQ(std::vector<std::string>{"Shared"}, listOf("TwoA"));
    EXPECT_EQ(std::vector<std::string>{"Shared"}, listOf("TwoB"));
    int result;
    EXPECT_EQ(&f, lookUp("TwoA", "Shared", &result));
    EXPECT_EQ(&f, lookUp("TwoB", "Shared", &result));
    f.unregisterFactory("TwoA");
    EXPECT_EQ(&f, lookUp("TwoB", "Shared", &result)) << "only the named interface id changes";
    f.unregisterFactory("TwoB");
}

TEST(FactoryRegistry, UnregisterUnderANewInterfaceIdListsTheClass) {
    Factory f("Ghost");
    EXPECT_TRUE(f.unregisterFactory("OnlyUnregistered"));
    EXPECT_EQ(std::vector<std::string>{"Ghost"}, listOf("OnlyUnregistered"));
    int result;
    EXPECT_EQ(nullptr, lookUp("OnlyUnregistered", "Ghost", &result));
    EXPECT_EQ(0, result);
}

TEST(ClassIDList, ByteOrderAndSnapshots) {
    Factory b("b"), B("B"), a("a");
    b.registerFactory("Order");
    B.registerFactory("Order");
    a.registerFactory("Order");
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b"}), listOf("Order"));

    Component::ClassIDList before("Order");
    Factory later("c");
    later.registerFactory("Order");
    EXPECT_EQ(3u, before.count()) << "a list does not follow later registrations";
    EXPECT_EQ(4u, Component::ClassIDList("Order").count());

    EXPECT_EQ(0u, Component::ClassIDList("NothingEverHere").count());

    // A class id longer than the string's inner buffer comes back whole.
    std::string longId(100, 'L');
    Factory longFactory(longId.c_str());
    longFactory.registerFactory("Long");
    EXPECT_EQ(std::vector<std::string>{longId}, listOf("Long"));
    for (Factory* f : {&b, &B, &a, &later})
        f->unregisterFactory("Order");
    longFactory.unregisterFactory("Long");
}

TEST(ClassIDList, IndexOutOfRangeIsABrokenPrecondition) {
    Factory f("Only");
    f.registerFactory("Range");
    Component::ClassIDList list("Range");
    ASSERT_EQ(1u, list.count());
    const char* report =
        "assertion \\(\\(size_t\\)index < m_internal->ids.size\\(\\)\\) failed in .*Src/Component/ComponentFactory\\(309\\)";
    EXPECT_DEATH(list[1], report);
    EXPECT_DEATH(list[-1], report) << "a negative index widens to a huge one";
    f.unregisterFactory("Range");
}

// A factory whose classId itself uses the registry: the lock admits its owner.
class ReentrantFactory : public Component::IFactoryUnknown {
public:
    const char* classId() const override {
        Component::ClassIDList inner("Reentrant");
        seen = inner.count();
        return "Inner";
    }
    mutable size_t seen = 99;
};

TEST(FactoryRegistry, ClassIdMayCallTheRegistry) {
    ReentrantFactory f;
    EXPECT_TRUE(f.registerFactory("Reentrant"));
    EXPECT_EQ(0u, f.seen);
    EXPECT_EQ(std::vector<std::string>{"Inner"}, listOf("Reentrant"));
    f.unregisterFactory("Reentrant");
}

TEST(FactoryRegistry, ThreadsRegisterListAndUnregister) {
    const int kThreads = 8;
    const int kRounds = 200;
    std::vector<std::string> ids;
    for (int t = 0; t < kThreads; ++t)
        ids.push_back("T" + std::to_string(t));
    std::vector<Factory*> factories;
    for (const std::string& id : ids)
        factories.push_back(new Factory(id.c_str()));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                factories[t]->registerFactory("Threads");
                int result;
                if (lookUp("Threads", ids[t].c_str(), &result) != factories[t])
                    bad.fetch_add(1);
                Component::ClassIDList list("Threads");
                if (list.count() < 1 || list.count() > kThreads)
                    bad.fetch_add(1);
                factories[t]->unregisterFactory("Threads");
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(ids, listOf("Threads")) << "every class id stays listed, in order";
    for (Factory* f : factories)
        delete f;
}

} // namespace

// The component registry: creators, new objects, shared instances and their
// keys, and the end of registry-made objects.
// test-label: threaded
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/ComponentRegistryInternal.h"
#include "Component/UnknownInternal.h"
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Component = Olvex::Component;
using ComponentTest::LogCapture;
using ComponentTest::Thing;

namespace {

int countOf(Component::IUnknown* object) { return Component::getRefCount(object); }

std::atomic<int> s_made{0};
std::atomic<int> s_destroyed{0};
std::atomic<const Component::ServerInfo*> s_lastInfo{nullptr};

Component::IUnknown* makeThing(const Component::ServerInfo* info) {
    s_lastInfo.store(info);
    s_made.fetch_add(1);
    return new Thing(&s_destroyed, info ? info->number1 : -1);
}

Component::IUnknown* makeNothing(const Component::ServerInfo*) { return nullptr; }

Component::IUnknown* makeOther(const Component::ServerInfo*) { return new Thing(&s_destroyed, 1000); }

// Module lookups go to an empty directory of the test's own, never to the
// system's search path.
class Registry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarorove-registry-XXXXXX";
        std::vector<char> buffer(base.begin(), base.end());
        buffer.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(buffer.data()));
        s_dir = buffer.data();
        Component::setModuleDirectory(s_dir.c_str());
    }
    static void TearDownTestSuite() {
        Component::setModuleDirectory(nullptr);
        rmdir(s_dir.c_str());
    }
    static std::string s_dir;
};
std::string Registry::s_dir;

TEST_F(Registry, CreateMakesNewObjectsAndNamesThem) {
    EXPECT_TRUE(Component::registerComponent("Creates", &makeThing));
    Component::ServerInfo info = {};
    info.number1 = 5;
    Component::IUnknown* a = Component::createComponentObject("Creates", &info);
    EXPECT_EQ(&info, s_lastInfo.load()) << "the creator gets the description";
    Component::IUnknown* b = Component::createComponentObject("Creates", nullptr);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(5, static_cast<Thing*>(a)->tag());
    EXPECT_EQ(1, countOf(a)) << "the count is what the creator handed over";
    EXPECT_EQ("Creates", Component::UnknownAccess::record(a)->name);
    EXPECT_FALSE(Component::UnknownAccess::record(a)->isInstance.load());
    int before = s_destroyed.load();
    EXPECT_EQ(0, a->release());
    EXPECT_EQ(0, b->release());
    EXPECT_EQ(before + 2, s_destroyed.load());
}

TEST_F(Registry, UnknownNamesAndEmptyCreators) {
    LogCapture capture;
    EXPECT_EQ(nullptr, Component::createComponentObject("NoSuchComponent", nullptr));
    EXPECT_EQ(nullptr, Component::getComponentInstance("NoSuchComponent", nullptr));
    Component::registerComponent("MakesNothing", &makeNothing);
    EXPECT_EQ(nullptr, Component::createComponentObject("MakesNothing", nullptr));
    EXPECT_EQ(nullptr, Component::getComponentInstance("MakesNothing", nullptr));
    EXPECT_EQ("", LogCapture::text()) << "no message when nothing can be made";

    // The failed attempt left an entry: registering now is a replacement.
    EXPECT_TRUE(Component::registerComponent("NoSuchComponent", &makeThing));
    EXPECT_EQ("warn  registerComponentCreator creator for 'NoSuchComponent' already exist!\n", LogCapture::text());
    Component::IUnknown* object = Component::createComponentObject("NoSuchComponent", nullptr);
    ASSERT_NE(nullptr, object);
    object->release();
}

TEST_F(Registry, ReplacingACreator) {
    LogCapture capture;
    Component::registerComponent("Replaced", &makeThing);
    EXPECT_EQ("", LogCapture::text());
    Component::IUnknown* shared = Component::getComponentInstance("Replaced", nullptr);
    EXPECT_TRUE(Component::registerComponent("Replaced", &makeOther));
    EXPECT_EQ("warn  registerComponentCreator creator for 'Replaced' already exist!\n", LogCapture::text());
    Component::IUnknown* fresh = Component::createComponentObject("Replaced", nullptr);
    EXPECT_EQ(1000, static_cast<Thing*>(fresh)->tag()) << "the new creator wins";
    EXPECT_EQ(shared, Component::getComponentInstance("Replaced", nullptr)) << "instances stay";
    shared->release();
    shared->release();
    fresh->release();
}

TEST_F(Registry, SharedInstancesByKey) {
    Component::registerComponent("Shared", &makeThing);
    Component::ServerInfo base = {};
    base.text1 = "host";
    base.number1 = 1;
    base.userName = "user";
    base.text2 = "two";
    base.flag1 = 1;

    Component::IUnknown* first = Component::getComponentInstance("Shared", &base);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, countOf(first));
    EXPECT_TRUE(Component::UnknownAccess::record(first)->isInstance.load());
    EXPECT_EQ(first, Component::getComponentInstance("Shared", &base));
    EXPECT_EQ(2, countOf(first)) << "the same key shares the object";

    // Fields outside the key are not compared; each key field is.
    Component::ServerInfo outside = base;
    outside.text3 = "three";
    outside.number2 = 99;
    outside.flag2 = 1;
    outside.text11 = "eleven";
    outside.number4 = 4;
    outside.reserved[0] = 1;
    EXPECT_EQ(first, Component::getComponentInstance("Shared", &outside));
    EXPECT_EQ(3, countOf(first));

    struct Change {
        const char* what;
        void (*apply)(Component::ServerInfo&);
    } const changes[] = {
        {"text1", [](Component::ServerInfo& i) { i.text1 = "other"; }},
        {"number1", [](Component::ServerInfo& i) { i.number1 = 2; }},
        {"userName", [](Component::ServerInfo& i) { i.userName = "someone"; }},
        {"text2", [](Component::ServerInfo& i) { i.text2 = nullptr; }},
        {"flag1", [](Component::ServerInfo& i) { i.flag1 = 0; }},
    };
    std::vector<Component::IUnknown*> others;
    for (const Change& change : changes) {
        Component::ServerInfo info = base;
        change.apply(info);
        Component::IUnknown* other = Component::getComponentInstance("Shared", &info);
        EXPECT_NE(first, other) << change.what;
        others.push_back(other);
    }
    for (Component::IUnknown* o : others)
        EXPECT_EQ(0, o->release());
    for (int i = 3; i > 0; --i)
        EXPECT_EQ(i - 1, first->release());
}

TEST_F(Registry, NullDescriptionAndAllZeroDescriptionDiffer) {
    Component::registerComponent("NullOrZero", &makeThing);
    Component::ServerInfo zero = {};
    Component::IUnknown* withNull = Component::getComponentInstance("NullOrZero", nullptr);
    Component::IUnknown* withZero = Component::getComponentInstance("NullOrZero", &zero);
    EXPECT_NE(withNull, withZero);
    // A null text and an empty text are the same key.
    Component::ServerInfo emptyTexts = {};
    emptyTexts.text1 = "";
    emptyTexts.userName = "";
    emptyTexts.text2 = "";
    EXPECT_EQ(withZero, Component::getComponentInstance("NullOrZero", &emptyTexts));
    EXPECT_EQ(withNull, Component::getComponentInstance("NullOrZero", nullptr));
    for (Component::IUnknown* o : {withNull, withNull, withZero, withZero})
        o->release();
}

TEST_F(Registry, AfterTheLastReleaseTheKeyMakesANewInstance) {
    Component::registerComponent("Renewed", &makeThing);
    Component::ServerInfo info = {};
    info.text1 = "a";
    int madeBefore = s_made.load();
    Component::IUnknown* first = Component::getComponentInstance("Renewed", &info);
    int destroyedBefore = s_destroyed.load();
    EXPECT_EQ(0, first->release());
    EXPECT_EQ(destroyedBefore + 1, s_destroyed.load());
    Component::IUnknown* second = Component::getComponentInstance("Renewed", &info);
    EXPECT_EQ(madeBefore + 2, s_made.load()) << "a new instance was made";
    EXPECT_EQ(1, countOf(second));
    second->release();
}

// A creator that keeps its objects in an object table and shares them
// through getComponentInstance: the table's lock comes before the registry's.
Component::Detail::CObjectTable s_table;
class AnyKey : public Component::Detail::key_base {
public:
    bool match(Component::IUnknown*) const override { return true; }
};
Component::IUnknown* makeTabled(const Component::ServerInfo*) {
    s_table.lock();
    Component::IUnknown* object = s_table.find(AnyKey());
    if (!object) {
        object = new Thing(&s_destroyed, 77);
        s_table.insert(object);
    }
    s_table.unlock();
    return object;
}

TEST_F(Registry, TabledSharedInstances) {
    Component::registerComponent("Tabled", &makeTabled);
    Component::ServerInfo x = {}, y = {};
    x.text1 = "x";
    y.text1 = "y";
    Component::IUnknown* a = Component::getComponentInstance("Tabled", &x);
    Component::IUnknown* b = Component::getComponentInstance("Tabled", &y);
    EXPECT_EQ(a, b) << "the creator hands out its one object for both keys";
    EXPECT_EQ(2, countOf(a));
    int before = s_destroyed.load();
    EXPECT_EQ(1, a->release());
    EXPECT_EQ(0, b->release());
    EXPECT_EQ(before + 1, s_destroyed.load());
    EXPECT_EQ(0u, s_table.count());
    // Both records left the registry: new objects are made for both keys.
    Component::IUnknown* c = Component::getComponentInstance("Tabled", &x);
    EXPECT_EQ(1, countOf(c));
    c->release();
}

// A component's own addRef that creates a component: getComponentInstance
// calls it under the registry's lock, so the nested creation holds the lock
// twice. The nested creator still runs with the lock free: another thread
// can take it meanwhile.
std::atomic<int> s_probes{0};
std::atomic<int> s_probesFree{0};
Component::IUnknown* makeProbe(const Component::ServerInfo*) {
    ++s_probes;
    std::thread other([] {
        if (Component::componentMutex().tryEnter()) {
            ++s_probesFree;
            Component::componentMutex().leave();
        }
    });
    other.join();
    return nullptr;
}
class CreatingOnAddRef : public Thing {
public:
    CreatingOnAddRef() : Thing(&s_destroyed, 0) {}
    int addRef() override {
        Component::createComponentObject("AddRefProbe", nullptr);
        return Thing::addRef();
    }
};
Component::IUnknown* makeCreatingOnAddRef(const Component::ServerInfo*) { return new CreatingOnAddRef; }

TEST_F(Registry, ACreatorCalledFromAnAddRefUnderTheLockRunsWithTheLockFree) {
    Component::registerComponent("AddRefProbe", &makeProbe);
    Component::registerComponent("CreatesOnAddRef", &makeCreatingOnAddRef);
    const int probes = s_probes.load(), probesFree = s_probesFree.load();
    Component::IUnknown* first = Component::getComponentInstance("CreatesOnAddRef", nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(probes, s_probes.load());
    EXPECT_EQ(first, Component::getComponentInstance("CreatesOnAddRef", nullptr));
    EXPECT_EQ(probes + 1, s_probes.load()) << "the addRef ran once";
    EXPECT_EQ(probesFree + 1, s_probesFree.load()) << "the nested creator ran under the registry's lock";
    EXPECT_EQ(2, countOf(first));
    EXPECT_EQ(1, first->release());
    EXPECT_EQ(0, first->release());
}

// No module lookup happens here, so the death tests need no module directory
// (a death-test child would leave its own behind).
TEST(RegistryDeathTest, BrokenPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Component::registerComponent("Orphan", &makeThing);
    EXPECT_DEATH(
        {
            Thing* thing = new Thing;
            Component::destroyComponent(thing, "NeverRegisteredAnywhere", true);
        },
        "assertion \\(pi != s_componentMap.end\\(\\)\\) failed in .*Src/Component/OldUnknown\\(460\\)");
    EXPECT_DEATH(
        {
            Thing* thing = new Thing;
            Component::destroyComponent(thing, "Orphan", true);
        },
        "assertion \\(pj != \\(\\*pi\\).second.instances.end\\(\\)\\) failed in .*Src/Component/OldUnknown\\(473\\)");
    EXPECT_DEATH(Component::registerComponent(nullptr, &makeThing), "assertion \\(name\\) failed");
    EXPECT_DEATH(Component::createComponentObject(nullptr, nullptr), "assertion \\(name\\) failed");
    EXPECT_DEATH(Component::getComponentInstance(nullptr, nullptr), "assertion \\(name\\) failed");
    Thing* plain = new Thing;
    EXPECT_TRUE(Component::destroyComponent(plain, "Orphan", false)) << "a named object that was not shared";
    plain->release();
}

TEST_F(Registry, ThreadsShareAndReleaseInstances) {
    Component::registerComponent("Racing", &makeThing);
    const int madeBefore = s_made.load();
    const int destroyedBefore = s_destroyed.load();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Component::ServerInfo info = {};
            for (int r = 0; r < 1000; ++r) {
                info.number1 = (t + r) % 4;
                Component::IUnknown* object = Component::getComponentInstance("Racing", &info);
                if (!object || countOf(object) < 1 || static_cast<Thing*>(object)->tag() != info.number1)
                    bad.fetch_add(1);
                if (object)
                    object->release();
                Component::IUnknown* fresh = Component::createComponentObject("Racing", nullptr);
                if (!fresh || countOf(fresh) != 1)
                    bad.fetch_add(1);
                if (fresh)
                    fresh->release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(s_made.load() - madeBefore, s_destroyed.load() - destroyedBefore) << "every object ended once";
}

} // namespace

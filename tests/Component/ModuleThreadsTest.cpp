// Component modules loaded from several threads: the registry loading a
// module on one thread while another thread loads a plug-in that registers
// its component from its static constructor; several threads loading one
// module at once; and a plug-in that registers itself while the registry
// loads it. Every round copies the built modules into the test's temporary
// directory under fresh names, so that each load is a new one (modules are
// never unloaded).
// test-label: threaded
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/Unknown.h"

#include "Component/ComponentRegistryInternal.h"
#include "Platform/Module.h"
#include "TestWidget.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Component = Olvex::Component;
using TestCommon::LogCapture;

namespace {

// The name the plug-in registers, and what its constructor runs first; both
// set before the load starts.
std::string s_pluginName;
std::function<void()> s_inConstructor;

} // namespace

// Called by the plug-in's static constructor (the test program exports it).
extern "C" __attribute__((visibility("default"))) const char* testPluginLoading() {
    if (s_inConstructor)
        s_inConstructor();
    return s_pluginName.c_str();
}

namespace {

std::string built(const char* file) { return std::string(ZAROROVE_TEST_MODULE_DIR) + "/" + file; }

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in.good() && out.good();
}

const char* makerOf(Component::IUnknown* object) {
    ITestWidget* widget = dynamic_cast<ITestWidget*>(object);
    return widget ? widget->maker() : "(none)";
}

int failed(int round, const char* what) {
    std::fprintf(stderr, "round %d: %s\n", round, what);
    return 1;
}

// The two-thread case, in rounds: thread B loads a plug-in whose static
// constructor registers its component, and is held in that constructor until
// thread A, creating a component whose module the registry loads, has had
// the time to reach the loader; then the constructor registers. Both threads
// must finish. A round that does not finish within a minute ends the
// process, whose threads may be waiting for each other for good.
int twoThreadRounds(const std::string& dir) {
    for (int round = 0; round < 4; ++round) {
        const std::string component = "Round" + std::to_string(round);
        const std::string plugin = dir + "/plugin" + std::to_string(round) + ".so";
        if (!copyFile(built("libRounds.so"), dir + "/lib" + component + ".so") ||
            !copyFile(built("libPlugin.so"), plugin))
            return failed(round, "could not copy the modules");
        s_pluginName = "Plugged" + std::to_string(round);
        std::atomic<bool> constructing{false}, creating{false}, aDone{false}, bDone{false};
        s_inConstructor = [&] {
            constructing = true;
            TestCommon::eventually([&] { return creating.load(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        Olvex::Platform::ModuleHandle handle = nullptr;
        Component::IUnknown* made = nullptr;
        std::thread b([&] {
            handle = Olvex::Platform::loadModule(plugin.c_str());
            bDone = true;
        });
        std::thread a([&] {
            TestCommon::eventually([&] { return constructing.load(); });
            creating = true;
            made = Component::createComponentObject(component.c_str(), nullptr);
            aDone = true;
        });
        if (!TestCommon::eventually([&] { return aDone.load() && bDone.load(); }, 6000, 10)) {
            failed(round, aDone.load() ? "the plug-in's load did not finish"
                                       : bDone.load() ? "the creation did not finish" : "neither thread finished");
            std::_Exit(2);
        }
        a.join();
        b.join();
        s_inConstructor = nullptr;
        if (!handle)
            return failed(round, "the plug-in did not load (a temporary directory mounted noexec?)");
        if (!made || std::string("Rounds") != makerOf(made))
            return failed(round, "no object from the module's creator");
        made->release();
        Component::IUnknown* registered = Component::createComponentObject(s_pluginName.c_str(), nullptr);
        if (!registered || std::string("Plugin") != makerOf(registered))
            return failed(round, "no object from the plug-in's registered creator");
        registered->release();
    }
    return 0;
}

class ModuleThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        Component::setModuleDirectory(m_dir.path().c_str());
    }
    void TearDown() override {
        Component::setModuleDirectory(nullptr);
        s_inConstructor = nullptr;
    }

    // `count` threads create a component of `name` at once; the objects.
    static std::vector<Component::IUnknown*> createAtOnce(const std::string& name, int count) {
        std::vector<Component::IUnknown*> made(static_cast<size_t>(count), nullptr);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                made[static_cast<size_t>(t)] = Component::createComponentObject(name.c_str(), nullptr);
            });
        while (ready.load() < count)
            std::this_thread::yield();
        go = true;
        for (std::thread& t : threads)
            t.join();
        return made;
    }

    TestCommon::TempDir m_dir{"zarorove-modules"};
};

using ModuleThreadsDeathTest = ModuleThreads;

// The child is forked from this process and uses its temporary directory,
// which the parent removes.
TEST_F(ModuleThreadsDeathTest, RegistryLoadWhileAPlugInRegistersFromItsConstructor) {
    GTEST_FLAG_SET(death_test_style, "fast");
    LogCapture capture;
    const std::string dir = m_dir.path();
    EXPECT_EXIT(std::_Exit(twoThreadRounds(dir)), ::testing::ExitedWithCode(0), "");
}

// A log printer that uses the registry while the registry logs under its
// lock ("already exist!" when a creator is registered again, "get proc
// failed" when a module lacks its creator), so that the printer's thread
// holds the lock twice. What the printer does must leave the lock whole:
// a creator it calls runs with the lock free (another thread can take it),
// and the module it loads is loaded with the lock free, while another thread
// loads a plug-in that registers itself from its static constructor (holding
// the loader's lock, it waits for the registry's; a load under the registry's
// lock would wait for the loader's for good).
struct NestedUse {
    std::string dir;
    std::atomic<bool> done{false};
    bool probeFree = false;
    bool madeByModule = false;
    bool pluginLoaded = false;
};
NestedUse* s_nested = nullptr;

Component::IUnknown* probeCreator(const Component::ServerInfo*) {
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (Component::componentMutex().tryEnter()) {
            taken = true;
            Component::componentMutex().leave();
        }
    });
    other.join();
    s_nested->probeFree = taken.load();
    return nullptr;
}

void registryUsingPrinter(const char* text) {
    NestedUse& n = *s_nested;
    if (n.done.load() || (!std::strstr(text, "already exist!") && !std::strstr(text, "get proc")))
        return;
    Component::createComponentObject("Probe", nullptr);
    s_pluginName = "NestedPlugin";
    std::atomic<bool> constructing{false}, loading{false};
    s_inConstructor = [&] {
        constructing = true;
        TestCommon::eventually([&] { return loading.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    Olvex::Platform::ModuleHandle handle = nullptr;
    std::thread b([&] { handle = Olvex::Platform::loadModule((n.dir + "/nestedplugin.so").c_str()); });
    TestCommon::eventually([&] { return constructing.load(); });
    loading = true;
    Component::IUnknown* made = Component::createComponentObject("Round0", nullptr);
    b.join();
    s_inConstructor = nullptr;
    n.madeByModule = made && std::string("Rounds") == makerOf(made);
    if (made)
        made->release();
    Component::IUnknown* plugged = handle ? Component::createComponentObject("NestedPlugin", nullptr) : nullptr;
    n.pluginLoaded = plugged && std::string("Plugin") == makerOf(plugged);
    if (plugged)
        plugged->release();
    n.done = true;
}

TEST_F(ModuleThreadsDeathTest, APrinterThatUsesTheRegistryWhileItLogsUnderItsLock) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(copyFile(built("libRounds.so"), m_dir / "libRound0.so"));
    ASSERT_TRUE(copyFile(built("libRounds.so"), m_dir / "libNoProc.so")); // exports no createNoProcObject
    ASSERT_TRUE(copyFile(built("libPlugin.so"), m_dir / "nestedplugin.so"));
    const std::string dir = m_dir.path();
    struct Trigger {
        const char* what;
        void (*run)();
    } const triggers[] = {
        {"a creator registered again",
         [] {
             Component::registerComponent("Twice", &probeCreator);
             Component::registerComponent("Twice", &probeCreator);
         }},
        {"a module without its creator", [] { Component::createComponentObject("NoProc", nullptr); }},
    };
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.what);
        EXPECT_EXIT(
            {
                alarm(120);
                NestedUse nested;
                nested.dir = dir;
                s_nested = &nested;
                Component::registerComponent("Probe", &probeCreator);
                Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&registryUsingPrinter));
                trigger.run();
                Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
                const bool ok = nested.done.load() && nested.probeFree && nested.madeByModule && nested.pluginLoaded;
                if (!ok)
                    std::fprintf(stderr, "printer ran %d, lock free for the creator %d, module's object %d, plug-in %d\n",
                                 nested.done.load(), nested.probeFree, nested.madeByModule, nested.pluginLoaded);
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The registry writes its two lines with its lock free: a print hook that
// hands the line to another thread which uses the registry, and waits for
// it, returns (and that thread finds the lock free).
std::atomic<int> s_linesStored{0};
std::atomic<bool> s_lockWasFree{true};

bool storeLineThroughTheRegistry(const char* text) {
    if (!std::strstr(text, "already exist!") && !std::strstr(text, "get proc"))
        return true;
    std::thread worker([] {
        if (Component::componentMutex().tryEnter())
            Component::componentMutex().leave();
        else
            s_lockWasFree = false;
        if (Component::IUnknown* store = Component::createComponentObject("Store", nullptr))
            store->release();
        ++s_linesStored;
    });
    worker.join();
    return true;
}

Component::IUnknown* makeStore(const Component::ServerInfo*) { return nullptr; } // stores nothing

TEST_F(ModuleThreadsDeathTest, AHookThatWaitsForAnotherThreadUsingTheRegistry) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(copyFile(built("libRounds.so"), m_dir / "libNoProc2.so")); // exports no createNoProc2Object
    EXPECT_EXIT(
        {
            alarm(60);
            Component::registerComponent("Store", &makeStore);
            Olvex::Sorvo::attachPrint(Olvex::Sorvo::TFunction1<bool, char const*>(&storeLineThroughTheRegistry));
            Component::registerComponent("Store", &makeStore);       // "already exist!"
            Component::createComponentObject("NoProc2", nullptr);     // "get proc ... failed!"
            const bool ok = s_linesStored.load() == 2 && s_lockWasFree.load();
            if (!ok)
                std::fprintf(stderr, "lines stored %d, lock free %d\n", s_linesStored.load(), s_lockWasFree.load());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Eight threads load one module for one name: every thread gets an object,
// from the module's creator, and nothing is reported.
TEST_F(ModuleThreads, ManyThreadsLoadOneModule) {
    LogCapture capture;
    for (int round = 4; round < 8; ++round) {
        const std::string component = "Round" + std::to_string(round);
        ASSERT_TRUE(copyFile(built("libRounds.so"), m_dir / ("lib" + component + ".so")));
        for (Component::IUnknown* object : createAtOnce(component, 8)) {
            ASSERT_NE(nullptr, object) << component;
            EXPECT_STREQ("Rounds", makerOf(object));
            EXPECT_EQ(0, object->release());
        }
    }
    EXPECT_EQ("", LogCapture::text());
}

// Eight threads create a component whose module registers its creator from
// its static constructor and exports none: all of them, the loading thread
// too, end with the one registered creator. The registration replaces the
// empty entry that the lookups left, with its warning, once.
TEST_F(ModuleThreads, ManyThreadsLoadOneSelfRegisteringModule) {
    LogCapture capture;
    for (int round = 0; round < 4; ++round) {
        const std::string component = "Many" + std::to_string(round);
        ASSERT_TRUE(copyFile(built("libPlugin.so"), m_dir / ("lib" + component + ".so")));
        s_pluginName = component;
        for (Component::IUnknown* object : createAtOnce(component, 8)) {
            ASSERT_NE(nullptr, object) << component;
            EXPECT_STREQ("Plugin", makerOf(object));
            EXPECT_EQ(0, object->release());
        }
        EXPECT_EQ(1u, LogCapture::count("registerComponentCreator creator for '" + component + "' already exist!"));
    }
    EXPECT_EQ(0u, LogCapture::count("getDynamicCreator"));
}

// One thread: the module registers from its constructor while the registry
// loads it on that same thread, and the creation uses that creator.
TEST_F(ModuleThreads, SelfRegisteringModuleOnTheLoadingThread) {
    LogCapture capture;
    ASSERT_TRUE(copyFile(built("libPlugin.so"), m_dir / "libSelfReg.so"));
    s_pluginName = "SelfReg";
    Component::IUnknown* first = Component::createComponentObject("SelfReg", nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("Plugin", makerOf(first));
    EXPECT_EQ("warn  registerComponentCreator creator for 'SelfReg' already exist!\n", LogCapture::text());
    Component::IUnknown* second = Component::createComponentObject("SelfReg", nullptr);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(0, first->release());
    EXPECT_EQ(0, second->release());
    EXPECT_EQ("warn  registerComponentCreator creator for 'SelfReg' already exist!\n", LogCapture::text());
}

} // namespace

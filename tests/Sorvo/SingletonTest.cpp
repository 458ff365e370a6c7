// The lazy singleton: one object under a racing start, use from a static
// constructor, no re-creation once the exit handler has run, and calls that
// come back from inside the construction (a log printer that uses the
// service being built).
// test-label: threaded
#include "Sorvo/Singleton.h"
#include "Zarorove/Sorvo/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

using Olvex::Sorvo::LazySingleton;
using Olvex::Sorvo::SingletonExit;

namespace {

std::atomic<int> g_raceBuilt{0};

struct Racer {
    Racer() {
        ++g_raceBuilt;
        // A slow constructor widens the window in which others race in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        value = 42;
    }
    int value = 0;
    static Racer* instance() { return LazySingleton<Racer>::instance("Test/Racer", "Racer::instance", 1); }
};

TEST(Singleton, BuiltExactlyOnceUnderARacingStart) {
    const int n = 16;
    std::vector<Racer*> got(n, nullptr);
    std::vector<int> values(n, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            got[i] = Racer::instance();
            values[i] = got[i]->value; // the object is complete when published
        });
    while (ready.load() < n)
        std::this_thread::yield();
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1, g_raceBuilt.load());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[0], got[i]);
        EXPECT_EQ(42, values[i]);
    }
    ASSERT_NE(nullptr, got[0]);
    EXPECT_EQ(got[0], Racer::instance());
}

// A singleton reached from a static constructor of this file, before main:
// the creation lock and holder must already work.
struct Early {
    int value = 7;
    static Early* instance() { return LazySingleton<Early>::instance("Test/Early", "Early::instance", 2); }
};
struct UsesEarlyAtLoad {
    UsesEarlyAtLoad() : seen(Early::instance()) {}
    Early* seen;
} const s_usesEarly;

TEST(Singleton, UsableFromStaticConstructors) {
    ASSERT_NE(nullptr, s_usesEarly.seen);
    EXPECT_EQ(s_usesEarly.seen, Early::instance());
    EXPECT_EQ(7, Early::instance()->value);
}

std::atomic<int> g_doomedAlive{0};
struct Doomed {
    Doomed() { ++g_doomedAlive; }
    ~Doomed() {
        --g_doomedAlive;
        // The destructor may look for its own service: it finds none.
        seenInDestructor = LazySingleton<Doomed>::instance("Test/Doomed", "Doomed::instance", 3);
    }
    static Doomed* seenInDestructor;
};
Doomed* Doomed::seenInDestructor = reinterpret_cast<Doomed*>(1);

TEST(Singleton, DeletedAtExitAndNeverRecreated) {
    typedef LazySingleton<Doomed> S;
    Doomed* d = S::instance("Test/Doomed", "Doomed::instance", 3);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, g_doomedAlive.load());
    EXPECT_FALSE(S::exited());
    S::exitHandler(); // what atexit runs when the library unloads
    EXPECT_TRUE(S::exited());
    EXPECT_EQ(0, g_doomedAlive.load()) << "the object was deleted";
    EXPECT_EQ(nullptr, Doomed::seenInDestructor);
    EXPECT_EQ(nullptr, S::instance("Test/Doomed", "Doomed::instance", 3)) << "not created again during exit";
    EXPECT_EQ(0, g_doomedAlive.load());
}

struct Kept {
    int value = 5;
};

TEST(Singleton, KeptObjectOutlivesTheExitHandler) {
    typedef LazySingleton<Kept, SingletonExit::keepObject> S;
    Kept* k = S::instance("Test/Kept", "Kept::instance", 4);
    ASSERT_NE(nullptr, k);
    S::exitHandler();
    EXPECT_TRUE(S::exited());
    EXPECT_EQ(k, S::instance("Test/Kept", "Kept::instance", 4)) << "still reachable by running threads";
    EXPECT_EQ(5, k->value);
}

struct NeverMade {};

TEST(Singleton, NothingIsCreatedAfterTheExit) {
    typedef LazySingleton<NeverMade> S;
    S::exitHandler();
    EXPECT_EQ(nullptr, S::instance("Test/NeverMade", "NeverMade::instance", 5));
}

// A service whose constructor logs, with a set-up line after publication,
// and a log printer that uses the service: the printer's call on the
// building thread while the object is being built gets null and builds no
// second object; once the object is published, it gets the object.
struct Logged;
typedef LazySingleton<Logged> LoggedSingleton;
struct Logged {
    Logged() {
        ++built;
        Olvex::Sorvo::logWarn("building\n");
    }
    void onPublished() { Olvex::Sorvo::logWarn("published\n"); }
    static Logged* instance() { return LoggedSingleton::instance("Test/Logged", "Logged::instance", 6); }
    static std::atomic<int> built;
};
std::atomic<int> Logged::built{0};

std::string g_seen; // what the printer saw, text by text
void usingPrinter(const char* text) {
    Logged* seen = Logged::instance();
    g_seen += std::string(text) + (seen ? "=object " : "=null ");
}

TEST(SingletonDeathTest, ACallFromInsideTheConstructionNeitherWaitsNorBuildsASecondObject) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child with an alarm: a creation lock that waited for its own
    // owner would hang there.
    EXPECT_EXIT(
        {
            alarm(20);
            Olvex::Sorvo::PrintOptions options = {};
            options.hideTime = options.noColor = options.hideLibName = options.hideLevel = 1;
            Olvex::Sorvo::setPrintOptions(options);
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&usingPrinter));
            Logged* object = Logged::instance();
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
            const bool ok = object != nullptr && object == Logged::instance() && Logged::built.load() == 1 &&
                            g_seen == "building\n=null published\n=object ";
            if (!ok)
                std::fprintf(stderr, "built %d, printer saw: %s\n", Logged::built.load(), g_seen.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A constructor that throws leaves no mark behind: the next call builds the
// object, and the exception went to the caller.
struct FailsOnce {
    FailsOnce() {
        if (++attempts == 1)
            throw std::bad_alloc();
    }
    static std::atomic<int> attempts;
};
std::atomic<int> FailsOnce::attempts{0};

TEST(Singleton, AConstructorThatThrowsLeavesTheNextCallToBuild) {
    typedef LazySingleton<FailsOnce> S;
    EXPECT_THROW(S::instance("Test/FailsOnce", "FailsOnce::instance", 7), std::bad_alloc);
    FailsOnce* object = S::instance("Test/FailsOnce", "FailsOnce::instance", 7);
    EXPECT_NE(nullptr, object);
    EXPECT_EQ(2, FailsOnce::attempts.load());
    EXPECT_EQ(object, S::instance("Test/FailsOnce", "FailsOnce::instance", 7));
}

} // namespace

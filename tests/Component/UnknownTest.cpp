// Reference-counted interfaces: the hand-out rule, the end of an object,
// CComponentHelper and TComPtr.
// test-label: threaded
#include "Zarorove/Component/Error.h"
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/UnknownInternal.h"
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Component = Olvex::Component;
namespace Sorvo = Olvex::Sorvo;
using Component::Detail::CComponentHelper;
using ComponentTest::Thing;

namespace {

int countOf(Component::IUnknown* object) { return Component::getRefCount(object); }

TEST(Unknown, NewObjectReleasedOnce) {
    std::atomic<int> destroyed{0};
    Thing* thing = new Thing(&destroyed);
    EXPECT_EQ(1, countOf(thing));
    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(1, destroyed.load());
}

// The hand-out table, one row per sequence of operations on a new object in
// no table: the count after each step.
TEST(Unknown, HandOutRule) {
    enum Op { addRef, makeObject, makeInstance, forTable };
    struct Row {
        const char* name;
        std::vector<Op> ops;
        std::vector<int> counts;
    } const rows[] = {
        {"instance twice", {makeInstance, makeInstance}, {1, 2}},
        {"object then instance", {makeObject, makeInstance}, {1, 2}},
        {"addRef then instance", {addRef, makeInstance}, {2, 3}},
        {"object twice", {makeObject, makeObject}, {1, 1}},
        {"table hand-outs", {forTable, forTable, forTable}, {1, 2, 3}},
        {"addRef twice", {addRef, addRef}, {2, 3}},
    };
    for (const Row& row : rows) {
        std::atomic<int> destroyed{0};
        Thing* thing = new Thing(&destroyed);
        for (size_t i = 0; i < row.ops.size(); ++i) {
            int reported = -1;
            switch (row.ops[i]) {
            case addRef:
                reported = CComponentHelper::addRef(thing);
                break;
            case makeObject:
                EXPECT_EQ(thing, CComponentHelper::makeComponentObject(thing));
                reported = countOf(thing);
                break;
            case makeInstance:
                EXPECT_EQ(thing, CComponentHelper::makeComponentInstance(thing));
                reported = countOf(thing);
                break;
            case forTable:
                Component::makeInstanceForTable(thing);
                reported = countOf(thing);
                break;
            }
            EXPECT_EQ(row.counts[i], reported) << row.name << " step " << i;
            EXPECT_EQ(row.counts[i], countOf(thing)) << row.name << " step " << i;
        }
        int left = row.counts.back();
        while (left > 0) {
            EXPECT_EQ(0, destroyed.load()) << row.name;
            EXPECT_EQ(left - 1, CComponentHelper::release(thing)) << row.name;
            --left;
        }
        EXPECT_EQ(1, destroyed.load()) << row.name;
    }
}

TEST(Unknown, ObjectInATableIsNotChangedByTheHelpers) {
    Component::Detail::CObjectTable table;
    Thing* thing = new Thing;
    table.lock();
    table.insert(thing); // the table's hand-out: count 1, handed out
    table.unlock();
    EXPECT_EQ(1, countOf(thing));
    CComponentHelper::makeComponentObject(thing);
    CComponentHelper::makeComponentInstance(thing);
    CComponentHelper::makeComponentInstance(thing);
    EXPECT_EQ(1, countOf(thing)) << "neither count nor flag changes";
    // The flag was set by the insertion: the table's next hand-out adds one.
    Component::makeInstanceForTable(thing);
    EXPECT_EQ(2, countOf(thing));
    EXPECT_EQ(1, thing->release());
    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(0u, table.count());
}

TEST(Unknown, NullObjectsAtTheHelpers) {
    Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::makeComponentObject(nullptr));
    EXPECT_EQ(Component::errorCreatingObjectFailed, Sorvo::getLastError());
    EXPECT_EQ(0x1003000D, Sorvo::getLastError());
    EXPECT_EQ(nullptr, CComponentHelper::makeComponentInstance(nullptr));
    EXPECT_EQ(0x1003000E, Sorvo::getLastError());
    Sorvo::setLastError(5);
    EXPECT_EQ(0, CComponentHelper::addRef(nullptr));
    EXPECT_EQ(0, CComponentHelper::release(nullptr));
    EXPECT_EQ(5, Sorvo::getLastError()) << "no code for a null add or release";
}

TEST(Unknown, NullObjectsAtTheInternalFunctionsAreBrokenPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Component::decreaseRefCount(nullptr),
                 "assertion \\(object\\) failed in .*decreaseRefCount.*: Src/Component/OldUnknown\\(72\\)");
    EXPECT_DEATH(Component::setObjectTable(nullptr, nullptr),
                 "assertion \\(object\\) failed in .*setObjectTable.*: Src/Component/OldUnknown\\(84\\)");
    EXPECT_DEATH(Component::makeInstanceForTable(nullptr),
                 "assertion \\(object\\) failed in .*makeInstanceForTable.*: Src/Component/OldUnknown\\(148\\)");
}

TEST(Unknown, DecreaseRefCountNeverEnds) {
    std::atomic<int> destroyed{0};
    Thing* thing = new Thing(&destroyed);
    thing->addRef();
    EXPECT_EQ(1, Component::decreaseRefCount(thing));
    EXPECT_EQ(0, Component::decreaseRefCount(thing));
    EXPECT_EQ(0, destroyed.load());
    thing->destroy(); // the owner ends it itself
    EXPECT_EQ(1, destroyed.load());
}

TEST(TComPtr, TakesOverCopiesAndReleases) {
    std::atomic<int> destroyedA{0}, destroyedB{0};
    Thing* a = new Thing(&destroyedA);
    Thing* b = new Thing(&destroyedB);
    {
        Component::TComPtr<Thing> held(a, b, 0);
        EXPECT_EQ(1, countOf(a)) << "no reference added";
        EXPECT_EQ(1, countOf(b));
        {
            Component::TComPtr<Thing> copy(held);
            EXPECT_EQ(2, countOf(a));
            EXPECT_EQ(2, countOf(b));
            EXPECT_EQ(a, copy.get());
            EXPECT_EQ(b, copy.second());
        }
        EXPECT_EQ(1, countOf(a));
        EXPECT_EQ(1, countOf(b));

        Component::TComPtr<Thing> other(new Thing);
        other = held; // the object held before goes
        EXPECT_EQ(2, countOf(a));
        other = other;
        EXPECT_EQ(2, countOf(a)) << "self-assignment keeps the count";
        Component::TComPtr<Thing> moved(std::move(other));
        EXPECT_EQ(2, countOf(a)) << "a move adds nothing";
        EXPECT_FALSE(other);
        EXPECT_TRUE(moved);
        EXPECT_EQ(moved, held);
        moved.reset();
        EXPECT_EQ(1, countOf(a));
        EXPECT_EQ(0, destroyedA.load());
    }
    EXPECT_EQ(1, destroyedA.load());
    EXPECT_EQ(1, destroyedB.load());

    Component::TComPtr<Thing> empty;
    Component::TComPtr<Thing> emptyCopy(empty);
    EXPECT_FALSE(emptyCopy) << "null pointers are skipped";
}

// The client list installs a route through which CComponentHelper::release
// sends its clients; other objects keep their own release.
Thing* s_routed = nullptr;
int s_routeCalls = 0;
bool route(Component::IUnknown* object, int* count) {
    ++s_routeCalls;
    if (object != s_routed)
        return false;
    *count = 42;
    return true;
}

TEST(Unknown, ReleaseRouteForTheClientList) {
    std::atomic<int> destroyed{0};
    Thing* routed = new Thing(&destroyed);
    Thing* plain = new Thing(&destroyed);
    s_routed = routed;
    Component::setReleaseRoute(&route);
    EXPECT_EQ(42, CComponentHelper::release(routed));
    EXPECT_EQ(1, countOf(routed)) << "the route took it";
    EXPECT_EQ(0, CComponentHelper::release(plain));
    EXPECT_EQ(2, s_routeCalls);
    Component::setReleaseRoute(nullptr);
    EXPECT_EQ(0, CComponentHelper::release(routed));
    EXPECT_EQ(2, destroyed.load());
}

TEST(Unknown, ThreadsShareOneObject) {
    const int kThreads = 8;
    const int kRounds = 5000;
    for (int repeat = 0; repeat < 3; ++repeat) {
        std::atomic<int> destroyed{0};
        Thing* thing = new Thing(&destroyed);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            CComponentHelper::addRef(thing); // one reference per thread
            threads.emplace_back([thing] {
                for (int r = 0; r < kRounds; ++r) {
                    Component::TComPtr<Thing> extra(thing);
                    CComponentHelper::addRef(thing); // for `extra`
                    Component::TComPtr<Thing> copy(extra);
                }
                CComponentHelper::release(thing);
            });
        }
        CComponentHelper::release(thing); // the creation reference goes while the threads work
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(1, destroyed.load()) << "ended exactly once, by the last release";
    }
}

} // namespace

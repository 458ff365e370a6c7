// Object tables: find, insert, erase, and the end of a tabled object.
// test-label: threaded
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Component/Unknown.h"

#include "Component/UnknownInternal.h"
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Component = Olvex::Component;
using Component::Detail::CObjectTable;
using ComponentTest::Thing;

namespace {

int countOf(Component::IUnknown* object) { return Component::getRefCount(object); }

// Accepts objects with a given tag and counts its calls.
class TagKey : public Component::Detail::key_base {
public:
    explicit TagKey(int tag) : m_tag(tag) {}
    bool match(Component::IUnknown* object) const override {
        // The count is raised from a const method, which is why calls is declared mutable.
        ++calls;
        // The cast is unchecked, so a TagKey may only search tables whose objects are all Things.
        return static_cast<Thing*>(object)->tag() == m_tag;
    }
    mutable int calls = 0;

private:
    int m_tag;
};

TEST(ObjectTable, FindOnAnEmptyTableCallsNoKey) {
    CObjectTable table;
    TagKey key(1);
    table.lock();
    EXPECT_EQ(nullptr, table.find(key));
    table.unlock();
    // With no entries there is nothing to offer to the key, so match is never reached.
    EXPECT_EQ(0, key.calls);
    EXPECT_EQ(0u, table.count());
}

TEST(ObjectTable, InsertFindAndTheFirstMatch) {
    CObjectTable table;
    Thing* first = new Thing(nullptr, 7);
    Thing* second = new Thing(nullptr, 7);
    Thing* other = new Thing(nullptr, 3);
    table.lock();
    // The object with the other tag goes in first, at index 0. The search for 7 has to reject it
    // (3 is not 7) before it accepts index 1, which gives the two calls expected below; index 2 is
    // never offered.
    table.insert(other);
    table.insert(first);
    table.insert(second);
    EXPECT_EQ(1, countOf(first)) << "insertion hands the creation reference on";
    EXPECT_EQ(3u, table.count());
    EXPECT_EQ(other, table.get(0));
    EXPECT_EQ(second, table.get(2));

    TagKey seven(7);
    EXPECT_EQ(first, table.find(seven));
    EXPECT_EQ(2, seven.calls) << "stops at the first accepted object";
    EXPECT_EQ(2, countOf(first)) << "a found object gains a reference";
    EXPECT_EQ(1, countOf(second));
    TagKey none(9);
    EXPECT_EQ(nullptr, table.find(none));
    // Tag 9 fits no object, so the search offers all three entries and gives up only at the end.
    EXPECT_EQ(3, none.calls);
    table.unlock();

    // One release for each reference held: first is listed twice because find added a reference to
    // the one from its creation. No erase is called here; the last release of each object takes it
    // out of the table.
    for (Thing* t : {first, first, second, other})
        t->release();
    EXPECT_EQ(0u, table.count());
}

TEST(ObjectTable, TwiceInsertedAndErase) {
    CObjectTable table;
    std::atomic<int> destroyed{0};
    Thing* thing = new Thing(&destroyed);
    Thing* stranger = new Thing(&destroyed);
    table.lock();
    table.insert(thing);
    table.insert(thing);
    EXPECT_EQ(2u, table.count());
    EXPECT_EQ(2, countOf(thing)) << "the second insertion adds one";
    table.erase(stranger);
    EXPECT_EQ(2u, table.count()) << "erasing an absent object changes nothing";
    table.erase(thing);
    EXPECT_EQ(0u, table.count()) << "one erase removes both entries";
    EXPECT_EQ(2, countOf(thing)) << "erase changes no count";
    table.unlock();
    // The count is still 2 after the erase, so two releases are owed although the table no longer
    // lists the object. They end one object, and with the stranger that makes 2 destroyed.
    thing->release();
    thing->release();
    stranger->release();
    EXPECT_EQ(2, destroyed.load());
}

TEST(ObjectTable, LastReleaseLeavesTheTableBeforeDestroy) {
    CObjectTable table;
    std::atomic<int> destroyed{0};
    Thing* thing = new Thing(&destroyed);
    Thing* neighbour = new Thing(&destroyed);
    table.lock();
    table.insert(neighbour);
    table.insert(thing);
    table.unlock();
    // The table never holds more than two objects here, so 99 remains only if onDestroy did not
    // run.
    size_t countInDestroy = 99;
    bool lockedElsewhere = false;
    thing->onDestroy = [&](Thing*) {
        countInDestroy = table.count();
        // Another thread can take the table's lock: release left it.
        std::thread([&] {
            // This has to run on another thread: the lock admits its owner again, so locking on
            // the releasing thread would succeed even if release still held it. In that case this
            // thread would block and the join would hang the test.
            table.lock();
            lockedElsewhere = true;
            table.unlock();
        }).join();
    };
    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(1u, countInDestroy);
    EXPECT_TRUE(lockedElsewhere);
    // The released object was at index 1; its neighbour keeps index 0.
    EXPECT_EQ(neighbour, table.get(0));
    neighbour->release();
    EXPECT_EQ(2, destroyed.load());
}

TEST(ObjectTable, ReleaseWhileHoldingTheTableLock) {
    // The lock admits its owner again: a holder of the lock may release.
    CObjectTable table;
    std::atomic<int> destroyed{0};
    Thing* thing = new Thing(&destroyed);
    table.lock();
    table.insert(thing);
    EXPECT_EQ(0, thing->release());
    EXPECT_EQ(0u, table.count());
    table.unlock();
    EXPECT_EQ(1, destroyed.load());
}

TEST(ObjectTable, GetBeyondTheEndIsABrokenPrecondition) {
    // In this style the child process runs the test program afresh up to the death statement,
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CObjectTable table;
    Thing* thing = new Thing;
    table.insert(thing);
    // The table holds one object, so count() is 1 and the index is one past the last valid one, 0.
    // The call dies in the child only; the parent's object is untouched and still has to be
    // released.
    EXPECT_DEATH(table.get(table.count()),
                 "assertion \\(index < m_internal->objects.size\\(\\)\\) failed in .*Src/Component/SingletonFactory\\(96\\)");
    thing->release();
}

// The creator protocol run by many threads against releases: every object
// handed out has a count above zero, and each is destroyed exactly once.
class Keyed : public Thing {
public:
    Keyed(std::atomic<int>* destroyed, int tag) : Thing(destroyed, tag) {}
};

// Returns an object that carries one reference for the caller to release: find adds it to an
// existing object, and a new one brings its creation reference. Search and insertion stay under
// one hold of the lock, or two threads could both miss a tag and table an object each.
Component::IUnknown* getOrMake(CObjectTable& table, int tag, std::atomic<int>* made, std::atomic<int>* destroyed) {
    TagKey key(tag);
    table.lock();
    Component::IUnknown* object = table.find(key);
    if (!object) {
        object = new Keyed(destroyed, tag);
        made->fetch_add(1);
        table.insert(object);
    }
    table.unlock();
    return object;
}

TEST(ObjectTable, CreatorsAndReleasesRace) {
    CObjectTable table;
    std::atomic<int> made{0}, destroyed{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 2000; ++r) {
                // Eight threads share three tags. In round 0, threads 0, 3 and 6 ask for tag 0,
                // and in round 1 for tag 1, so one thread's search often meets another's last
                // release.
                Component::IUnknown* object = getOrMake(table, (t + r) % 3, &made, &destroyed);
                if (countOf(object) < 1)
                    bad.fetch_add(1);
                if (static_cast<Thing*>(object)->tag() != (t + r) % 3)
                    bad.fetch_add(1);
                // The reference ends here, and the object may end with it, so both checks come
                // before this call.
                object->release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    // Read after the joins, when no thread can change the counters any more. Equal totals and an
    // empty table mean that no object was left behind.
    EXPECT_EQ(made.load(), destroyed.load());
    EXPECT_EQ(0u, table.count());
}

} // namespace

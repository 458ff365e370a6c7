// Thread objects in a fork() child, where only the forking thread exists:
// the records of the other threads are over and unlisted, their objects can
// be destroyed and started again, the forking thread keeps its own record
// under its new id, and no lock that a thread of the parent held at the fork
// is held in the child. Each child has a time limit, as the faults are hangs.
// ThreadSanitizer ends a child of a multi-threaded process that starts a
// thread, and AddressSanitizer's allocator, which has no fork handlers here,
// may be left locked by a thread of the parent (a new thread allocates as it
// starts), so under either the children start none.
// test-label: threaded
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadLite.h"
#include "Zarorove/Sorvo/ThreadManager.h"

#include "Sorvo/ThreadsTestSupport.h"
#include "common/Format.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Olvex::Sorvo;
using ThreadsTest::childPasses;
using ThreadsTest::Counter;

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new ThreadsTest::NoRaiseEnvironment);

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const bool kChildStartsThreads = false;
#else
const bool kChildStartsThreads = true;
#endif

class Looper : public CThread {
public:
    explicit Looper(const char* name) : CThread(name) {}
    ~Looper() override {
        if (!isThreadOver())
            destroyThread();
    }
    Counter started;
    std::atomic<bool> holdExit{false}; // threadProc does not return while set

protected:
    void threadProc() override {
        started.add();
        while (looping())
            sleep(1);
        while (holdExit)
            sleep(1);
    }
};

void liteLoop(CThreadLite& self) {
    while (self.looping())
        CThread::sleep(1);
}

bool listed(int id) { return CThreadManager::instance()->hasThread(id); }

TEST(ThreadFork, ThreadsOfTheParentAreOverInTheChild) {
    Looper running("running");
    Looper stopping("stopping");
    stopping.holdExit = true;
    Looper never("never");
    CThreadLite lite(TFunction1<void, CThreadLite&>(&liteLoop), "lite");
    ASSERT_TRUE(running.createThread());
    ASSERT_TRUE(stopping.createThread());
    ASSERT_TRUE(lite.createThread());
    ASSERT_TRUE(running.started.waitFor(1));
    ASSERT_TRUE(stopping.started.waitFor(1));
    while (lite.getThreadID() == -1 || !listed(lite.getThreadID()))
        CThread::sleep(1);
    EXPECT_TRUE(stopping.cancelThread()); // stopping: not looping, still alive
    const int runningId = running.getThreadID(), stoppingId = stopping.getThreadID(), liteId = lite.getThreadID();

    bool passed = childPasses([&] {
        CHILD_CHECK(running.isThreadOver() && stopping.isThreadOver() && lite.isThreadOver() && never.isThreadOver());
        CHILD_CHECK(!running.looping() && !lite.looping());
        for (int id : {runningId, stoppingId, liteId}) {
            CHILD_CHECK(!listed(id));
            String name("kept");
            CHILD_CHECK(!CThreadManager::instance()->getThreadNameByID(id, name));
        }
        String late;
        running.setTimeout(-1);
        CHILD_CHECK(!CThreadManager::instance()->getTimeOutThreads(late));
        // Stopped and waited for at once: nothing of them runs here.
        CHILD_CHECK(running.destroyThread());
        CHILD_CHECK(stopping.destroyThread());
        CHILD_CHECK(lite.destroyThread());
        CHILD_CHECK(running.terminateThread()); // destroyed: warns; nothing to end, as after the end
        if (kChildStartsThreads) {
            // Started again in the child, as a new thread of its own.
            CHILD_CHECK(running.createThread());
            CHILD_CHECK(running.started.waitFor(2));
            CHILD_CHECK(running.getThreadID() != runningId && listed(running.getThreadID()));
            // The locks that this thread took for the fork are free for others.
            std::atomic<bool> lookedUp{false};
            std::thread other([&] {
                String late;
                running.isTimeout();
                CThreadManager::instance()->getTimeOutThreads(late);
                lookedUp = true;
            });
            other.join();
            CHILD_CHECK(lookedUp);
            CHILD_CHECK(running.destroyThread() && running.isThreadOver());
            CHILD_CHECK(never.createThread());
            CHILD_CHECK(never.started.waitFor(1));
            CHILD_CHECK(never.destroyThread());
        }
        return true;
    });
    EXPECT_TRUE(passed);

    // The parent's threads are untouched.
    EXPECT_TRUE(listed(runningId));
    EXPECT_FALSE(running.isThreadOver());
    EXPECT_TRUE(running.looping());
    stopping.holdExit = false;
    EXPECT_TRUE(running.destroyThread());
    EXPECT_TRUE(lite.destroyThread());
    EXPECT_TRUE(stopping.destroyThread());
    EXPECT_TRUE(stopping.isThreadOver());
}

// A thread object's thread that forks: in the child it is the only thread,
// its record stays listed, under the id the thread has there.
class Forker : public CThread {
public:
    explicit Forker(Looper* other) : CThread("forker"), m_other(other) {}
    ~Forker() override {
        if (!isThreadOver())
            destroyThread();
    }
    std::atomic<int> childPassed{-1};

protected:
    void threadProc() override {
        const int parentId = getCurrentThreadID();
        bool passed = childPasses([&] {
            const int id = getCurrentThreadID();
            CHILD_CHECK(id != parentId);
            CHILD_CHECK(getThreadID() == id);
            CHILD_CHECK(listed(id) && !listed(parentId));
            String name;
            CHILD_CHECK(CThreadManager::instance()->getThreadNameByID(id, name) && std::strcmp("forker", name.c_str()) == 0);
            CHILD_CHECK(looping() && !isThreadOver());
            CHILD_CHECK(setCurrentTimeout(-1) && isTimeout());
            String late;
            CHILD_CHECK(CThreadManager::instance()->getTimeOutThreads(late));
            CHILD_CHECK(late.c_str() == ThreadsTest::format("forker(%d)", id));
            CHILD_CHECK(m_other->isThreadOver() && !listed(m_other->getThreadID()));
            CHILD_CHECK(m_other->destroyThread());
            CHILD_CHECK(destroyThread() && !looping()); // on its own thread: returns at once
            return true;
        });
        childPassed = passed ? 1 : 0;
        while (looping())
            sleep(1);
    }

private:
    Looper* m_other;
};

TEST(ThreadFork, TheForkingThreadKeepsItsRecord) {
    Looper other("other");
    ASSERT_TRUE(other.createThread());
    ASSERT_TRUE(other.started.waitFor(1));
    Forker forker(&other);
    ASSERT_TRUE(forker.createThread());
    for (int i = 0; i < 30000 && forker.childPassed == -1; ++i)
        CThread::sleep(1);
    EXPECT_EQ(1, forker.childPassed.load());
    EXPECT_TRUE(forker.destroyThread());
    EXPECT_TRUE(other.destroyThread());
}

// Forks while other threads start, stop and list thread objects (taking
// the registry lock, the objects' locks and their handles' locks): in every
// child each object can be stopped, listed and started again.
class Quick : public CThread {
public:
    Quick() : CThread("quick") {}
    ~Quick() override {
        if (!isThreadOver())
            destroyThread();
    }

protected:
    void threadProc() override {}
};

TEST(ThreadFork, NoLockOfTheParentIsHeldInTheChild) {
    setPrintLogLevel(2); // the children's "destroyed already" warnings
    const int kObjects = 4;
    std::vector<std::unique_ptr<Quick>> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.emplace_back(new Quick);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < kObjects; ++i)
        churn.emplace_back([&, i] {
            while (!stop) {
                objects[i]->createThread();
                objects[i]->destroyThread();
            }
        });
    churn.emplace_back([&] {
        String text;
        while (!stop) {
            CThreadManager::instance()->getTimeOutThreads(text);
            CThreadManager::instance()->getThreadNameByID(objects[0]->getThreadID(), text);
            objects[1]->isTimeout();
        }
    });
    for (int round = 0; round < 40; ++round) {
        CThread::sleep(round % 3); // forks at different points of the churn
        bool passed = childPasses(
            [&] {
                String text;
                CThreadManager::instance()->getTimeOutThreads(text);
                for (auto& object : objects) {
                    object->destroyThread();
                    CHILD_CHECK(object->isThreadOver());
                    CHILD_CHECK(!object->isTimeout());
                    if (kChildStartsThreads) {
                        CHILD_CHECK(object->createThread());
                        object->destroyThread();
                        CHILD_CHECK(object->isThreadOver());
                    }
                }
                return true;
            },
            10);
        EXPECT_TRUE(passed) << "round " << round;
        if (!passed)
            break; // the churn is stopped below
    }
    stop = true;
    for (std::thread& t : churn)
        t.join();
    setPrintLogLevel(3);
}

// A restart joins the run before only once it has left the object's lock:
// that thread has left its body but may still use the library on its way
// out (here a thread-local destructor asks the registry), while a fork takes
// the registry's lock before the objects' locks. Run in a child of its own,
// as the fault is a hang of the forking thread.
std::atomic<int> s_oldRunLeaving{0};

struct AsksTheRegistryOnItsWayOut {
    bool armed = false;
    ~AsksTheRegistryOnItsWayOut() {
        if (!armed)
            return;
        s_oldRunLeaving = 1;
        CThread::sleep(100); // the restart joins this thread, the fork comes meanwhile
        CThreadManager::instance()->hasThread(CThread::getCurrentThreadID());
    }
};
thread_local AsksTheRegistryOnItsWayOut t_wayOut;

class RestartedOnce : public CThread {
public:
    RestartedOnce() : CThread("restarted") {}
    ~RestartedOnce() override {
        if (!isThreadOver())
            destroyThread();
    }
    std::atomic<int> runs{0};

protected:
    void threadProc() override {
        if (runs++ == 0)
            t_wayOut.armed = true;
    }
};

TEST(ThreadFork, AForkWhileARestartWaitsForTheRunBefore) {
    ThreadsTest::expectInChild(
        [] {
            RestartedOnce object;
            CHILD_CHECK(object.createThread());
            while (s_oldRunLeaving == 0 || !object.isThreadOver())
                CThread::sleep(1);
            std::thread restart([&] { object.createThread(); });
            CThread::sleep(30);
            std::fflush(nullptr);
            pid_t child = fork();
            if (child == 0)
                _exit(0);
            int status = 0;
            CHILD_CHECK(child > 0 && waitpid(child, &status, 0) == child);
            restart.join();
            CHILD_CHECK(object.destroyThread());
            CHILD_CHECK(object.runs.load() == 2);
            return true;
        },
        30);
}

} // namespace

// The list of status procedures: attach positions and refusals, detach with
// and without waiting (and cancelled while it waits), emission order, and
// calls from several threads.
// test-label: threaded
#include "Component/ClientInternal.h"
#include "Component/ClientSignal.h"
#include "Component/UnknownInternal.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Component/ClientTestSupport.h"
#include "Sorvo/ThreadsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Olvex::Component;
using Olvex::Sorvo::CThread;
using ThreadsTest::CancelledWaiter;
using ThreadsTest::expectInChild;

THREADS_TEST_PROGRAM_CANCELS_THREADS()

namespace {

typedef TSignal5<int, int, int, int, int> Signal;
typedef Signal::Proc Proc;

// Procedures with names, recording their calls.
struct Recorder {
    std::mutex lock;
    std::string calls;
    std::vector<int> args;

    void a(int, int, int, int, int) { note("A"); }
    void b(int, int, int, int, int) { note("B"); }
    void c(int, int, int, int, int) { note("C"); }
    void d(int, int, int, int, int) { note("D"); }
    void args5(int a1, int a2, int a3, int a4, int a5) {
        std::lock_guard<std::mutex> g(lock);
        args = {a1, a2, a3, a4, a5};
    }
    void note(const char* n) {
        std::lock_guard<std::mutex> g(lock);
        calls += n;
    }
    std::string take() {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        s.swap(calls);
        return s;
    }
};

Proc procA(Recorder& r) { return Proc(&Recorder::a, &r); }
Proc procB(Recorder& r) { return Proc(&Recorder::b, &r); }
Proc procC(Recorder& r) { return Proc(&Recorder::c, &r); }
Proc procD(Recorder& r) { return Proc(&Recorder::d, &r); }

void plain(int, int, int, int, int) {}

TEST(ClientStatusSignal, RefusalsAndCounts) {
    Recorder r;
    Signal s(8);
    EXPECT_EQ(Signal::emptyProc, s.attach(Proc(), 0));
    EXPECT_EQ(Signal::wildcardProc, s.attach(Proc(&Recorder::a, &r, 0xFFFFFFFFu), 0));
    EXPECT_EQ(1, s.attach(procA(r), 0));
    EXPECT_EQ(Signal::alreadyAttached, s.attach(procA(r), 0));
    EXPECT_EQ(1, s.count());
    EXPECT_EQ(Signal::emptyProc, s.detach(Proc(), false));
    EXPECT_EQ(Signal::notAttached, s.detach(procB(r), false));
    EXPECT_FALSE(s.isAttached(Proc()));
    EXPECT_TRUE(s.isAttached(procA(r)));
    EXPECT_EQ(0, s.detach(procA(r), false));
    EXPECT_FALSE(s.isAttached(procA(r)));
    EXPECT_EQ(Signal::noRoom, s.attach(procA(r), 3));
    EXPECT_EQ(Signal::noRoom, s.attach(procA(r), -1));
}

TEST(ClientStatusSignal, FullSignal) {
    Recorder r[9];
    Signal s(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i + 1, s.attach(procA(r[i]), 0));
    EXPECT_EQ(Signal::noRoom, s.attach(procA(r[8]), 0));
    EXPECT_EQ(Signal::noRoom, s.attach(procA(r[8]), 1));
    EXPECT_EQ(Signal::noRoom, s.attach(procA(r[8]), 2));
    EXPECT_EQ(Signal::emptyProc, s.attach(Proc(), 0)); // empty first, even when full
    EXPECT_EQ(7, s.detach(procA(r[3]), false));
    EXPECT_EQ(8, s.attach(procA(r[8]), 0));
    EXPECT_EQ(3, s.slotOf(procA(r[8])));
}

TEST(ClientStatusSignal, PositionsAndOrder) {
    Recorder r;
    Signal s(4);
    EXPECT_EQ(1, s.attach(procA(r), 0));
    EXPECT_EQ(2, s.attach(procB(r), 0));
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("AB", r.take());
    // A freed slot is reused from the front: C takes A's place and runs first.
    EXPECT_EQ(1, s.detach(procA(r), false));
    EXPECT_EQ(2, s.attach(procC(r), 0));
    EXPECT_EQ(0, s.slotOf(procC(r)));
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("CB", r.take());

    // [C B - -]: position 1 puts D last, position 2 puts A first.
    EXPECT_EQ(3, s.attach(procD(r), 1));
    EXPECT_EQ(3, s.slotOf(procD(r)));
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("CBD", r.take());
    EXPECT_EQ(4, s.attach(procA(r), 2));
    EXPECT_EQ(0, s.slotOf(procA(r)));
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("ACBD", r.take());
}

TEST(ClientStatusSignal, PositionOneShiftsTheLaterSlotsForward) {
    Recorder r;
    Signal s(4);
    s.attach(procA(r), 0);
    s.attach(procB(r), 0);
    s.attach(procC(r), 0);
    s.detach(procA(r), false); // [- B C -]
    s.attach(procD(r), 1);     // the last free slot is 3: nothing moves
    EXPECT_EQ(3, s.slotOf(procD(r)));
    s.detach(procB(r), false); // [- - C D]
    s.attach(procA(r), 1);     // the last free slot is 1: C and D move forward
    EXPECT_EQ(1, s.slotOf(procC(r)));
    EXPECT_EQ(2, s.slotOf(procD(r)));
    EXPECT_EQ(3, s.slotOf(procA(r)));
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("CDA", r.take());
}

TEST(ClientStatusSignal, ArgumentsAndEmptySignal) {
    Recorder r;
    Signal s(8);
    s(1, 2, 3, 4, 5); // nothing attached: nothing called
    EXPECT_EQ("", r.take());
    s.attach(Proc(&Recorder::args5, &r), 0);
    EXPECT_EQ(2, s.attach(Proc(&plain), 0));
    s(1, 2, 3, 4, 5);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), r.args);
}

TEST(ClientStatusSignal, ReuseValuesAndTheWildcard) {
    Recorder r;
    Signal s(8);
    EXPECT_EQ(1, s.attach(Proc(&Recorder::a, &r, 16), 0));
    EXPECT_EQ(2, s.attach(Proc(&Recorder::a, &r, 17), 0));
    EXPECT_EQ(3, s.attach(procB(r), 0));
    EXPECT_EQ(Signal::alreadyAttached, s.attach(Proc(&Recorder::a, &r, 17), 0));
    const Proc wildcard(&Recorder::a, &r, 0xFFFFFFFFu);
    EXPECT_TRUE(s.isAttached(wildcard));
    EXPECT_EQ(1, s.detach(wildcard, false));
    EXPECT_EQ(Signal::notAttached, s.detach(wildcard, false));
    EXPECT_TRUE(s.isAttached(procB(r)));
}

// A procedure that detaches itself while it runs.
struct SelfDetacher {
    Signal* signal = nullptr;
    bool wait = false;
    std::atomic<int> calls{0};
    std::atomic<int> result{99};
    void proc(int, int, int, int, int) {
        calls++;
        result = signal->detach(Proc(&SelfDetacher::proc, this), wait);
    }
};

TEST(ClientStatusSignal, SelfDetachDuringOwnCall) {
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        Signal s(8);
        SelfDetacher d;
        d.signal = &s;
        d.wait = wait;
        s.attach(Proc(&SelfDetacher::proc, &d), 0);
        s(0, 0, 0, 0, 0); // returns: no wait for its own call
        EXPECT_EQ(1, d.calls.load());
        EXPECT_EQ(0, d.result.load());
        s(0, 0, 0, 0, 0);
        EXPECT_EQ(1, d.calls.load());
    }
}

// A procedure attached during an emission into a later slot is called in
// that emission; one detached before its turn is not.
struct Meddler {
    Signal* signal = nullptr;
    Recorder* r = nullptr;
    void proc(int, int, int, int, int) {
        signal->attach(procC(*r), 0);
        signal->detach(procB(*r), false);
    }
};

TEST(ClientStatusSignal, ChangesDuringAnEmission) {
    Recorder r;
    Signal s(8);
    Meddler m;
    m.signal = &s;
    m.r = &r;
    s.attach(Proc(&Meddler::proc, &m), 0);
    s.attach(procB(r), 0);
    s(0, 0, 0, 0, 0);
    EXPECT_EQ("C", r.take());
}

// A procedure that blocks until released, so calls can be held in progress.
struct Gate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
    void proc(int, int, int, int, int) {
        entered++;
        while (!open.load())
            CThread::sleep(1);
    }
};

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 30000; ++i) {
        if (done())
            return true;
        CThread::sleep(1);
    }
    return done();
}

TEST(ClientStatusSignal, WaitingDetachWaitsForAnotherThreadsCall) {
    Signal s(8);
    Gate g;
    s.attach(Proc(&Gate::proc, &g), 0);
    std::thread emitter([&] { s(0, 0, 0, 0, 0); });
    ASSERT_TRUE(waitFor([&] { return g.entered.load() == 1; }));
    EXPECT_EQ(1, s.runningOf(Proc(&Gate::proc, &g)));
    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        EXPECT_EQ(0, s.detach(Proc(&Gate::proc, &g), true));
        detached = true;
    });
    CThread::sleep(100);
    EXPECT_FALSE(detached.load()); // still waiting for the running call
    g.open = true;
    detacher.join();
    emitter.join();
    EXPECT_TRUE(detached.load());
}

// A waiting detach from inside a procedure does not wait for its own call,
// even when another thread began an emission after it.
struct LaterEmission {
    Signal* signal = nullptr;
    std::atomic<bool> blockQ{false}, qEntered{false}, releaseQ{false}, pEntered{false};
    std::atomic<int> pCalls{0}, pResult{99};
    void q(int, int, int, int, int) {
        if (blockQ.exchange(false)) {
            qEntered = true;
            while (!releaseQ.load())
                CThread::sleep(1);
        }
    }
    void p(int, int, int, int, int) {
        pCalls++;
        pEntered = true;
        while (!qEntered.load())
            CThread::sleep(1);
        pResult = signal->detach(Proc(&LaterEmission::p, this), true);
    }
};

TEST(ClientStatusSignal, WaitingSelfDetachWithALaterEmissionElsewhere) {
    Signal s(8);
    LaterEmission e;
    e.signal = &s;
    s.attach(Proc(&LaterEmission::q, &e), 0);
    s.attach(Proc(&LaterEmission::p, &e), 0);
    std::thread t1([&] { s(0, 0, 0, 0, 0); }); // inside p, it waits for t2 to be inside q
    ASSERT_TRUE(waitFor([&] { return e.pEntered.load(); }));
    e.blockQ = true;
    std::thread t2([&] { s(0, 0, 0, 0, 0); }); // the later emission, held in q
    const bool returned = waitFor([&] { return e.pResult.load() != 99; });
    e.releaseQ = true;
    t2.join();
    if (returned)
        t1.join();
    else
        t1.detach(); // would be stuck for good; the failure below reports it
    ASSERT_TRUE(returned);
    EXPECT_EQ(1, e.pResult.load());
    EXPECT_EQ(1, e.pCalls.load()); // t2 came to p's slot after the detach
}

// A shifting attach while a call runs keeps the running count with the
// procedure, so a waiting detach of the moved procedure ends once its call
// does, and the newly attached one has no running call.
TEST(ClientStatusSignal, ShiftingAttachKeepsRunningCounts) {
    Recorder r;
    Signal s(4);
    Gate g;
    s.attach(procA(r), 0);
    s.attach(Proc(&Gate::proc, &g), 0); // slot 1
    s.detach(procA(r), false);          // [- G - -]
    std::thread emitter([&] { s(0, 0, 0, 0, 0); });
    ASSERT_TRUE(waitFor([&] { return g.entered.load() == 1; }));
    s.attach(procB(r), 2); // [B G - -]: the first free slot was 0; nothing before it moves
    s.attach(procC(r), 1); // [B G - C]
    s.attach(procD(r), 2); // [D B G C]: G moved to slot 2 while its call runs
    EXPECT_EQ(2, s.slotOf(Proc(&Gate::proc, &g)));
    EXPECT_EQ(1, s.runningOf(Proc(&Gate::proc, &g)));
    EXPECT_EQ(0, s.runningOf(procD(r)));
    EXPECT_EQ(0, s.runningOf(procB(r)));
    g.open = true;
    emitter.join();
    EXPECT_EQ(0, s.runningOf(Proc(&Gate::proc, &g)));
    EXPECT_EQ(3, s.detach(Proc(&Gate::proc, &g), true)); // no call left: returns at once
}

TEST(ClientStatusSignal, EqualAttachesRacingFromManyThreads) {
    for (int round = 0; round < 20; ++round) {
        Recorder r;
        Signal s(8);
        std::atomic<int> successes{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                if (s.attach(procA(r), 0) > 0)
                    successes++;
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(1, successes.load());
        EXPECT_EQ(1, s.count());
    }
}

struct Counting {
    std::atomic<int> calls{0};
    void proc(int, int, int, int, int) { calls++; }
};

TEST(ClientStatusSignal, EmitAttachDetachFromManyThreads) {
    Signal s(8);
    Counting procs[6];
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop.load())
                s(1, 2, 3, 4, 5);
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                s.attach(Proc(&Counting::proc, &procs[2 * t]), 0);
                s.attach(Proc(&Counting::proc, &procs[2 * t + 1]), 0);
                s.detach(Proc(&Counting::proc, &procs[2 * t]), true);
                s.detach(Proc(&Counting::proc, &procs[2 * t + 1]), false);
            }
        });
    for (int t = 3; t < 6; ++t)
        threads[t].join();
    stop = true;
    for (int t = 0; t < 3; ++t)
        threads[t].join();
    EXPECT_EQ(0, s.count());
}

// The client's own signal: each call gets a counted pointer to the client
// for its duration.
struct ClientProcs {
    std::atomic<int> calls{0};
    std::atomic<int> countDuringCall{0};
    void proc(void*, ClassID, TComPtr<IClient> client, IClient::Status, int) {
        calls++;
        countDuringCall = getRefCount(client.get());
    }
};

TEST(ClientStatusSignal, EachCallHoldsAReferenceToTheClient) {
    ClientTest::Behaviour* b = ClientTest::keep();
    IClient* c = new ClientTest::FakeClient(b, 1);
    ClientStatusSignal s(8);
    ClientProcs p;
    s.attach(IClient::StatusProc(&ClientProcs::proc, &p), 0);
    {
        Olvex::Component::Detail::CComponentHelper::addRef(c); // for the emission's own argument
        TComPtr<IClient> held(c, nullptr, 0);
        EXPECT_EQ(2, getRefCount(c));
        s(nullptr, ClassID("X"), held, IClient::statusAborted, 1);
        EXPECT_EQ(1, p.calls.load());
        EXPECT_EQ(4, p.countDuringCall.load()); // ours, `held`, the argument copy, the call's copy
        EXPECT_EQ(2, getRefCount(c));
    }
    EXPECT_EQ(1, getRefCount(c));
    EXPECT_EQ(0, Olvex::Component::Detail::CComponentHelper::release(c));
    EXPECT_EQ(1, b->destroyed.load());
}

// A thread cancelled while a detach waits for another thread's call of the
// procedure (10 ms sleeps with the signal's lock left), on its own and from
// inside a procedure of an emission of the same signal: the wait gives up,
// the procedure stays attached, the running counts stay right and the lock
// is free. In a child process with a time limit.

// On the detaching thread only: detaches the gate, waiting for its call.
struct Detacher {
    Signal* signal = nullptr;
    Gate* gate = nullptr;
    std::atomic<int> thread{-1};
    void proc(int, int, int, int, int) {
        if (CThread::getCurrentThreadID() == thread.load())
            signal->detach(Proc(&Gate::proc, gate), true);
    }
};

void cancelledDetach(bool insideAnEmission) {
    expectInChild([insideAnEmission] {
        Signal s(8);
        Gate g;
        Detacher d;
        d.signal = &s;
        d.gate = &g;
        const Proc gate(&Gate::proc, &g), detacher(&Detacher::proc, &d);
        CHILD_CHECK(s.attach(detacher, 0) == 1);
        CHILD_CHECK(s.attach(gate, 0) == 2);
        std::thread emitter([&] { s(0, 0, 0, 0, 0); });
        CHILD_CHECK(waitFor([&] { return g.entered.load() == 1; }));
        CancelledWaiter waiter([&] {
            d.thread = CThread::getCurrentThreadID();
            if (insideAnEmission)
                s(0, 0, 0, 0, 0);
            else
                s.detach(gate, true);
        });
        CHILD_CHECK(waiter.createThread());
        CHILD_CHECK(waitFor([&] { return waiter.entered.load(); }));
        CThread::sleep(100); // in its 10 ms sleeps
        CHILD_CHECK(waiter.terminateThread());
        CHILD_CHECK(waitFor([&] { return waiter.isThreadOver(); }));
        CHILD_CHECK(waiter.unwound && !waiter.returned);
        // Nothing detached, the lock free, the calls counted right.
        CHILD_CHECK(s.count() == 2 && s.isAttached(gate) && s.isAttached(detacher));
        CHILD_CHECK(s.runningOf(gate) == 1 && s.runningOf(detacher) == 0);
        g.open = true;
        emitter.join();
        CHILD_CHECK(s.runningOf(gate) == 0);
        CHILD_CHECK(s.detach(gate, true) == 1);
        return true;
    });
}

TEST(ClientStatusSignalDeathTest, DetachWaitingForACall) { cancelledDetach(false); }

TEST(ClientStatusSignalDeathTest, DetachWaitingForACallFromInsideAnEmission) { cancelledDetach(true); }

} // namespace

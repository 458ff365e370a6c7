// Threads: named platform threads with a priority, a stack size and a
// watchdog deadline, listed in the thread registry (ThreadManager.h) while
// they run.
//
// A subclass supplies the work in threadProc(), which runs once per
// createThread() on a thread of its own and returns when looping() reads
// false. Stopping is cooperative: destroyThread() and cancelThread() clear
// looping(); destroyThread() also waits for the thread's end (unless called on
// that thread).
//
// createThread() binds the threadProc() that the thread will run: the final
// overrider for this object, found on the calling thread while the object is
// whole. So an object destroyed right after createThread() still runs its own
// threadProc(), never the pure one, whenever its thread gets to it; and the
// CThread destructor stops the thread and waits for its end.
//
// IMPORTANT: what stays the subclass's duty. By the time the CThread
// destructor stops the thread, the subclass's part of the object is gone, so
// threadProc() may then use only what belongs to CThread (looping(),
// sleep(), setTimeout(), ...). A subclass whose threadProc() uses anything of
// its own (its members, its other virtual functions) must stop the thread in
// its own destructor, e.g.
//     ~CMyThread() { if (!isThreadOver()) destroyThread(); }
// The same holds in any case for a class that derives from CThread
// virtually, for one built without run-time type information in which
// CThread is not the first base, and for a thread started from a constructor
// below the class that overrides threadProc(): such threads find threadProc()
// when they get to it, through the object as it is then.
//
// Priorities run from 1 (highest) to 127 (lowest), 64 being normal; they map
// to seven steps: 1..5 time-critical, 6..59 highest, 60..63 above normal,
// 64..68 normal, 69..72 below normal, 73..126 lowest, 127 and above idle
// (0 and below count as 1); policy 1 selects time-critical whatever the
// priority. On Linux the steps become per-thread nice values relative to the
// process's own nice value N: time-critical N-10, highest N-2, above normal
// N-1, normal N, below normal N+1, lowest N+2, idle 19 (kept within -20..19).
// Raising needs a privilege on Linux (CAP_SYS_NICE): a refused raise is not an
// error, the thread runs at the nice value it inherited and a debug line says
// so. No real-time scheduling class is ever used.
//
// terminateThread() first does what destroyThread() does: it asks the thread
// to stop and waits for its end. On a thread that is running and not yet
// stopped it therefore returns only when that thread ends by itself; on a
// blocked thread that never reads looping() it does not return. The forced
// end matters only when that wait is skipped: the thread was stopped already
// since its last start (by destroyThread(), from another thread that may
// still be waiting for it, or by the thread itself), and then
// terminateThread() does not wait. On Linux the forced end is a deferred
// cancellation: the thread ends at its next cancellation point (a sleep, a
// wait, blocking input or output), its stack unwound and its destructors
// run; a thread that computes without reaching one goes on. So it helps
// with a thread that was stopped and is blocked at a cancellation point
// (one thread waits in worker.destroyThread(); another, when that takes too
// long, calls worker.terminateThread()), and it is a last resort: what the
// thread would have done after that point (freeing what no destructor
// frees) is not done.
//
// Cancellation inside the library. A thread ended so while it waits in the
// library for another thread object leaves that object sound: destroyThread()
// (which waits in steps of at most 500 ms and takes a cancellation at the
// next step) and the wait of createThread() for a previous run are
// cancellation points and give up their wait cleanly (the other waiters go
// on, the awaited thread is still joined). The destructors of the library's
// thread classes are no cancellation points: a thread cancelled while it
// destroys a thread object finishes the destruction (waiting for that
// object's thread as usual) and ends at its next cancellation point after
// it. A subclass destructor that calls destroyThread() itself (as advised
// above) is a cancellation point, and a cancellation that leaves a
// destructor ends the process: do not cancel a thread while it may be
// destroying such an object.
//
// fork(): in the child only the forking thread exists. Thread objects whose
// thread ran in the parent are over there (not alive, not looping, not listed
// in the registry), can be destroyed at once and started again; a thread
// object's thread that forks keeps its record, listed under the id it has in
// the child.
#ifndef ZAROROVE_SORVO_THREAD_H
#define ZAROROVE_SORVO_THREAD_H

#include "Zarorove/Export.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

struct ThreadInternal;

class ZAROROVE_API CThread {
public:
    /// A thread object named `name` (null: "Nonamed"; at most 31 characters
    /// are kept) with a priority (1..127), a policy (1 real-time, else normal)
    /// and a stack size in bytes (0: the platform default). Starts nothing.
    CThread(const char* name, int priority = 64, int policy = 0, int stackSize = 0);
    /// Stops the thread if it runs and waits for its end. Called on the
    /// object's own thread it does not wait for itself: it logs an error,
    /// asks the thread to stop and leaves the record to the thread's end.
    virtual ~CThread();

    /// Copies at most 31 characters of `name` ("Nonamed" when null).
    void setThreadName(const char* name);

    /// Starts the platform thread; false when it is running already or could
    /// not be started. Waits first for a previous thread of this object that
    /// is still ending (refused, with the "still running" warning, when called
    /// by that thread itself); when another caller starts the object during
    /// that wait, this one returns false with the same warning.
    bool createThread();
    /// Asks the thread to stop and waits for its end (not when called on the
    /// thread itself); false, with a warning, when it was destroyed already
    /// since the last createThread() (a thread still ending is waited for
    /// all the same).
    bool destroyThread();
    /// destroyThread() (which waits for the end unless the thread was
    /// stopped already), then deferred cancellation (see above): useful only
    /// on a thread that was stopped and is blocked. Refused (false, logged)
    /// when called on the object's own thread.
    bool terminateThread();
    /// Asks the thread to stop without waiting; false when it is not looping.
    bool cancelThread();
    /// Neither running nor asked to run.
    bool isThreadOver();
    /// Platform id of the thread; -1 until its body runs.
    int getThreadID();
    /// Returns its argument unchanged.
    int shareSocket(int socket);

    /// Watchdog deadline: now + ms on the millisecond clock; 0 clears it. A
    /// negative ms gives a deadline in the past (also right after load).
    void setTimeout(int ms);
    /// Watchdog deadline now + ms; 0 clears it.
    void setTimeout(int ms, uint64_t now);
    /// A deadline is set and is earlier than the millisecond clock.
    bool isTimeout();
    /// False once the thread is asked to stop; threadProc() polls it.
    bool looping() const;

    /// The calling thread's platform id.
    static int getCurrentThreadID();
    /// Sets the deadline of the calling thread's own CThread; false when the
    /// caller is not a running CThread.
    static bool setCurrentTimeout(int ms);
    /// Sleeps ms milliseconds (monotonic clock); 0 yields, negative counts as 0.
    static void sleep(int ms);
    /// No effect; percent must lie in 1..100.
    static void load(int percent);

    /// The thread's work, run once per createThread() on the thread itself;
    /// returns once looping() reads false. The overrider that runs is the one
    /// this object had when createThread() was called (see above).
    virtual void threadProc() = 0;

private:
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool stopAndWait(bool terminating);

    friend struct ThreadInternal;
    ThreadInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_THREAD_H

// Platform layer: starting, waiting for and cancelling threads.
//
// A started thread has a handle that holds its completion state. Any number of
// callers can wait for its end with a time-out: the first of them joins the
// thread (woken by the thread's exit itself, nothing in between), the others
// wait for that join. No thread is left unjoined and no stack stays mapped
// after the end; a released handle whose thread still runs is detached.
//
// Cancellation: waitThread() is a cancellation point on entry and while it
// sleeps on the handle (a caller whose wait comes second, after a join that
// another caller runs); a join itself is none: it runs for at most the time
// asked and a cancellation asked for meanwhile acts at the caller's next
// cancellation point (the next waitThread() of a caller that waits in steps).
// threadPriorityResult() is one while it sleeps. A caller cancelled inside
// them leaves the handle as it found it (no join marked as running, no
// sleeper counted, its lock free), so the other waiters go on and the thread
// is still joined. releaseThread() is no cancellation point: a handle that is
// given up is always joined or detached.
//
// fork(): in the child only the forking thread exists. Every handle of another
// thread then reads as ended (waitThread true at once, threadActive false) and
// is never joined, detached or cancelled there; the forking thread's own
// handle goes on as before, without the waiters it had in the parent.
#ifndef ZAROROVE_PLATFORM_THREAD_H
#define ZAROROVE_PLATFORM_THREAD_H

namespace Olvex {
namespace Platform {

struct ThreadHandle;

typedef void (*ThreadEntry)(void* arg);

/// Wait without a time limit.
const unsigned int waitForever = 0xFFFFFFFFu;

/// Starts a thread running entry(arg) with the given stack size in bytes (0:
/// the platform default; other sizes are rounded up to the minimum stack and
/// to whole pages). With a priority step other than noPriorityStep the new
/// thread first sets its own nice value to the step (Priority.h) and only
/// then runs entry. On failure returns null and stores the error number in
/// *error.
const int noPriorityStep = 1000;
ThreadHandle* startThread(ThreadEntry entry, void* arg, int stackSize, int* error, int priorityStep = noPriorityStep);

/// Waits until the new thread has set its priority step and returns the
/// outcome (a PriorityResult of Priority.h), the error number in *error.
int threadPriorityResult(ThreadHandle* handle, int* error);

/// Waits at most ms milliseconds (waitForever: no limit) for the thread to
/// end. True when it has ended, false when the time ran out.
bool waitThread(ThreadHandle* handle, unsigned int ms);

/// True while the thread has not ended (Windows' "still active").
bool threadActive(ThreadHandle* handle);

/// Asks the thread to end at its next cancellation point (a sleep, a wait):
/// its stack is unwound, destructors run, and its completion state is still
/// signalled. Linux has no safe way to end a running thread at once.
bool cancelThread(ThreadHandle* handle);

/// True when the calling thread is the handle's thread.
bool isCurrentThread(const ThreadHandle* handle);

/// Another reference to the handle, for a caller that waits on it or
/// cancels through it while the owner may release it (a restart); give it
/// back with dropThread().
ThreadHandle* retainThread(ThreadHandle* handle);
void dropThread(ThreadHandle* handle);

/// Gives the handle up: joins the thread when it has ended (waiting for the
/// end first when wait is true), otherwise detaches it so it is reaped when
/// it ends. The handle must not be used afterwards.
void releaseThread(ThreadHandle* handle, bool wait);

/// Sets the calling thread's platform name (first 15 characters), shown by
/// debuggers and in /proc.
void setCurrentThreadName(const char* name);

/// Test seam: the next n thread starts fail with EAGAIN.
void failNextThreadStarts(int n);

/// Test seam: the callers inside waitThread() for the handle (joining or
/// sleeping); 0 for a handle of a thread that does not exist in this process.
int threadWaiterCount(ThreadHandle* handle);

/// Holds off the cancellation of the calling thread while it lives: the
/// cancellation points inside its scope do not act, and a cancellation asked
/// for meanwhile acts at the thread's next cancellation point after it. The
/// state it found is restored, so scopes nest.
class DeferCancellation {
public:
    DeferCancellation();
    ~DeferCancellation();

private:
    DeferCancellation(const DeferCancellation&) = delete;
    DeferCancellation& operator=(const DeferCancellation&) = delete;
    int m_previous;
};

/// Switches the calling thread's cancellation off for the rest of its life,
/// for the library's own threads that must never end by one: a cancellation
/// asked for before or after never acts (one held off by a scope that ends
/// would act at the next cancellation point, in the thread's end, which may
/// be a destructor).
void disableCancellation();

/// Registers handlers run around fork() by the forking thread: prepare before
/// it, parent and child after it in each process (as pthread_atfork does;
/// child handlers run in the order of registration, after those that the
/// platform layer registers when the library loads).
void atFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace Platform
} // namespace Olvex

#endif

// Platform layer: starting, waiting for and cancelling threads.
//
// A started thread has a handle that holds its completion state. Any number of
// callers can wait for its end with a time-out: the first of them joins the
// thread (woken by the thread's exit itself, nothing in between), the others
// wait for that join. No thread is left unjoined and no stack stays mapped
// after the end; a released handle whose thread still runs is detached.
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

} // namespace Platform
} // namespace Olvex

#endif

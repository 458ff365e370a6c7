// Platform layer: manual-reset events.
//
// An event is either set or not set. Setting it releases every thread that
// waits on it, and it stays set (later waits return at once) until it is
// reset. Each set also starts a new generation: a waiter that was waiting
// when a set happened is released even when another thread resets the event
// before the waiter gets to run, so a reset right after a set loses no waiter
// that the set released. A caller that decides to wait under a lock of its
// own and leaves that lock before it waits reads the generation under its
// lock and waits with waitEventSince: a set that comes between leaving the
// lock and waiting is not lost either, even when the event is reset again
// before the wait begins. Timed waits measure against the monotonic clock, so
// setting the wall clock disturbs no wait.
//
// The waits are cancellation points. A waiter cancelled inside one leaves
// the event as if it had never waited: its lock given back, the waiter count
// restored; a set it would have seen is seen by every other waiter anyway.
#ifndef ZAROROVE_PLATFORM_EVENT_H
#define ZAROROVE_PLATFORM_EVENT_H

#include <cstdint>

namespace Olvex {
namespace Platform {

struct EventObject;

/// A time-out that waits without limit (the same value as kWaitForever of
/// Platform/Semaphore.h).
const unsigned int kEventWaitForever = 0xFFFFFFFFu;

/// Makes an unnamed manual-reset event, set when `initiallySet`; null when it
/// cannot be made.
EventObject* createEvent(bool initiallySet);
/// Ends an event that nobody waits on; null is ignored.
void closeEvent(EventObject* event);

/// Sets the event and releases every thread waiting on it.
void setEvent(EventObject* event);
/// Makes the event not set; threads that an earlier set released stay
/// released.
void resetEvent(EventObject* event);

/// Waits until the event is set (or a set happens while waiting), at most
/// `timeoutMs` milliseconds (kEventWaitForever: without limit, 0: only a
/// test). True when the event was set; false on time-out.
bool waitEvent(EventObject* event, unsigned int timeoutMs);

/// How many times the event has been set so far.
uint64_t eventGeneration(EventObject* event);
/// Waits until the event is set, or has been set since `generation` was read
/// from eventGeneration (at once when it already has been, whether or not it
/// was reset since), at most `timeoutMs` milliseconds as waitEvent. True when
/// released by a set; false on time-out.
bool waitEventSince(EventObject* event, uint64_t generation, unsigned int timeoutMs);

/// Whether the event is set now (for tests and diagnostics).
bool isEventSet(EventObject* event);
/// How many threads are inside waitEvent or waitEventSince now (for tests
/// and diagnostics).
int eventWaiterCount(EventObject* event);

} // namespace Platform
} // namespace Olvex

#endif

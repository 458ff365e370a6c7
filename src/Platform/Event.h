// Platform layer: manual-reset events.
//
// An event is either set or not set. Setting it releases every thread that
// waits on it, and it stays set (later waits return at once) until it is
// reset. Each set also starts a new generation: a waiter that was waiting
// when a set happened is released even when another thread resets the event
// before the waiter gets to run, so a reset right after a set loses no waiter
// that the set released. Timed waits measure against the monotonic clock, so
// setting the wall clock disturbs no wait.
#ifndef ZAROROVE_PLATFORM_EVENT_H
#define ZAROROVE_PLATFORM_EVENT_H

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

/// Whether the event is set now (for tests and diagnostics).
bool isEventSet(EventObject* event);
/// How many threads are inside waitEvent now (for tests and diagnostics).
int eventWaiterCount(EventObject* event);

} // namespace Platform
} // namespace Olvex

#endif

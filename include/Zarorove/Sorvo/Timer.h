// Timers: a named callback called once after a delay (one-shot, period 0) or
// after a delay and then every period (periodic).
//
// Started timers are kept by the process-wide timer manager (TimerManager.h),
// whose "TimerManager" thread checks them every 10 ms and hands each due
// callback to a pooled worker thread, so callbacks never run on the thread
// that started the timer and run with no library lock held. A timer's
// callback never runs twice at once: a firing that comes while the previous
// callback still runs is dropped (a periodic timer stays on its grid). A
// periodic timer that falls behind (a late tick, a long callback) is called
// once and skips the points of its grid that lay before the tick's reading;
// a point at the reading itself is served by the next tick.
//
// Any thread may use any timer, a timer's own callback included, and so may a
// log printer or print hook (also one that runs while the timer manager
// writes its own lines); only destroying a timer from inside its own
// callback is not allowed. Callbacks run with cancellation held off: the
// pooled workers never end by a cancellation.
//
// fork(): the timer manager's thread and workers stay in the parent. In the
// child of a process whose timer manager ran, no timer fires: start() fails,
// stop() and stopAndWait() return false at once, and the destructor frees a
// timer without waiting for a callback that ran in the parent. A callback
// that forks execs or _exits in the child: returned, it would wait there on
// a worker thread for a tick that never comes.
#ifndef ZAROROVE_SORVO_TIMER_H
#define ZAROROVE_SORVO_TIMER_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Function.h"

namespace Olvex {
namespace Sorvo {

struct TimerInternal;

class ZAROROVE_API CTimer {
public:
    /// A stopped timer named `name` (not null; at most 31 characters kept).
    explicit CTimer(const char* name);
    /// Stops the timer and waits until it is neither started nor running its
    /// callback, then frees it. A cancellation of the calling thread is held
    /// off until it is done.
    virtual ~CTimer();

    /// (Re)starts the timer: first call after `delay` ms, then every `period`
    /// ms (0: once), each call proc(param) with a watchdog of `timeout` ms (0:
    /// none) given to the worker. `proc` must not be empty. With delay 0 the
    /// first call is handed to a worker at once; the result is then false when
    /// the timer's previous callback still runs (that call is dropped).
    bool start(TFunction1<void, unsigned long> proc, unsigned int delay, unsigned int period,
               unsigned long param = 0, unsigned int timeout = 0);
    /// Takes the timer out of the schedule; false when it was not started.
    /// A one-shot timer with callNow true is fired at once instead.
    bool stop(bool callNow = false);
    /// stop(false), then waits until no callback of this timer runs (unless
    /// called from that callback, or from a log printer that runs while the
    /// calling thread hands that callback out: the wait would wait for
    /// itself), in 10 ms sleeps without the manager's lock (every level of
    /// it: a log printer may call this under it). Must not be called while
    /// holding a lock of the program's that the callback takes. A
    /// cancellation of the calling thread in the wait gives it up.
    bool stopAndWait();
    /// Changes the period and moves the next due time by the difference (to
    /// "due now" when it would fall before the clock's start).
    void setPeriodTime(unsigned int period);
    /// Adds each callback's run time to the statistics (after start()).
    void enableStat(bool enable);

    const char* getName();
    void setName(const char* name);
    /// In the schedule.
    bool isStarted();
    /// A one-shot timer has fired since it was last started.
    bool isCalled();
    /// A worker runs this timer's callback now.
    bool isRunning();

private:
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;
    bool stopAndWaitRecord(TimerInternal* record);

    TimerInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_TIMER_H

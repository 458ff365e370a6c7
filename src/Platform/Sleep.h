// Platform layer: sleeping on the monotonic clock.
#ifndef ZAROROVE_PLATFORM_SLEEP_H
#define ZAROROVE_PLATFORM_SLEEP_H

namespace Olvex {
namespace Platform {

/// Suspends the calling thread for ms milliseconds on the monotonic clock
/// (setting the wall clock does not disturb it; signals do not cut it short).
/// 0 gives up the rest of the time slice. A cancellation point, except for
/// 0: a yield is not one (see yieldCancellable).
void sleepMilliseconds(unsigned int ms);

/// Gives up the rest of the time slice like sleepMilliseconds(0), and is a
/// cancellation point: a thread asked to end ends here.
void yieldCancellable();

/// Wakes at a steady rate: each wait() sleeps until the previous wake-up
/// plus the period (monotonic clock), so the time spent between waits does
/// not push the schedule back. After a stall longer than a period the
/// schedule restarts from the present. A cancellation point.
class PeriodicWake {
public:
    explicit PeriodicWake(unsigned int periodMs);
    void wait();

private:
    long long m_periodNs;
    long long m_nextNs;
};

} // namespace Platform
} // namespace Olvex

#endif

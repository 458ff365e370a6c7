// Platform layer: sleeping on the monotonic clock.
#ifndef ZAROROVE_PLATFORM_SLEEP_H
#define ZAROROVE_PLATFORM_SLEEP_H

namespace Olvex {
namespace Platform {

/// Suspends the calling thread for ms milliseconds on the monotonic clock
/// (setting the wall clock does not disturb it; signals do not cut it short).
/// 0 gives up the rest of the time slice. A cancellation point.
void sleepMilliseconds(unsigned int ms);

} // namespace Platform
} // namespace Olvex

#endif

// Internal parts of setting the system clock: the library's own set-time
// routine and the replaceable platform call beneath it (for tests).
#ifndef ZAROROVE_SORVO_SETTIMEINTERNAL_H
#define ZAROROVE_SORVO_SETTIMEINTERNAL_H

#include "Platform/SetTime.h"
#include "Zarorove/Sorvo/Time.h"

namespace Olvex {
namespace Sorvo {
namespace Detail {

/// The library's set-time hook: clamps the time into [minTime, maxTime],
/// skips when the clock is within `tolerance` seconds of it, sets the local
/// time and tells the clock-change callback.
void defaultSetCurrentTime(CTime const& time, int tolerance);

typedef bool (*LocalTimeSetter)(const Platform::ClockSetting&);

/// Replaces the platform call that sets the local time; null restores the
/// platform's. Returns the setter it replaced. Ready before any static
/// constructor runs, so a test may replace it at any time.
LocalTimeSetter setLocalTimeSetter(LocalTimeSetter setter);

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif

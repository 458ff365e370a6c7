// Platform layer: setting the local wall-clock time.
#ifndef ZAROROVE_PLATFORM_SETTIME_H
#define ZAROROVE_PLATFORM_SETTIME_H

#include <cstdint>

namespace Olvex {
namespace Platform {

/// A local calendar time to set, in 16-bit fields.
struct ClockSetting {
    uint16_t year;         ///< four digits
    uint16_t month;        ///< 1..12
    uint16_t wday;         ///< 0 (Sunday)..6; not used to set the clock
    uint16_t day;          ///< 1..days of the month
    uint16_t hour;         ///< 0..23
    uint16_t minute;       ///< 0..59
    uint16_t second;       ///< 0..59
    uint16_t millisecond;  ///< 0..999
};

/// Whether every field is in its range (the day within its month, the year
/// from 1601); setLocalTime refuses any other setting.
bool isValidClockSetting(const ClockSetting& setting);

/// Sets the system's wall clock to the local time `setting` (converted with
/// the local time zone, daylight saving as the zone has it at that time).
/// False when a field is out of its range, the time cannot be converted or
/// the system refuses (e.g. without the right to set the clock).
bool setLocalTime(const ClockSetting& setting);

} // namespace Platform
} // namespace Olvex

#endif

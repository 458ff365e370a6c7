// Platform layer: the system's own conversions between seconds since 1970
// UTC and local calendar fields (the time zone's daylight saving included).
#ifndef ZAROROVE_PLATFORM_LOCALCALENDAR_H
#define ZAROROVE_PLATFORM_LOCALCALENDAR_H

#include "Platform/LocalTime.h"

#include <cstdint>

namespace Olvex {
namespace Platform {

/// Seconds since 1970 UTC of local fields (year four digits, month 1..12;
/// fields out of range carry over, e.g. month 13 is January of the next
/// year; wday and millisecond are not read). Whether daylight saving
/// applies is the zone's decision for that time. False when the system
/// cannot convert the fields, or when the year (with the months carried
/// into it) counted from 1900 does not fit an int.
bool localFieldsToSeconds(const CalendarFields& fields, int64_t& seconds);

/// Local fields of seconds since 1970 UTC (millisecond 0). False, with the
/// fields untouched, when the system cannot convert the seconds or their
/// year is past the largest int.
bool secondsToLocalFields(int64_t seconds, CalendarFields& fields);

} // namespace Platform
} // namespace Olvex

#endif

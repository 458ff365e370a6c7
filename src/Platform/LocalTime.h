// Platform layer: the wall-clock calendar time and the time-zone bias.
#ifndef ZAROROVE_PLATFORM_LOCALTIME_H
#define ZAROROVE_PLATFORM_LOCALTIME_H

namespace Olvex {
namespace Platform {

/// Calendar fields as the system gives them: year four digits, month 1..12,
/// day 1..31, wday 0 (Sunday)..6, hour, minute, second (a leap second may read
/// 60) and milliseconds.
struct CalendarFields {
    int year;
    int month;
    int day;
    int wday;
    int hour;
    int minute;
    int second;
    int millisecond;
};

/// The current local time. All fields zero when the system cannot convert it.
void localTime(CalendarFields& fields);

/// The current universal time. All fields zero when the system cannot convert it.
void universalTime(CalendarFields& fields);

/// The standard time-zone bias in minutes: the minutes that, added to local
/// standard time, give universal time (negative east of Greenwich). Daylight
/// saving is not included. The zone is read from the environment once, on
/// the first call.
int timeZoneBiasMinutes();

} // namespace Platform
} // namespace Olvex

#endif

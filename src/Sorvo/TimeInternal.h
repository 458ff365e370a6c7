// Internal calendar arithmetic of CTime and the sources of the current time.
//
// The calendar rules are constexpr so that the constants of CTime are built
// at compile time. The time sources are replaceable (for tests): each setter
// returns the source it replaced; a null source restores the platform's.
#ifndef ZAROROVE_SORVO_TIMEINTERNAL_H
#define ZAROROVE_SORVO_TIMEINTERNAL_H

#include "Platform/LocalTime.h"
#include "Zarorove/Sorvo/Time.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {
namespace Detail {

inline constexpr int32_t daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
inline constexpr int32_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr bool isLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/// Clamps a date into 1970-01-01 .. 2038-12-31 and the day to its month.
/// February 29 stays only in a leap year; February 30 and 31 become 28.
constexpr void clampDate(int32_t& year, int32_t& month, int32_t& day) {
    if (year < 1970)
        year = 1970;
    else if (year > 2038)
        year = 2038;
    if (month <= 0)
        month = 1;
    else if (month > 12)
        month = 12;
    if (day <= 0)
        day = 1;
    else if (day > daysInMonth[month - 1] && !(month == 2 && day == 29 && isLeapYear(year)))
        day = daysInMonth[month - 1];
}

/// Clamps a clock into 00:00:00 .. 23:59:59; an hour above 23 gives 23:59:59.
constexpr void clampClock(int32_t& hour, int32_t& minute, int32_t& second) {
    if (hour < 0) {
        hour = 0;
    } else if (hour > 23) {
        hour = 23;
        minute = 59;
        second = 59;
    }
    if (minute < 0)
        minute = 0;
    else if (minute > 59)
        minute = 59;
    if (second < 0)
        second = 0;
    else if (second > 59)
        second = 59;
}

/// Day of the week (0 Sunday) of a date with month 1..12; 1970-01-01 was a
/// Thursday.
constexpr int32_t dayOfWeek(int32_t year, int32_t month, int32_t day) {
    int32_t w = (year - 1970) + (year - 1968) / 4 + daysBeforeMonth[month - 1] + day + 3;
    if (isLeapYear(year) && month <= 2)
        w -= 1;
    return w % 7;
}

/// Days from 1970-01-01 to a date with month 1..12.
constexpr int32_t daysSince1970(int32_t year, int32_t month, int32_t day) {
    int32_t days = (year - 1970) * 365 + (year - 1968) / 4 + daysBeforeMonth[month - 1] + day - 1;
    if (isLeapYear(year) && month <= 2)
        days -= 1;
    return days;
}

/// The date `count` days after 1970-01-01; exact from 1969-01-01 through
/// 2099-12-31.
constexpr void daysToDate(int32_t count, int32_t& year, int32_t& month, int32_t& day) {
    year = count / 365 + 1970;
    int32_t rest = count % 365;
    int32_t leapDays = (year - 1969) / 4;
    bool leap = false;
    if (rest < leapDays) {
        year -= 1;
        leap = isLeapYear(year);
        rest += leap ? 366 : 365;
    } else {
        leap = isLeapYear(year);
    }
    rest -= leapDays;
    month = 1;
    while (month <= 11) {
        // March of a leap year: day 59 of the year is February 29; later
        // days move back by one onto the common-year table.
        if (month == 3 && leap) {
            if (rest == 59) {
                month = 2;
                break;
            }
            rest -= 1;
        }
        if (rest < daysBeforeMonth[month])
            break;
        ++month;
    }
    day = rest - daysBeforeMonth[month - 1] + 1;
}

/// Clamps the date, computes the weekday, clamps the clock.
constexpr void normalizeTime(SystemTime& t) {
    clampDate(t.year, t.month, t.day);
    t.wday = dayOfWeek(t.year, t.month, t.day);
    clampClock(t.hour, t.minute, t.second);
}

/// The normalised record of six fields (reserved field zero).
constexpr SystemTime normalizedFields(int32_t year, int32_t month, int32_t day, int32_t hour,
                                      int32_t minute, int32_t second) {
    SystemTime t{year, month, day, 0, hour, minute, second, 0};
    normalizeTime(t);
    return t;
}

/// Seconds of a value's clamped fields, without the bias.
constexpr uint64_t makeTimeRaw(const SystemTime& t) {
    int32_t year = t.year, month = t.month, day = t.day;
    clampDate(year, month, day);
    int32_t hour = t.hour, minute = t.minute, second = t.second;
    clampClock(hour, minute, second);
    int64_t seconds = static_cast<int64_t>(daysSince1970(year, month, day)) * 86400 + hour * 3600 +
                      minute * 60 + second;
    return static_cast<uint64_t>(seconds);
}

/// Fields (wday included, reserved untouched) of seconds, without the bias.
constexpr void breakTimeRaw(uint64_t seconds, SystemTime& t) {
    int32_t days = static_cast<int32_t>(static_cast<uint32_t>(seconds / 86400));
    daysToDate(days, t.year, t.month, t.day);
    uint32_t s = static_cast<uint32_t>(seconds % 86400);
    t.hour = static_cast<int32_t>(s / 3600);
    t.minute = static_cast<int32_t>(s % 3600 / 60);
    t.second = static_cast<int32_t>(s % 60);
    t.wday = dayOfWeek(t.year, t.month, t.day);
}

/// The bias in seconds (added to local time gives universal time); 0 once
/// the time-zone switch is off.
int32_t timezoneBiasSeconds();

/// Turns the time-zone switch off for the rest of the process.
void clearTimezoneFlag();

/// makeTimeRaw plus the bias.
uint64_t makeTimeLocal(const SystemTime& t);

/// breakTimeRaw of seconds minus the bias.
void breakTimeLocal(uint64_t seconds, SystemTime& t);

// ---- replaceable sources ------------------------------------------------

typedef void (*CalendarSource)(Platform::CalendarFields&);
typedef int (*BiasSource)();
typedef uint64_t (*CounterSource)();

/// The local wall-clock time (CTime::getCurrentTime and the log prefix).
CalendarSource setLocalTimeSource(CalendarSource source);
/// The universal time (CTime::getCurrentUTCtime).
CalendarSource setUniversalTimeSource(CalendarSource source);
/// The standard time-zone bias in minutes.
BiasSource setTimeZoneBiasSource(BiasSource source);
/// The monotonic counter, in counts of Platform::monotonicCounterRate per
/// second; the clock base (read when the library loads) stays as it was.
CounterSource setMonotonicSource(CounterSource source);

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif

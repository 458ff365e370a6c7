// Calendar time and the process's monotonic clocks.
//
// CTime is a local wall-clock date and time held as separate fields. It
// converts to and from seconds since 1970-01-01 00:00:00 with the local
// time-zone bias (standard time; daylight saving is not applied), using the
// library's own calendar arithmetic, which is exact from 1970 through 2099.
//
// Normalising operations (the six-field constructor, conversions from
// seconds, arithmetic) clamp a date into 1970-01-01 .. 2038-12-31 and a clock
// into 00:00:00 .. 23:59:59. Comparisons use the stored fields as they are.
//
// The clocks count microseconds and milliseconds since the library was
// loaded; the millisecond clock never goes back, on any thread.
#ifndef ZAROROVE_SORVO_TIME_H
#define ZAROROVE_SORVO_TIME_H

#include "Zarorove/Export.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

/// A calendar record of eight signed 32-bit fields.
struct SystemTime {
    int32_t year;    ///< four-digit year, e.g. 2015
    int32_t month;   ///< 1 to 12
    int32_t day;     ///< 1 to 31
    int32_t wday;    ///< 0 Sunday to 6 Saturday; computed, never read by conversions
    int32_t hour;    ///< 0 to 23
    int32_t minute;  ///< 0 to 59
    int32_t second;  ///< 0 to 59
    int32_t reserved;  ///< never set or read by the library; copies carry it along
};
static_assert(sizeof(SystemTime) == 32, "SystemTime is a record of eight 32-bit fields");

/// A calendar value. Fields are public; the conversions accept any values.
/// Copied field by field and passed by value freely.
class ZAROROVE_API CTime : public SystemTime {
public:
    // ---- construction -------------------------------------------------

    /// All fields zero.
    constexpr CTime() : SystemTime{} {}

    /// The local calendar value of `seconds` since 1970-01-01 00:00:00
    /// universal time (as breakTime).
    CTime(uint64_t seconds);

    /// Stores the six values, then normalises: the date is clamped (years
    /// 1970..2038, months 1..12, days to the month's length; February 29
    /// only in leap years, February 30 and 31 become 28), the weekday is
    /// computed, and the clock is clamped (an hour above 23 gives 23:59:59).
    /// The reserved field is zero.
    CTime(int year, int month, int day, int hour, int minute, int second);

    constexpr CTime(const CTime&) = default;
    CTime& operator=(const CTime&) = default;

    // ---- conversions ----------------------------------------------------

    /// Seconds since 1970-01-01 00:00:00 universal time of the (clamped)
    /// local value, the value itself unchanged.
    uint64_t makeTime() const;

    /// Sets year, month, day, wday, hour, minute and second from seconds
    /// since 1970 universal time; nothing is clamped. The reserved field is
    /// kept.
    void breakTime(uint64_t seconds);

    /// From now on every conversion ignores the time-zone bias; there is no
    /// way back. Returns 0. Call it before other threads convert times.
    static int disableTimezone();

    // ---- arithmetic and comparison (no time-zone bias) -----------------

    /// The normalised value moved by `seconds`.
    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);

    /// Seconds from `other` to this value (both clamped).
    int64_t operator-(const CTime& other) const;

    /// By year, month, day, hour, minute and second as stored; wday and the
    /// reserved field take no part.
    bool operator==(const CTime& other) const;
    bool operator!=(const CTime& other) const;
    bool operator<(const CTime& other) const;
    bool operator>(const CTime& other) const;
    bool operator>=(const CTime& other) const;
    bool operator<=(const CTime& other) const;

    // ---- current time and clocks ----------------------------------------

    /// The local wall-clock time, normalised.
    static CTime getCurrentTime();

    /// Seconds since 1970 of the current universal time, whatever the
    /// time-zone switch says.
    static uint64_t getCurrentUTCtime();

    /// Microseconds since the library was loaded.
    static uint64_t getCurrentMicroSecond();

    /// Milliseconds since the library was loaded; never less than a value
    /// it returned before, on any thread.
    static uint64_t getCurrentMilliSecond();

    // ---- constants --------------------------------------------------------

    /// 2000-01-01 00:00:00 (a Saturday) and 2038-01-01 00:00:00 (a Friday).
    /// Constant-initialised: ready before any static constructor runs.
    static const CTime minTime;
    static const CTime maxTime;

private:
    /// A value holding exactly `fields` (used for the constants).
    constexpr explicit CTime(const SystemTime& fields) : SystemTime(fields) {}
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_TIME_H

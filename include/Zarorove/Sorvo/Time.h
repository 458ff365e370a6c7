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
//
// Text: format() writes a value by a small pattern language and parse()
// reads one back; a process-wide format setting (date separator, order of
// year, month and day, 12-hour mode) is derived from one pattern that the
// program sets once (setFormatString). Letters, case sensitive:
//   y year (four digits when the pattern holds more than two y, else two)
//   M month, d day, H or h hour (h: 12-hour clock), m minute, s second
//   t "AM"/"PM" in 12-hour mode; in 24-hour mode it removes the blanks
//     before it
//   '-', '.', '/' the date separator; any other character stands for itself
// A single letter prints the number without a leading zero, a run of two or
// more prints two digits. Date runs receive the year, month and day in the
// order of the setting (or of the pattern, with formatPatternOrder).
//
// The system clock: setCurrentTime() calls a replaceable routine (the
// set-time hook). The library's own routine keeps the time within
// [minTime, maxTime], skips the change when the clock is already within the
// tolerance, sets the local time and tells the clock-change callback.
// Failures are reported through the calling thread's last error
// (errorSetTimeFailed, errorModifyProcFailed in Error.h).
//
// The settings (format, hook, callback) are process-wide and unlocked: a
// program makes them before other threads use them.
#ifndef ZAROROVE_SORVO_TIME_H
#define ZAROROVE_SORVO_TIME_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FlexString.h"
#include "Zarorove/Sorvo/Function.h"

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

    // ---- text ---------------------------------------------------------------

    /// Orders of year, month and day.
    enum DateFormat {
        dateFormatYMD = 0,  ///< year, month, day
        dateFormatMDY = 1,  ///< month, day, year
        dateFormatDMY = 2   ///< day, month, year
    };

    /// Flag bits of format().
    enum {
        formatKeepSeparators = 1,  ///< '-', '.', '/' as the pattern has them
        formatPatternOrder = 2,    ///< the date order from the pattern
        formatPattern12Hour = 4    ///< 12-hour mode when the pattern holds 'h'
    };

    /// Makes `pattern` the set pattern (null: the empty pattern) and derives
    /// the setting: the separator ('.' if the pattern holds one, else '/',
    /// else '-'), 12-hour mode (an 'h' in it) and the date order (from the
    /// first y, M and d; a missing letter counts as standing after the end).
    /// A pattern without a separator, or whose letters stand in none of the
    /// three orders (e.g. "HH:mm:ss"), is a broken precondition.
    static void setFormatString(char const* pattern);
    /// setFormatString of the pattern's characters.
    static void setFormat(String const& pattern);
    /// A copy of the set pattern (initially "yyyy-MM-dd HH:mm:ss").
    static String getFormat();
    static DateFormat getDateFormat();
    static bool get12Hour();
    static char getSeparator();

    /// Writes the value by `pattern` into `buf` as a terminated string. `buf`
    /// (not null) must hold four characters per pattern character plus one.
    /// `flags` combines formatKeepSeparators, formatPatternOrder and
    /// formatPattern12Hour; without them the set separator, order and mode
    /// apply. A null pattern writes the empty text.
    void format(char* buf, char const* pattern, int flags) const;

    /// Sets the value from `text`: six numbers are read, the date in the
    /// order that the pattern's y, M and d show (without them the date is
    /// kept), then hour, minute and second. With an 'h' in the pattern the
    /// hour is on a 12-hour clock and the text must hold "AM" or "PM". On
    /// success the value is normalised; on failure (logged at level error)
    /// year, month, day, hour, minute and second are 0 and the result is
    /// false. `flags` is not used.
    bool parse(char const* text, char const* pattern, int flags);

    // ---- setting the system clock -------------------------------------------

    /// The routine that sets the system clock: called with the new time and
    /// the tolerance in seconds.
    typedef TFunction2<void, CTime const&, int> SetCurrentTimeHook;
    /// The clock-change callback: told of the time that was set; false
    /// reports that it refused the change.
    typedef TFunction1<bool, SystemTime> ModifyProc;

    /// Calls the set-time hook with `time` and `tolerance` (seconds).
    static void setCurrentTime(CTime const& time, int tolerance);
    /// The same; false when the calling thread's last error is then
    /// errorSetTimeFailed or errorModifyProcFailed. (The slot is not cleared
    /// first: call setLastError(0) before for a fresh answer.)
    static bool setCurrentTimeEx(CTime const& time, int tolerance);
    /// Installs `hook` and returns the hook it replaced (the library's own
    /// routine the first time); install the returned one to restore it.
    static SetCurrentTimeHook attachSetCurrentTimeHook(SetCurrentTimeHook hook);
    /// Installs the clock-change callback (an empty delegate removes it);
    /// true when the installed callback is not empty.
    static bool attachModifyProc(ModifyProc proc);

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

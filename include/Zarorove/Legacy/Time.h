// The previous generation's calendar time, ::CTime.
//
// A local wall-clock date and time held as eight 32-bit fields, like
// Olvex::Sorvo::CTime, but converted through the system's local-time rules
// (the time zone's daylight saving included): the six-field constructor
// normalises through the system (a month of 13 becomes January of the next
// year), and comparisons go through the seconds, so two values that name the
// same instant are equal.
//
// It keeps a format setting of its own (setFormat, the getters) and formats
// with the pattern language of Olvex::Sorvo::CTime::format, without flags:
// the separator, the date order and the 12-hour mode always come from the
// setting. The clocks, setting the system clock and sleeping forward to the
// current interface.
#ifndef ZAROROVE_LEGACY_TIME_H
#define ZAROROVE_LEGACY_TIME_H

#include "Zarorove/Export.h"

#include <cstdint>
#include <string>

/// The previous generation's calendar record: eight signed 32-bit fields in
/// the order of Olvex::Sorvo::SystemTime.
struct SystemTime {
    int32_t year;      ///< four-digit year
    int32_t month;     ///< 1 to 12
    int32_t day;       ///< 1 to 31
    int32_t wday;      ///< 0 Sunday to 6 Saturday
    int32_t hour;      ///< 0 to 23
    int32_t minute;    ///< 0 to 59
    int32_t second;    ///< 0 to 59
    int32_t reserved;  ///< carried along by copies, never read
};
static_assert(sizeof(SystemTime) == 32, "SystemTime is a record of eight 32-bit fields");

class ZAROROVE_API CTime : public SystemTime {
public:
    /// All fields zero.
    constexpr CTime() : SystemTime{} {}
    /// Copies the eight fields.
    CTime(const SystemTime& fields);
    /// The local calendar value of `seconds` since 1970-01-01 00:00:00 UTC.
    CTime(uint64_t seconds);
    /// Stores the six fields, then lets the system normalise them and
    /// compute the weekday (breakTime(makeTime())).
    CTime(int year, int month, int day, int hour, int minute, int second);
    constexpr CTime(const CTime&) = default;
    CTime& operator=(const CTime&) = default;

    /// Seconds since 1970 UTC of the local fields (the zone decides whether
    /// daylight saving applies); 0 for a time before 1970 or one the system
    /// cannot convert (any fields may be given: a year that is too far from
    /// 1900 for the system's record, such as INT_MIN, gives 0 as well).
    uint64_t makeTime() const;
    /// Sets the fields but the reserved one from seconds since 1970 UTC; a
    /// time the system cannot convert, or whose year is past the largest
    /// int, leaves the value as it was.
    void breakTime(uint64_t seconds);

    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);
    /// makeTime() of this value minus makeTime() of `other`.
    int64_t operator-(const CTime& other) const;

    /// By the seconds of makeTime().
    bool operator==(const CTime& other) const;
    bool operator!=(const CTime& other) const;
    bool operator>(const CTime& other) const;
    bool operator>=(const CTime& other) const;
    bool operator<(const CTime& other) const;
    bool operator<=(const CTime& other) const;

    /// The local wall-clock time.
    static CTime getCurrentTime();
    /// Olvex::Sorvo::CTime::setCurrentTime of this time's six fields (clamped
    /// by that class's rules) and `tolerance` in seconds.
    static void setCurrentTime(const CTime& time, int tolerance);
    static uint64_t getCurrentMilliSecond();
    static uint64_t getCurrentMicroSecond();
    /// Sleeps `ms` milliseconds (0 yields).
    static void sleep(int ms);

    /// Makes `format` the set pattern and derives the separator ('.', else
    /// '/', else '-'), the 12-hour mode (an 'h') and the date order (0 year,
    /// month, day; 1 month, day, year; 2 day, month, year) as
    /// Olvex::Sorvo::CTime::setFormatString does; a pattern without a
    /// separator or order is a broken precondition.
    static void setFormat(std::string format);
    /// Sets the date order (unchecked), the separator (0 '.', 1 '-', 2 '/';
    /// other values leave it) and the mode (0 24-hour, 1 12-hour; other
    /// values leave it). The pattern stays.
    static void setFormat(int dateFormat, int separator, int timeFormat);
    static std::string getFormat();
    static int getDateFormat();
    static bool get12Hour();
    static char getSpliter();
    /// 1 in 12-hour mode, else 0.
    static int getTimeFormat();
    /// The separator's code: '.' 0, '-' 1, '/' 2 (anything else 0).
    static int getDateSeparator();

    /// Writes the value by `pattern` (null: the empty pattern) into `buf`
    /// (not null), which holds four characters per pattern character plus
    /// one; that room suffices for every value of every field. With three or
    /// more y in the pattern the year is printed with "%04d", every digit of
    /// it (10000-01-01 gives "10000-01-01", the year -2147483648 eleven
    /// characters); with one or two y, the year modulo 100 in two digits.
    /// A run of date letters writes at most four characters per letter (a
    /// longer year in a short run, such as "y" in "yyyy-y", keeps its last
    /// four digits). The month, day, hour, minute and second keep to two
    /// characters each (the last two of an odd value's text).
    void format(char* buf, const char* pattern) const;

    /// 2000-01-01 00:00:00 and 2038-01-01 00:00:00.
    static const CTime minTime;
    static const CTime maxTime;

private:
    constexpr explicit CTime(const SystemTime& fields, int) : SystemTime(fields) {}

    static std::string m_format;
    static int m_dateFormat;
    static bool m_12hour;
    static char m_dateSeparator;
};

#endif // ZAROROVE_LEGACY_TIME_H

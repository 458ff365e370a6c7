#include "Platform/LocalCalendar.h"

#include <climits>
#include <cstdint>

#include <errno.h>
#include <time.h>

namespace Olvex {
namespace Platform {
namespace {

// tzset() once, on first need (never while the library loads: it may read
// /etc/localtime); localtime_r relies on it.
void zoneReady() {
    static const bool ready = (::tzset(), true);
    (void)ready;
}

} // namespace

bool localFieldsToSeconds(const CalendarFields& fields, int64_t& seconds) {
    zoneReady();
    // The year and month go to the system as years since 1900 and a month
    // of 0 to 11: months beyond that range are carried into the years here,
    // in 64 bits, and a year that the record cannot hold fails.
    int64_t month = int64_t(fields.month) - 1;
    int64_t year = int64_t(fields.year) - 1900 + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    if (year < INT_MIN || year > INT_MAX)
        return false;
    tm t{};
    t.tm_year = static_cast<int>(year);
    t.tm_mon = static_cast<int>(month);
    t.tm_mday = fields.day;
    t.tm_hour = fields.hour;
    t.tm_min = fields.minute;
    t.tm_sec = fields.second;
    t.tm_isdst = -1;
    errno = 0;
    const time_t result = ::mktime(&t);
    if (result == static_cast<time_t>(-1) && errno != 0)
        return false;
    seconds = static_cast<int64_t>(result);
    return true;
}

bool secondsToLocalFields(int64_t seconds, CalendarFields& fields) {
    zoneReady();
    const time_t s = static_cast<time_t>(seconds);
    tm t;
    if (!::localtime_r(&s, &t))
        return false;
    // Years since 1900 may hold a year past the largest int.
    const int64_t year = int64_t(t.tm_year) + 1900;
    if (year > INT_MAX)
        return false;
    fields.year = static_cast<int>(year);
    fields.month = t.tm_mon + 1;
    fields.day = t.tm_mday;
    fields.wday = t.tm_wday;
    fields.hour = t.tm_hour;
    fields.minute = t.tm_min;
    fields.second = t.tm_sec;
    fields.millisecond = 0;
    return true;
}

} // namespace Platform
} // namespace Olvex

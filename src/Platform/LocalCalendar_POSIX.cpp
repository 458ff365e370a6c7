#include "Platform/LocalCalendar.h"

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
    tm t{};
    t.tm_year = fields.year - 1900;
    t.tm_mon = fields.month - 1;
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
    fields.year = t.tm_year + 1900;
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

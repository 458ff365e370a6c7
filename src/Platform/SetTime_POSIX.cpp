#include "Platform/SetTime.h"

#include <errno.h>
#include <time.h>

namespace Olvex {
namespace Platform {
namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

} // namespace

// The ranges the system's own set-time call accepts elsewhere; mktime would
// otherwise carry an impossible field into a different date.
bool isValidClockSetting(const ClockSetting& s) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (s.year < 1601 || s.month < 1 || s.month > 12 || s.day < 1 || s.hour > 23 || s.minute > 59 ||
        s.second > 59 || s.millisecond > 999)
        return false;
    const int last = days[s.month - 1] + (s.month == 2 && isLeap(s.year) ? 1 : 0);
    return s.day <= last;
}

bool setLocalTime(const ClockSetting& setting) {
    if (!isValidClockSetting(setting)) {
        errno = EINVAL;
        return false;
    }
    tm t{};
    t.tm_year = setting.year - 1900;
    t.tm_mon = setting.month - 1;
    t.tm_mday = setting.day;
    t.tm_hour = setting.hour;
    t.tm_min = setting.minute;
    t.tm_sec = setting.second;
    t.tm_isdst = -1;  // the zone decides whether daylight saving applies
    errno = 0;
    const time_t seconds = ::mktime(&t);
    if (seconds == static_cast<time_t>(-1) && errno != 0)
        return false;
    timespec now;
    now.tv_sec = seconds;
    now.tv_nsec = static_cast<long>(setting.millisecond) * 1000000L;
    return ::clock_settime(CLOCK_REALTIME, &now) == 0;
}

} // namespace Platform
} // namespace Olvex

#include "Platform/LocalTime.h"

#include <time.h>

namespace Olvex {
namespace Platform {
namespace {

void fill(CalendarFields& fields, const timespec& now, const tm* t) {
    if (!t) {
        fields = CalendarFields{};
        return;
    }
    fields.year = t->tm_year + 1900;
    fields.month = t->tm_mon + 1;
    fields.day = t->tm_mday;
    fields.wday = t->tm_wday;
    fields.hour = t->tm_hour;
    fields.minute = t->tm_min;
    fields.second = t->tm_sec;
    fields.millisecond = static_cast<int>(now.tv_nsec / 1000000);
}

// tzset() once, on first need (never while the library loads: it may read
// /etc/localtime). glibc's `timezone` then holds the standard offset.
bool zoneReady() {
    static const bool ready = (::tzset(), true);
    return ready;
}

} // namespace

// The last conversion of this thread: every log line reads the local time,
// and most lines of a thread fall within a second of the one before.
struct LastLocal {
    time_t second;
    bool valid;
    tm fields;
};
thread_local LastLocal t_lastLocal = {0, false, {}};

void localTime(CalendarFields& fields) {
    zoneReady();
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    LastLocal& last = t_lastLocal;
    if (!last.valid || last.second != now.tv_sec) {
        last.valid = ::localtime_r(&now.tv_sec, &last.fields) != nullptr;
        last.second = now.tv_sec;
    }
    fill(fields, now, last.valid ? &last.fields : nullptr);
}

void universalTime(CalendarFields& fields) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm t;
    fill(fields, now, ::gmtime_r(&now.tv_sec, &t));
}

int timeZoneBiasMinutes() {
    zoneReady();
    // `timezone` is in seconds west of Greenwich: the same sign as the bias.
    return static_cast<int>(::timezone / 60);
}

} // namespace Platform
} // namespace Olvex

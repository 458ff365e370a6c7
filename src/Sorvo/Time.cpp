#include "Zarorove/Sorvo/Time.h"

#include "Platform/Clock.h"
#include "Platform/LocalTime.h"
#include "Sorvo/TimeInternal.h"

#include <atomic>

namespace Olvex {
namespace Sorvo {

// ---- constants --------------------------------------------------------------
// Both are constant expressions: they are in place before any static
// constructor of the library or of a program runs.

constexpr SystemTime minTimeFields = Detail::normalizedFields(2000, 1, 1, 0, 0, 0);
constexpr SystemTime maxTimeFields = Detail::normalizedFields(2038, 1, 1, 0, 0, 0);
static_assert(minTimeFields.wday == 6, "2000-01-01 was a Saturday");
static_assert(maxTimeFields.wday == 5, "2038-01-01 is a Friday");
static_assert(Detail::makeTimeRaw(minTimeFields) == 946684800u, "calendar arithmetic");
static_assert(Detail::makeTimeRaw(maxTimeFields) == 2145916800u, "calendar arithmetic");

const CTime CTime::minTime(minTimeFields);
const CTime CTime::maxTime(maxTimeFields);

namespace Detail {
namespace {

// ---- sources of the current time -------------------------------------------

std::atomic<CalendarSource> s_localTime{&Platform::localTime};
std::atomic<CalendarSource> s_universalTime{&Platform::universalTime};
std::atomic<BiasSource> s_bias{&Platform::timeZoneBiasMinutes};
std::atomic<CounterSource> s_counter{&Platform::monotonicCounter};

template <class F>
F replace(std::atomic<F>& slot, F source, F platform) {
    return slot.exchange(source ? source : platform, std::memory_order_relaxed);
}

uint64_t readCounter() { return s_counter.load(std::memory_order_relaxed)(); }

// ---- clock base ----------------------------------------------------------------
// Read once: on the first clock reading, or when the library loads if nothing
// read a clock before (a static constructor elsewhere may).

struct ClockBase {
    double countsPerMicroSecond;
    double startMicroSecond;
    ClockBase()
        : countsPerMicroSecond(static_cast<double>(Platform::monotonicCounterRate) / 1000000.0),
          startMicroSecond(static_cast<double>(readCounter()) / countsPerMicroSecond) {}
};

const ClockBase& clockBase() {
    static const ClockBase base;
    return base;
}

[[maybe_unused]] const ClockBase& s_clockBaseAtLoad = clockBase();

// The library's time-zone switch.
std::atomic<bool> s_timezoneOn{true};

std::atomic<uint64_t> s_lastMilliSecond{0};

// Microseconds since the clock base, truncated toward zero; a counter read
// below the base reads 0.
double elapsedMicroSeconds() {
    const ClockBase& base = clockBase();
    return static_cast<double>(readCounter()) / base.countsPerMicroSecond - base.startMicroSecond;
}

uint64_t nonNegative(double value) {
    return value > 0.0 ? static_cast<uint64_t>(static_cast<int64_t>(value)) : 0u;
}

} // namespace

CalendarSource setLocalTimeSource(CalendarSource source) {
    return replace(s_localTime, source, &Platform::localTime);
}
CalendarSource setUniversalTimeSource(CalendarSource source) {
    return replace(s_universalTime, source, &Platform::universalTime);
}
BiasSource setTimeZoneBiasSource(BiasSource source) {
    return replace(s_bias, source, &Platform::timeZoneBiasMinutes);
}
CounterSource setMonotonicSource(CounterSource source) {
    return replace(s_counter, source, &Platform::monotonicCounter);
}

int32_t timezoneBiasSeconds() {
    if (!s_timezoneOn.load(std::memory_order_relaxed))
        return 0;
    return static_cast<int32_t>(s_bias.load(std::memory_order_relaxed)() * 60);
}

void clearTimezoneFlag() { s_timezoneOn.store(false, std::memory_order_relaxed); }

uint64_t makeTimeLocal(const SystemTime& t) {
    return makeTimeRaw(t) + static_cast<uint64_t>(static_cast<int64_t>(timezoneBiasSeconds()));
}

void breakTimeLocal(uint64_t seconds, SystemTime& t) {
    breakTimeRaw(seconds - static_cast<uint64_t>(static_cast<int64_t>(timezoneBiasSeconds())), t);
}

} // namespace Detail

// ---- CTime ----------------------------------------------------------------------

CTime::CTime(uint64_t seconds) : SystemTime{} { breakTime(seconds); }

CTime::CTime(int year, int month, int day, int hour, int minute, int second)
    : SystemTime(Detail::normalizedFields(year, month, day, hour, minute, second)) {}

uint64_t CTime::makeTime() const { return Detail::makeTimeLocal(*this); }

void CTime::breakTime(uint64_t seconds) { Detail::breakTimeLocal(seconds, *this); }

int CTime::disableTimezone() {
    Detail::clearTimezoneFlag();
    return 0;
}

CTime CTime::operator+(int64_t seconds) const {
    CTime result;
    Detail::breakTimeRaw(Detail::makeTimeRaw(*this) + static_cast<uint64_t>(seconds), result);
    return result;
}

CTime CTime::operator-(int64_t seconds) const {
    CTime result;
    Detail::breakTimeRaw(Detail::makeTimeRaw(*this) - static_cast<uint64_t>(seconds), result);
    return result;
}

CTime& CTime::operator+=(int64_t seconds) {
    Detail::breakTimeRaw(Detail::makeTimeRaw(*this) + static_cast<uint64_t>(seconds), *this);
    return *this;
}

CTime& CTime::operator-=(int64_t seconds) {
    Detail::breakTimeRaw(Detail::makeTimeRaw(*this) - static_cast<uint64_t>(seconds), *this);
    return *this;
}

int64_t CTime::operator-(const CTime& other) const {
    return static_cast<int64_t>(Detail::makeTimeRaw(*this) - Detail::makeTimeRaw(other));
}

bool CTime::operator==(const CTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
}

bool CTime::operator!=(const CTime& o) const { return !(*this == o); }

bool CTime::operator<(const CTime& o) const {
    if (year != o.year)
        return year < o.year;
    if (month != o.month)
        return month < o.month;
    if (day != o.day)
        return day < o.day;
    if (hour != o.hour)
        return hour < o.hour;
    if (minute != o.minute)
        return minute < o.minute;
    return second < o.second;
}

bool CTime::operator>(const CTime& o) const { return o < *this; }
bool CTime::operator>=(const CTime& o) const { return !(*this < o); }
bool CTime::operator<=(const CTime& o) const { return !(o < *this); }

CTime CTime::getCurrentTime() {
    Platform::CalendarFields now{};
    Detail::s_localTime.load(std::memory_order_relaxed)(now);
    return CTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

uint64_t CTime::getCurrentUTCtime() {
    Platform::CalendarFields now{};
    Detail::s_universalTime.load(std::memory_order_relaxed)(now);
    SystemTime t{now.year, now.month, now.day, now.wday, now.hour, now.minute, now.second, 0};
    return Detail::makeTimeRaw(t);
}

uint64_t CTime::getCurrentMicroSecond() { return Detail::nonNegative(Detail::elapsedMicroSeconds()); }

uint64_t CTime::getCurrentMilliSecond() {
    uint64_t now = Detail::nonNegative(Detail::elapsedMicroSeconds() / 1000.0);
    // Atomic maximum: concurrent callers never see the value fall.
    uint64_t last = Detail::s_lastMilliSecond.load(std::memory_order_acquire);
    while (now > last) {
        if (Detail::s_lastMilliSecond.compare_exchange_weak(last, now, std::memory_order_acq_rel,
                                                            std::memory_order_acquire))
            return now;
    }
    return last;
}

} // namespace Sorvo
} // namespace Olvex

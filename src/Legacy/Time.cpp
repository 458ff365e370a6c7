// The previous generation's calendar time and the interval recorder.
#include "Zarorove/Legacy/Time.h"

#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Time.h"

#include "Legacy/TimeRecorder.h"
#include "Platform/LocalCalendar.h"
#include "Sorvo/StandardAssert.h"
#include "Sorvo/TimeFormatInternal.h"

#include <cstdio>
#include <cstring>

namespace {

const char kSource[] = "Src/Time";

// Both instants are midnight of a first of January, which every zone's
// rules leave as it is, with the weekday known: they are constants, ready
// before any static constructor runs and made without asking the system
// for its zone while the library loads.
constexpr SystemTime kMinTimeFields = {2000, 1, 1, 6, 0, 0, 0, 0};
constexpr SystemTime kMaxTimeFields = {2038, 1, 1, 5, 0, 0, 0, 0};

// Writes `value` with printf's "%d" (or "%0<width>d" when `pad`), keeping
// the low-order `width` characters when it is longer, so that a field's text
// never outgrows its width.
char* putField(char* out, int value, int width, bool pad) {
    char text[16];
    const int n = pad ? std::snprintf(text, sizeof text, "%0*d", width, value)
                      : std::snprintf(text, sizeof text, "%d", value);
    const int keep = n > width ? width : n;
    std::memcpy(out, text + (n - keep), static_cast<size_t>(keep));
    return out + keep;
}

// A time field: two characters at most, zero-padded for a long run.
char* putTimeField(char* out, int value, bool longRun) { return putField(out, value, 2, longRun); }

} // namespace

// ---- statics ----------------------------------------------------------------------

const CTime CTime::minTime(kMinTimeFields, 0);
const CTime CTime::maxTime(kMaxTimeFields, 0);

std::string CTime::m_format("yyyy-MM-dd HH:mm:ss");
int CTime::m_dateFormat = 0;
bool CTime::m_12hour = false;
char CTime::m_dateSeparator = '-';

// ---- values -----------------------------------------------------------------------

CTime::CTime(const SystemTime& fields) : SystemTime(fields) {}

CTime::CTime(uint64_t seconds) : SystemTime{} { breakTime(seconds); }

CTime::CTime(int y, int mo, int d, int h, int mi, int s) : SystemTime{y, mo, d, 0, h, mi, s, 0} {
    breakTime(makeTime());
}

uint64_t CTime::makeTime() const {
    Olvex::Platform::CalendarFields fields{};
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    int64_t seconds = 0;
    if (!Olvex::Platform::localFieldsToSeconds(fields, seconds) || seconds < 0)
        return 0;
    return static_cast<uint64_t>(seconds);
}

void CTime::breakTime(uint64_t seconds) {
    Olvex::Platform::CalendarFields fields;
    if (!Olvex::Platform::secondsToLocalFields(static_cast<int64_t>(seconds), fields))
        return;
    year = fields.year;
    month = fields.month;
    day = fields.day;
    wday = fields.wday;
    hour = fields.hour;
    minute = fields.minute;
    second = fields.second;
}

CTime CTime::operator+(int64_t seconds) const {
    CTime result;
    result.breakTime(makeTime() + static_cast<uint64_t>(seconds));
    return result;
}

CTime CTime::operator-(int64_t seconds) const {
    CTime result;
    result.breakTime(makeTime() - static_cast<uint64_t>(seconds));
    return result;
}

CTime& CTime::operator+=(int64_t seconds) {
    breakTime(makeTime() + static_cast<uint64_t>(seconds));
    return *this;
}

CTime& CTime::operator-=(int64_t seconds) {
    breakTime(makeTime() - static_cast<uint64_t>(seconds));
    return *this;
}

int64_t CTime::operator-(const CTime& other) const {
    return static_cast<int64_t>(makeTime() - other.makeTime());
}

bool CTime::operator==(const CTime& o) const { return makeTime() == o.makeTime(); }
bool CTime::operator!=(const CTime& o) const { return makeTime() != o.makeTime(); }
bool CTime::operator>(const CTime& o) const { return makeTime() > o.makeTime(); }
bool CTime::operator>=(const CTime& o) const { return makeTime() >= o.makeTime(); }
bool CTime::operator<(const CTime& o) const { return makeTime() < o.makeTime(); }
bool CTime::operator<=(const CTime& o) const { return makeTime() <= o.makeTime(); }

// ---- forwarders ---------------------------------------------------------------------

CTime CTime::getCurrentTime() {
    const Olvex::Sorvo::CTime now = Olvex::Sorvo::CTime::getCurrentTime();
    return CTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

void CTime::setCurrentTime(const CTime& time, int tolerance) {
    const Olvex::Sorvo::CTime t(time.year, time.month, time.day, time.hour, time.minute, time.second);
    Olvex::Sorvo::CTime::setCurrentTime(t, tolerance);
}

uint64_t CTime::getCurrentMilliSecond() { return Olvex::Sorvo::CTime::getCurrentMilliSecond(); }

uint64_t CTime::getCurrentMicroSecond() { return Olvex::Sorvo::CTime::getCurrentMicroSecond(); }

void CTime::sleep(int ms) { Olvex::Sorvo::CThread::sleep(ms); }

// ---- format setting ------------------------------------------------------------------

void CTime::setFormat(std::string format) {
    const char separator = Olvex::Sorvo::Detail::separatorOf(format.c_str());
    ZAROROVE_STANDARD_ASSERT_TEXT(separator != 0, "0", kSource, 149);
    const int order = Olvex::Sorvo::Detail::dateOrderOf(format.c_str());
    ZAROROVE_STANDARD_ASSERT_TEXT(order >= 0, "0", kSource, 173);
    m_12hour = format.find('h') != std::string::npos;
    m_dateSeparator = separator;
    m_dateFormat = order;
    m_format.swap(format);
}

void CTime::setFormat(int dateFormat, int separator, int timeFormat) {
    m_dateFormat = dateFormat;
    switch (separator) {
    case 0:
        m_dateSeparator = '.';
        break;
    case 1:
        m_dateSeparator = '-';
        break;
    case 2:
        m_dateSeparator = '/';
        break;
    default:
        break;
    }
    if (timeFormat == 0)
        m_12hour = false;
    else if (timeFormat == 1)
        m_12hour = true;
}

std::string CTime::getFormat() { return m_format; }
int CTime::getDateFormat() { return m_dateFormat; }
bool CTime::get12Hour() { return m_12hour; }
char CTime::getSpliter() { return m_dateSeparator; }
int CTime::getTimeFormat() { return m_12hour ? 1 : 0; }

int CTime::getDateSeparator() {
    switch (m_dateSeparator) {
    case '-':
        return 1;
    case '/':
        return 2;
    default:
        return 0;
    }
}

// ---- format -----------------------------------------------------------------------

void CTime::format(char* buf, const char* pattern) const {
    ZAROROVE_STANDARD_ASSERT_TEXT(buf != nullptr, "buf", kSource, 380);
    buf[0] = '\0';
    if (!pattern)
        pattern = "";

    int ys, Ms, ds;
    Olvex::Sorvo::Detail::countDateLetters(pattern, ys, Ms, ds);
    // With three or more y the year shows every digit ("%04d": at most 11
    // characters, "-2147483648"); the pattern walk keeps every date run
    // within four characters per letter, so a run of three or more letters
    // always has room for it.
    char yearPart[12] = {}, monthPart[3] = {}, dayPart[3] = {};
    static_assert(sizeof yearPart >= sizeof "-2147483648", "every int year fits");
    if (ys > 2)
        std::snprintf(yearPart, sizeof yearPart, "%04d", static_cast<int>(year));
    else if (ys > 0)
        *putField(yearPart, year % 100, 2, true) = '\0';
    if (Ms > 0)
        *putField(monthPart, month, 2, Ms >= 2) = '\0';
    if (ds > 0)
        *putField(dayPart, day, 2, ds >= 2) = '\0';
    Olvex::Sorvo::Detail::PatternFields fields;
    Olvex::Sorvo::Detail::fillDateParts(fields.parts, m_dateFormat, yearPart, monthPart, dayPart);
    fields.twelveHour = m_12hour;
    fields.hour = hour;
    fields.shownHour = Olvex::Sorvo::Detail::shownHourOf(hour, m_12hour);
    fields.minute = minute;
    fields.second = second;
    fields.keepSeparators = false;
    fields.separator = m_dateSeparator;
    fields.putField = putTimeField;
    Olvex::Sorvo::Detail::expandPattern(buf, pattern, fields);
}

// ---- interval recorder ------------------------------------------------------------------

CTimeRecorder::CTimeRecorder(const char* name, int capacity)
    : m_entries(new Entry[capacity > 1 ? capacity : 2]), m_name(name), m_reserved(0), m_count(0),
      m_capacity(capacity > 1 ? capacity : 2) {}

CTimeRecorder::~CTimeRecorder() { delete[] m_entries; }

void CTimeRecorder::mark(const char* tag) {
    const int room = tag ? m_capacity - 1 : m_capacity;
    if (m_count >= room)
        return;
    m_entries[m_count].tag = tag;
    m_entries[m_count].microSecond = CTime::getCurrentMicroSecond();
    ++m_count;
}

void CTimeRecorder::print(uint32_t threshold) {
    mark(nullptr);
    if (m_count < 2)
        return;
    if (threshold != 0 && m_entries[m_count - 1].microSecond - m_entries[0].microSecond < threshold)
        return;
    for (int i = 1; i < m_count; ++i) {
        const Entry& start = m_entries[i - 1];
        std::printf("%s-%s : %d us\n", m_name ? m_name : "(null)", start.tag ? start.tag : "(null)",
                    static_cast<int>(m_entries[i].microSecond - start.microSecond));
    }
}

// CTime as text: the process-wide format setting, format() and parse().
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/Time.h"

#include "Sorvo/TimeFormatInternal.h"
#include "Sorvo/TimeInternal.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace Olvex {
namespace Sorvo {

namespace {

const char kSource[] = "Src/Sorvo3/Time";

// The set pattern is made when the library loads (the reference below forces
// it) and, being a function-local static, is also ready for a static
// constructor elsewhere that runs earlier. The derived values are constant-
// initialised to those of the default pattern.
String& patternSlot() {
    static String pattern("yyyy-MM-dd HH:mm:ss");
    return pattern;
}
[[maybe_unused]] String& s_patternAtLoad = patternSlot();

std::atomic<char> s_separator{'-'};
std::atomic<int> s_dateFormat{CTime::dateFormatYMD};
std::atomic<bool> s_12hour{false};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the value as two digits, or as one when `twoDigits` is false; each
// digit is '0' plus a quotient or remainder, so every field gives one
// character per digit whatever its value.
char* putNumber(char* out, int value, bool twoDigits) {
    if (twoDigits)
        *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + (twoDigits ? value % 10 : value));
    return out;
}

} // namespace

// putNumber for a time field: two digits from 10 on or for a long run.
char* putTimeNumber(char* out, int value, bool longRun) { return putNumber(out, value, value >= 10 || longRun); }

namespace Detail {

void countDateLetters(const char* pattern, int& ys, int& Ms, int& ds) {
    ys = Ms = ds = 0;
    for (const char* p = pattern; *p; ++p) {
        ys += *p == 'y';
        Ms += *p == 'M';
        ds += *p == 'd';
    }
}

int shownHourOf(int hour, bool twelveHour) {
    if (twelveHour) {
        if (hour > 12)
            return hour - 12;
        if (hour == 0)
            return 12;
    }
    return hour;
}

void expandPattern(char* buf, const char* pattern, const PatternFields& fields) {
    char* out = buf;
    int dateRun = 0;
    for (const char* p = pattern; *p;) {
        const char c = *p;
        const char* runEnd = p + 1;
        switch (c) {
        case '-':
        case '.':
        case '/':
            *out++ = fields.keepSeparators ? c : fields.separator;
            break;
        case 'y':
        case 'M':
        case 'd': {
            while (*runEnd == c)
                ++runEnd;
            const char* part = fields.parts[dateRun < 3 ? dateRun : 2];
            ++dateRun;
            // A run never writes more than four characters per letter, the
            // room that callers give each pattern character: a longer part
            // keeps its last characters.
            size_t n = std::strlen(part);
            const size_t room = 4 * static_cast<size_t>(runEnd - p);
            if (n > room) {
                part += n - room;
                n = room;
            }
            std::memcpy(out, part, n);
            out += n;
            break;
        }
        case 'H':
        case 'h':
            while (*runEnd == 'H' || *runEnd == 'h')
                ++runEnd;
            out = fields.putField(out, fields.shownHour, runEnd - p >= 2);
            break;
        case 'm':
        case 's':
            while (*runEnd == c)
                ++runEnd;
            out = fields.putField(out, c == 'm' ? fields.minute : fields.second, runEnd - p >= 2);
            break;
        case 't':
            if (fields.twelveHour) {
                while (*runEnd == 't')
                    ++runEnd;
                *out++ = fields.hour / 12 != 0 ? 'P' : 'A';
                *out++ = 'M';
            } else {
                while (out > buf && out[-1] == ' ')
                    --out;
            }
            break;
        default:
            *out++ = c;
            break;
        }
        p = runEnd;
    }
    *out = '\0';
}

int dateOrderOf(const char* pattern) {
    const size_t end = std::strlen(pattern);
    auto first = [&](char letter) {
        const char* p = std::strchr(pattern, letter);
        return p ? static_cast<size_t>(p - pattern) : end;
    };
    const size_t y = first('y'), M = first('M'), d = first('d');
    if (y < M && M < d)
        return CTime::dateFormatYMD;
    if (M < d && d < y)
        return CTime::dateFormatMDY;
    if (d < M && M < y)
        return CTime::dateFormatDMY;
    return -1;
}

char separatorOf(const char* pattern) {
    if (std::strchr(pattern, '.'))
        return '.';
    if (std::strchr(pattern, '/'))
        return '/';
    if (std::strchr(pattern, '-'))
        return '-';
    return 0;
}

void fillDateParts(const char* parts[3], int order, const char* year, const char* month, const char* day) {
    const char* list[3];
    switch (order) {
    case CTime::dateFormatMDY:
        list[0] = month, list[1] = day, list[2] = year;
        break;
    case CTime::dateFormatDMY:
        list[0] = day, list[1] = month, list[2] = year;
        break;
    default:
        list[0] = year, list[1] = month, list[2] = day;
        break;
    }
    // The parts the pattern asks for move to the front in their order; the
    // places left over repeat the last of them, so that every date run of
    // the pattern receives a field ("yy-y" gives the year twice, "dd" alone
    // gives the day under any order).
    int n = 0;
    for (const char* part : list)
        if (*part)
            parts[n++] = part;
    const char* last = n ? parts[n - 1] : "";
    for (; n < 3; ++n)
        parts[n] = last;
}

} // namespace Detail

// ---- the setting -------------------------------------------------------------

void CTime::setFormatString(char const* pattern) {
    if (!pattern)
        pattern = "";
    const char separator = Detail::separatorOf(pattern);
    if (!separator)
        Detail::assertionFailed("0", __PRETTY_FUNCTION__, kSource, 575);
    const int order = Detail::dateOrderOf(pattern);
    if (order < 0)
        Detail::assertionFailed("0", __PRETTY_FUNCTION__, kSource, 599);
    patternSlot() = pattern;
    s_separator.store(separator, std::memory_order_relaxed);
    s_12hour.store(std::strchr(pattern, 'h') != nullptr, std::memory_order_relaxed);
    s_dateFormat.store(order, std::memory_order_relaxed);
}

void CTime::setFormat(String const& pattern) { setFormatString(pattern.c_str()); }

String CTime::getFormat() { return patternSlot(); }

CTime::DateFormat CTime::getDateFormat() {
    return static_cast<DateFormat>(s_dateFormat.load(std::memory_order_relaxed));
}

bool CTime::get12Hour() { return s_12hour.load(std::memory_order_relaxed); }

char CTime::getSeparator() { return s_separator.load(std::memory_order_relaxed); }

// ---- format ----------------------------------------------------------------------

void CTime::format(char* buf, char const* pattern, int flags) const {
    if (!buf)
        Detail::assertionFailed("buf", __PRETTY_FUNCTION__, kSource, 740);
    buf[0] = '\0';
    if (!pattern)
        pattern = "";

    int ys, Ms, ds;
    Detail::countDateLetters(pattern, ys, Ms, ds);

    char yearPart[5] = {}, monthPart[3] = {}, dayPart[3] = {};
    if (ys > 2) {
        yearPart[0] = static_cast<char>('0' + year / 1000);
        yearPart[1] = static_cast<char>('0' + year / 100 % 10);
        yearPart[2] = static_cast<char>('0' + year / 10 % 10);
        yearPart[3] = static_cast<char>('0' + year % 10);
    } else if (ys > 0) {
        const int yy = year % 100;
        yearPart[0] = static_cast<char>('0' + yy / 10);
        yearPart[1] = static_cast<char>('0' + yy % 10);
    }
    if (Ms > 0)
        *putNumber(monthPart, month, month >= 10 || Ms >= 2) = '\0';
    if (ds > 0)
        *putNumber(dayPart, day, day >= 10 || ds >= 2) = '\0';

    int order = getDateFormat();
    if (flags & formatPatternOrder) {
        const int patternOrder = Detail::dateOrderOf(pattern);
        if (patternOrder >= 0) {
            order = patternOrder;
        } else if ((ys > 0) + (Ms > 0) + (ds > 0) >= 2) {
            // The order matters only when two kinds of date letters meet.
            Detail::assertionFailed("0", __PRETTY_FUNCTION__, kSource, 837);
        }
    }
    Detail::PatternFields fields;
    Detail::fillDateParts(fields.parts, order, yearPart, monthPart, dayPart);
    fields.twelveHour = (flags & formatPattern12Hour) ? std::strchr(pattern, 'h') != nullptr : get12Hour();
    fields.hour = hour;
    fields.shownHour = Detail::shownHourOf(hour, fields.twelveHour);
    fields.minute = minute;
    fields.second = second;
    fields.keepSeparators = (flags & formatKeepSeparators) != 0;
    fields.separator = getSeparator();
    fields.putField = putTimeNumber;
    Detail::expandPattern(buf, pattern, fields);
}

// ---- parse -----------------------------------------------------------------------

bool CTime::parse(char const* text, char const* pattern, int /*flags*/) {
    if (!text)
        text = "";
    if (!pattern)
        pattern = "";

    // Up to six numbers; a place without digits reads 0 and still counts.
    // A number too long for 32 bits stays at the largest value (and is
    // clamped when the value is normalised).
    int32_t numbers[6] = {};
    int count = 0;
    const char* p = text;
    while (count < 6) {
        int64_t value = 0;
        for (; isDigit(*p); ++p) {
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX)
                value = INT32_MAX;
        }
        numbers[count++] = static_cast<int32_t>(value);
        while (*p && !isDigit(*p))
            ++p;
        if (!*p)
            break;
    }

    switch (Detail::dateOrderOf(pattern)) {
    case dateFormatYMD:
        year = numbers[0], month = numbers[1], day = numbers[2];
        break;
    case dateFormatMDY:
        month = numbers[0], day = numbers[1], year = numbers[2];
        break;
    case dateFormatDMY:
        day = numbers[0], month = numbers[1], year = numbers[2];
        break;
    default:
        break;
    }
    hour = numbers[3];
    minute = numbers[4];
    second = numbers[5];
    const bool twelveHour = std::strchr(pattern, 'h') != nullptr;

    bool ok = false;
    if (count < 6) {
        logError("[%s:%d] this:%p tid:%d, CTime parser input information is not enough.\n", kSource, 1049,
                 static_cast<void*>(this), CThread::getCurrentThreadID());
    } else if (twelveHour && hour > 12) {
        logError("[%s:%d] this:%p tid:%d, CTime parser input hour format is not accord with real value "
                 "format.\n",
                 kSource, 1055, static_cast<void*>(this), CThread::getCurrentThreadID());
    } else if (twelveHour) {
        if (std::strstr(text, "PM")) {
            if (hour != 12)
                hour += 12;
            ok = true;
        } else if (std::strstr(text, "AM")) {
            if (hour == 12)
                hour = 0;
            ok = true;
        } else {
            logError("[%s:%d] this:%p tid:%d, 12 hours time point is unclear.\n", kSource, 1076,
                     static_cast<void*>(this), CThread::getCurrentThreadID());
        }
    } else {
        ok = true;
    }

    if (ok) {
        Detail::normalizeTime(*this);
        return true;
    }
    year = month = day = hour = minute = second = 0;
    return false;
}

} // namespace Sorvo
} // namespace Olvex

// The calendar rules and the pattern language of both generations of CTime,
// written out from their documentation for the time harnesses.
#ifndef ZAROROVE_TESTS_FUZZ_TIMEMODEL_H
#define ZAROROVE_TESTS_FUZZ_TIMEMODEL_H

#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TimeModel {

struct Fields {
    int32_t year, month, day, wday, hour, minute, second, reserved;
};

inline bool isLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

/// Clamps the date into 1970-01-01 .. 2038-12-31 (February 29 only in leap
/// years, 30 and 31 to 28), computes the weekday, and clamps the clock (an
/// hour above 23 gives 23:59:59).
inline void normalize(Fields& f) {
    static const int32_t daysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static const int32_t daysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    f.year = f.year < 1970 ? 1970 : f.year > 2038 ? 2038 : f.year;
    f.month = f.month < 1 ? 1 : f.month > 12 ? 12 : f.month;
    if (f.day < 1)
        f.day = 1;
    else if (f.day > daysIn[f.month - 1] && !(f.month == 2 && f.day == 29 && isLeap(f.year)))
        f.day = daysIn[f.month - 1];
    int32_t w = (f.year - 1970) + (f.year - 1968) / 4 + daysBefore[f.month - 1] + f.day + 3;
    if (isLeap(f.year) && f.month <= 2)
        --w;
    f.wday = w % 7;
    if (f.hour < 0)
        f.hour = 0;
    if (f.hour > 23) {
        f.hour = 23;
        f.minute = 59;
        f.second = 59;
    }
    f.minute = f.minute < 0 ? 0 : f.minute > 59 ? 59 : f.minute;
    f.second = f.second < 0 ? 0 : f.second > 59 ? 59 : f.second;
}

/// 0 year-month-day, 1 month-day-year, 2 day-month-year by the first y, M
/// and d of the pattern (a missing letter after the end); -1 for none.
inline int dateOrder(const std::string& pattern) {
    const size_t end = pattern.size();
    auto at = [&](char c) {
        size_t p = pattern.find(c);
        return p == std::string::npos ? end : p;
    };
    const size_t y = at('y'), M = at('M'), d = at('d');
    if (y < M && M < d)
        return 0;
    if (M < d && d < y)
        return 1;
    if (d < M && M < y)
        return 2;
    return -1;
}

/// '.', else '/', else '-' when the pattern holds it; 0 for none.
inline char separatorOf(const std::string& pattern) {
    for (char c : {'.', '/', '-'})
        if (pattern.find(c) != std::string::npos)
            return c;
    return 0;
}

/// The date parts in the order (0 year-month-day, 1 month-day-year, 2
/// day-month-year), the empty ones left out and the places left over taking
/// the last part that is there (`none` when no part is): "yy-y" gives the
/// year twice, "dd" alone the day under any order.
template <typename Part>
void orderParts(const Part* parts[3], int order, const Part& year, const Part& month, const Part& day,
                const Part& none) {
    const Part* list[3] = {&year, &month, &day};
    if (order == 1)
        list[0] = &month, list[1] = &day, list[2] = &year;
    else if (order == 2)
        list[0] = &day, list[1] = &month, list[2] = &year;
    int n = 0;
    for (const Part* p : list)
        if (!p->empty())
            parts[n++] = p;
    for (const Part* last = n ? parts[n - 1] : &none; n < 3; ++n)
        parts[n] = last;
}

/// One step of the pattern walk of both formatters.
struct Run {
    enum Kind { separator, date, hour, minute, second, amPm, dropBlanks, other } kind;
    char letter;   ///< the pattern's character that starts the run
    size_t length; ///< characters in the run
    int datePart;  ///< date runs: the part they take, 0 to 2 (2 for every run after the third)
};

/// The runs of a pattern: '-', '.' and '/' one each; a run of one letter of
/// y, M and d; a run of H and h; a run of m; a run of s; in 12-hour mode a run
/// of t, in 24-hour mode each t alone; any other character alone.
inline std::vector<Run> runsOf(const std::string& pattern, bool twelveHour) {
    std::vector<Run> runs;
    int dateRuns = 0;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        size_t end = i + 1;
        auto extend = [&](const char* letters) {
            while (end < pattern.size() && std::strchr(letters, pattern[end]))
                ++end;
        };
        Run r = {Run::other, c, 1, 0};
        switch (c) {
        case '-':
        case '.':
        case '/':
            r.kind = Run::separator;
            break;
        case 'y':
        case 'M':
        case 'd': {
            const char letter[2] = {c, '\0'};
            extend(letter);
            r.kind = Run::date;
            r.datePart = dateRuns < 3 ? dateRuns : 2;
            ++dateRuns;
            break;
        }
        case 'H':
        case 'h':
            extend("Hh");
            r.kind = Run::hour;
            break;
        case 'm':
            extend("m");
            r.kind = Run::minute;
            break;
        case 's':
            extend("s");
            r.kind = Run::second;
            break;
        case 't':
            if (twelveHour)
                extend("t");
            r.kind = twelveHour ? Run::amPm : Run::dropBlanks;
            break;
        default:
            break;
        }
        r.length = end - i;
        runs.push_back(r);
        i = end;
    }
    return runs;
}

/// The eight fields of a calendar record from the fuzzer's bytes, often the
/// values at which arithmetic goes wrong.
template <typename Record> void readFields(FuzzSupport::Input& in, Record& r) {
    r.year = in.edgyInt();
    r.month = in.edgyInt();
    r.day = in.edgyInt();
    r.wday = in.edgyInt();
    r.hour = in.edgyInt();
    r.minute = in.edgyInt();
    r.second = in.edgyInt();
    r.reserved = in.edgyInt();
}

inline int shownHour(int32_t hour, bool twelveHour) {
    if (twelveHour && hour > 12)
        return hour - 12;
    if (twelveHour && hour == 0)
        return 12;
    return hour;
}

} // namespace TimeModel

#endif // ZAROROVE_TESTS_FUZZ_TIMEMODEL_H

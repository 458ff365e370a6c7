// Internal helpers of the date-time formatter, shared with the previous
// generation's CTime.
#ifndef ZAROROVE_SORVO_TIMEFORMATINTERNAL_H
#define ZAROROVE_SORVO_TIMEFORMATINTERNAL_H

namespace Olvex {
namespace Sorvo {
namespace Detail {

/// The date order (CTime::DateFormat) that the first y, M and d of `pattern`
/// show, a missing letter standing after the end; -1 for none of the three.
int dateOrderOf(const char* pattern);

/// The date separator of `pattern`: '.', else '/', else '-', else 0.
char separatorOf(const char* pattern);

/// The date parts in the given order (CTime::DateFormat), the parts that are
/// not empty first, the places left over repeating the last of those.
void fillDateParts(const char* parts[3], int order, const char* year, const char* month, const char* day);

/// How many y, M and d letters `pattern` holds.
void countDateLetters(const char* pattern, int& ys, int& Ms, int& ds);

/// The hour a clock shows for `hour` (0 to 23): on a 12-hour clock 12 for
/// 0 and hour - 12 past noon, else the hour itself.
int shownHourOf(int hour, bool twelveHour);

/// Writes a time number field (hour, minute, second) at `out` and returns
/// the end; `longRun` tells that the pattern's run has two or more letters.
typedef char* (*PutTimeField)(char* out, int value, bool longRun);

/// The pieces of one pattern expansion.
struct PatternFields {
    const char* parts[3]; ///< the date parts, in the order their runs take them
    int hour;             ///< the hour of the day (0 to 23), for AM/PM
    int shownHour;        ///< the hour the clock shows
    int minute;
    int second;
    bool twelveHour;      ///< 't' writes AM/PM; else it drops the spaces before it
    bool keepSeparators;  ///< '-', '.' and '/' stay as written; else each is `separator`
    char separator;
    PutTimeField putField;
};

/// Expands `pattern` into `buf` (NUL-terminated): each run of y, M or d takes
/// the next date part (the third for any later run; a part longer than four
/// characters per letter of the run keeps its last ones), a run of H/h the
/// shown hour, runs of m and s the minute and second, 't' AM/PM; other
/// characters are copied.
void expandPattern(char* buf, const char* pattern, const PatternFields& fields);

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif

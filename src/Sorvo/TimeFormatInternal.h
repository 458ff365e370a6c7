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

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif

// Reading the texts of version records: build dates in the compiler's form
// («Jul 30 2015») and repository revision texts. Shared by both generations
// of version records.
#ifndef ZAROROVE_SORVO_VERSIONTEXT_H
#define ZAROROVE_SORVO_VERSIONTEXT_H

#include <cstdint>

namespace Olvex {
namespace Sorvo {
namespace Detail {

/// "Jan" to "Dec".
extern const char* const versionMonthNames[12];

/// The month from the first three characters of `text` (compared with
/// "Jan".."Dec", case-sensitively; 13 when none is equal), then the day and
/// the year as the two numbers after it ("%d %d" from the fourth character
/// on). A number the text does not carry leaves its field as it was; a null
/// text counts as empty.
void readDateText(const char* text, int32_t* year, int32_t* month, int32_t* day);

/// The revision number of a revision text: the decimal number at its start
/// when it begins with a digit («4567M» gives 4567); otherwise the number
/// after a leading run of '$', letters and ':' («$Revision: 1234 $» gives
/// 1234); 0 when there is none, and for a null text. Numbers beyond the range
/// of int are held at its limits.
int32_t readRevisionText(const char* text);

/// The decimal number at the start of `text` after blanks, with an optional
/// sign, held at the limits of int; `read` (when not null) tells whether a
/// number was there (0 is returned when not) and `rest` (when not null)
/// receives where the number ended.
int32_t readDecimal(const char* text, bool* read, const char** rest);

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif

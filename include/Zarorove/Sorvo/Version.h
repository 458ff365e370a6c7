// Version records: a name, version numbers, a repository revision and a
// build date, printed as one banner line; and the application's build date.
#ifndef ZAROROVE_SORVO_VERSION_H
#define ZAROROVE_SORVO_VERSION_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Time.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

/// A plain value that a program or library fills with its own name, version,
/// repository revision and build date.
class ZAROROVE_API CVersion {
public:
    /// `name`: its first 31 characters are kept. `svnText`: a revision
    /// number, either at the start («4567M») or after a leading run of '$',
    /// letters and ':' («$Revision: 4567 $»); 0 when it holds none.
    /// `dateText`: a build date in the compiler's form «Jul 30 2015» (an
    /// unknown month name gives month 13). Null texts count as empty ones.
    CVersion(char const* name, int major, int minor, int revision, char const* svnText, char const* dateText);
    CVersion(const CVersion&) = default;

    /// Copies the whole record.
    CVersion& operator=(CVersion const& other);

    /// Logs "[*] name major.minor.revision.svnRevision Built in yyyy/ m/ d [*]"
    /// at level info.
    void print() const;

    /// Sets the year, month and day of appDate from a date text read as the
    /// constructor reads its date. Call it before other threads read appDate.
    static void setAppDate(char const* dateText);

    char name[32];        ///< at most 31 characters and a terminator
    int32_t major;        ///< major version
    int32_t minor;        ///< minor version
    int32_t revision;     ///< revision number of the version
    int32_t svnRevision;  ///< the source repository's revision number
    SystemTime date;      ///< the build date: year, month and day (the rest 0)

    /// The application's build date: CTime::minTime until setAppDate.
    static SystemTime appDate;
};

static_assert(sizeof(CVersion) == 32 + 4 * 4 + sizeof(SystemTime), "CVersion is an 80-byte record");

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_VERSION_H

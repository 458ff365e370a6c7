// The previous generation's version record and its version matchers.
// Internal: compiled into the library but not exported.
//
// Every ::CVersion made in the process appends one VersionMatcher (its name
// and version) to a process-wide list, against which isVersionAtLeast and
// isVersionEqual test that a library of some name is at least, or exactly,
// some version. The library's only record is "Sorvo2" 1.0.0, made while the
// library loads; it also touches the include-version record so that the
// latter is always linked in.
#ifndef ZAROROVE_SRC_LEGACY_VERSION_H
#define ZAROROVE_SRC_LEGACY_VERSION_H

#include "Zarorove/Legacy/Time.h"

#include <cstdint>
#include <string>
#include <vector>

/// A version record: a name, three version numbers, a repository revision
/// and a build date.
class CVersion {
public:
    /// Appends VersionMatcher(name, major, minor, revision) to the matcher
    /// list and fills the record. `name`: its first 31 characters are kept.
    /// `svnText`: the number after its first ':' when it holds one («$Rev:
    /// 123 $»), else the number at its start («123»); 0 when no number is
    /// there; a text holding an 'M' (a working copy with local changes) logs
    /// an info line. `dateText`: a build date in the compiler's form «Jul 30
    /// 2015» (an unknown month name gives month 13). Null texts count as
    /// empty ones.
    CVersion(char const* name, int major, int minor, int revision, char const* svnText, char const* dateText);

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

    /// The application's build date: ::CTime::minTime until setAppDate.
    static SystemTime appDate;
};

static_assert(sizeof(CVersion) == 32 + 4 * 4 + sizeof(SystemTime), "CVersion is an 80-byte record");

/// A library's name and version.
struct VersionMatcher {
    /// A null name gives the empty one.
    VersionMatcher(char const* name, int major, int minor, int revision);
    VersionMatcher(const VersionMatcher&) = default;
    VersionMatcher& operator=(const VersionMatcher&) = default;

    /// Orders by name (without regard to case), then by major, minor and
    /// revision as signed numbers; equal versions are not lower.
    bool operator<(const VersionMatcher& other) const;
    /// The two agree: their names differ (without regard to case), or they
    /// are equal and so are major, minor and revision. A matcher of another
    /// library never contradicts one.
    bool operator==(const VersionMatcher& other) const;
    bool operator!=(const VersionMatcher& other) const { return !(*this == other); }

    std::string name;
    int32_t major;
    int32_t minor;
    int32_t revision;
};

/// The matchers of every record made in the process, in the order they were
/// made: made at its first use, destroyed when the library unloads. Records
/// are made while the library loads; no lock guards the list.
std::vector<VersionMatcher>& getVersionMatchers();

/// True unless a matcher of this name (without regard to case) is lower
/// than name major.minor.revision; true when no matcher has the name. A null
/// name counts as the empty one.
bool isVersionAtLeast(char const* name, int major, int minor, int revision);
/// True unless a matcher of this name (without regard to case) has another
/// version; true when no matcher has the name. A null name counts as the
/// empty one.
bool isVersionEqual(char const* name, int major, int minor, int revision);

/// The library's own record: "Sorvo2" 1.0.0, revision text "Win32", date
/// text "Jul 30 2015".
extern CVersion sorvo2Version;

#endif // ZAROROVE_SRC_LEGACY_VERSION_H

// Platform layer: directory searches by pattern.
//
// A pattern is a directory part (up to and including the last '/'; none
// means the current directory) and a last part matched against each entry
// name (see matchesFindPattern; "*.*" counts as "*"). The directory is
// opened once, by findFirst; every entry's attributes are then read relative
// to that open directory, so renaming it or changing the working directory
// during the search changes nothing the search reports. Searches are kept in
// a process-wide table of handles under a lock; a handle is used by one
// thread at a time.
#ifndef ZAROROVE_PLATFORM_FILEFIND_H
#define ZAROROVE_PLATFORM_FILEFIND_H

#include <cstdint>

namespace Olvex {
namespace Platform {

/// Attribute bits of a found entry; 0 for a plain file.
enum FindAttribute : uint16_t {
    findReadOnly = 0x01,  ///< the owner has no write permission
    findHidden = 0x02,    ///< the name begins with '.' (not . or ..)
    findSystem = 0x04,    ///< neither a regular file nor a directory
    findDirectory = 0x10
};

struct FindEntry {
    char name[256];
    uint16_t attrib;
    int64_t createTime; ///< status-change time (no creation time is kept here)
    int64_t accessTime;
    int64_t writeTime;
    uint64_t size;
};

/// Whether `name` matches `pattern`, byte for byte and case-sensitively,
/// where only two characters are wildcards: '*' matches any run of
/// characters (the empty one included) and '?' exactly one character (a
/// UTF-8 sequence counts as one). Every other character, '[', ']' and the
/// backslash among them, matches only itself; there is no escape
/// character, and a leading '.' needs no special rule.
bool matchesFindPattern(const char* pattern, const char* name);

/// Starts a search and fills `entry` with the first match: a handle (1 or
/// more), or -1 when nothing matches or the directory cannot be read.
int findFirst(const char* pattern, FindEntry* entry);
/// The next match: 0, or -1 at the end or for an unknown handle.
int findNext(int handle, FindEntry* entry);
/// Ends a search: 0, or -1 for an unknown handle.
int findClose(int handle);

/// Number of open searches (for tests).
int openFindCount();

} // namespace Platform
} // namespace Olvex

#endif // ZAROROVE_PLATFORM_FILEFIND_H

// Directory searches.
//
// CFileFind and CFileFindEx list the directory entries that match a pattern,
// one at a time, through the file system that the pattern selects (see
// FileSystem.h). A pattern is a path whose last part may hold the wildcards
// * (any run of characters) and ? (one character); "*.*" means every entry.
// Those two are the only wildcards: every other character, '[', ']' and the
// backslash included, matches only itself, so "report[1].txt" finds that
// file and not report1.txt. Matching is case-sensitive, and the entries .
// and .. are listed like any other; the order of the entries is not
// specified.
//
//   Olvex::Sorvo::CFileFind find;
//   for (bool more = find.findFile("/var/log/*.log"); more; more = find.findNextFile())
//       std::printf("%s %llu\n", find.getFilePath().c_str(), (unsigned long long)find.getLength());
//
// The two classes behave alike: CFileFind has virtual operations and gives
// names as std::string, CFileFindEx has none and gives them as String. The
// entry operations read the current entry as it stands: read them only after
// findFile() or findNextFile() returned true. One search object is used by
// one thread at a time; separate objects may search at once.
#ifndef ZAROROVE_SORVO_FILEFIND_H
#define ZAROROVE_SORVO_FILEFIND_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FileSystem.h"
#include "Zarorove/Sorvo/FlexString.h"

#include <cstdint>
#include <string>

namespace Olvex {
namespace Sorvo {

struct FileFindInternal;

class ZAROROVE_API CFileFind {
public:
    CFileFind();
    /// Ends a search that is still open.
    virtual ~CFileFind();

    /// Ends the previous search and starts one for `pattern`; true when a
    /// first entry was found. The search stays open until close(), the next
    /// findFile() or destruction, even after findNextFile() returned false.
    virtual bool findFile(const char* pattern);
    /// True when a further entry was found; false without a search.
    virtual bool findNextFile();
    /// Ends the search; harmless without one.
    virtual void close();

    /// Size of the current entry in bytes.
    virtual uint64_t getLength();
    /// Name of the current entry.
    virtual std::string getFileName();
    /// The pattern's directory part (up to and including its last '/')
    /// followed by the entry's name.
    virtual std::string getFilePath();
    virtual bool isReadOnly();  ///< attribute bit 0x01
    virtual bool isDirectory(); ///< attribute bit 0x10
    virtual bool isHidden();    ///< attribute bit 0x02
    virtual bool isNormal();    ///< no attribute bit at all

private:
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    FileFindInternal* m_internal;
};

class ZAROROVE_API CFileFindEx {
public:
    CFileFindEx();
    ~CFileFindEx();

    /// As those of CFileFind.
    bool findFile(const char* pattern);
    bool findNextFile();
    void close();
    uint64_t getLength();
    String getFileName();
    String getFilePath();
    bool isReadOnly();
    bool isDirectory();
    bool isHidden();
    bool isNormal();

private:
    CFileFindEx(const CFileFindEx&) = delete;
    CFileFindEx& operator=(const CFileFindEx&) = delete;

    FileFindInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FILEFIND_H

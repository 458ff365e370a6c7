// Files with 64-bit lengths and positions.
//
// CLfsFile is the large-file twin of CFile (File.h): the same operations,
// flags, mode texts and static operations, with 64-bit lengths, positions
// and counts, positioned through the file system's fseek64 and ftell64. A
// file system that keeps the default fseek64 and ftell64 of IFileSystem
// makes every open start at position 0 and every seek return 0.
//
// Copies share: a copy (or an assigned object) works on the same open file,
// buffer, position and length as its source, and whatever one of them does
// the others see. The shared state ends with the last object that holds it:
// destroying one of several sharing objects leaves the file open for the
// others, and the last one closes it. close() closes the file for all of
// them. Objects that share are used by one thread at a time.
#ifndef ZAROROVE_SORVO_LFSFILE_H
#define ZAROROVE_SORVO_LFSFILE_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FileSystem.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

struct LfsFileInternal;

class ZAROROVE_API CLfsFile {
public:
    /// Origin of seek().
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    /// Open flags, as those of CFile.
    enum {
        modeRead = 0,
        modeWrite = 1,
        modeReadWrite = 2,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000
    };

    CLfsFile();
    /// Shares the source's file (see above).
    CLfsFile(const CLfsFile& other);
    /// Drops this object's own state (closing its file when no other object
    /// shares it) and shares the source's.
    CLfsFile& operator=(const CLfsFile& other);
    /// Drops this object's share; the last one closes the file and frees a
    /// loaded buffer.
    virtual ~CLfsFile();

    /// As CFile::open; the length comes whole from the file's status.
    virtual bool open(const char* path, unsigned int flags);
    virtual void close();
    /// As CFile::load, 64-bit throughout.
    virtual unsigned char* load(const char* path);
    virtual void unload();
    /// Reads up to `size` bytes, passing on until they have arrived; a pass
    /// that moves nothing or fails logs an error line and ends the read with
    /// the count so far. Returns that count; -1 when no file is open or
    /// `size` is negative.
    virtual int64_t read(void* buffer, int64_t size);
    /// Writes `size` bytes the same way; the count written, -1 when no file
    /// is open or `size` is negative.
    virtual int64_t write(void* buffer, int64_t size);
    virtual void flush();
    /// Moves the position; the new position, 0 when no file is open or the
    /// seek is refused.
    virtual int64_t seek(int64_t offset, SeekPosition origin);
    virtual int64_t getPosition();
    virtual int64_t getLength();
    /// As CFile::gets; a size above 2^31 - 1 reads at most 2^31 - 2
    /// characters.
    virtual char* gets(char* buffer, int64_t size);
    virtual int64_t puts(const char* text);
    virtual bool isOpen();
    virtual int64_t writev(const io_vec* vector, int count);

    /// As those of CFile.
    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo& info);

private:
    LfsFileInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_LFSFILE_H

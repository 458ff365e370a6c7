// Files with 32-bit lengths and positions.
//
// A CFile opens one file at a time through the file system that its path
// selects (see FileSystem.h), keeps the position and the length of the open
// file in the object, and can load a whole file into a buffer that it owns:
//
//   Olvex::Sorvo::CFile file;
//   if (unsigned char* data = file.load("/etc/hostname")) {
//       use(data, file.getLength()); // valid until unload, close, open or destruction
//   }
//
// Lengths and positions are unsigned 32-bit values (CLfsFile is the 64-bit
// twin). A CFile moves and asks its stream through the file system's 32-bit
// fseek and ftell, whose positions are signed, so it addresses the first
// 2^31 - 1 bytes of a file and no more; the position it caches is always
// the stream's own:
//   - open() refuses a file whose status shows 2 GiB or more: false, with
//     errno EOVERFLOW (and load() returns NULL, logging nothing);
//   - a seek that would end past 2^31 - 1 (for example to the end of such a
//     file opened without its status) is undone and returns 0, the
//     position unchanged;
//   - write() stops there (a short count, errno EFBIG), and puts() of a text
//     that would pass it writes nothing and returns -1 (errno EFBIG);
//   - read() of a file whose length is not known (opened with modeCreate
//     and without modeNoTruncate, or whose status is unavailable) stops
//     there as well.
// Use CLfsFile for larger files. A CFile has no lock: one object is used by
// one thread at a time. Nothing here sets the last-error code.
#ifndef ZAROROVE_SORVO_FILE_H
#define ZAROROVE_SORVO_FILE_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FileSystem.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

struct FileInternal;

class ZAROROVE_API CFile {
public:
    /// Origin of seek().
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    /// Open flags: one access value in the low four bits, and the two
    /// adjustments. The mode text handed to the file system:
    ///   modeRead                             "rb"  (never creates)
    ///   modeWrite                            "wb"  (creates or truncates)
    ///   modeWrite | modeNoTruncate           "ab"  (creates or appends)
    ///   modeReadWrite                        "rb+"
    ///   modeReadWrite | modeCreate           "wb+"
    ///   modeReadWrite | modeCreate | modeNoTruncate  "ab+"
    /// A file the call creates gets the permission 0600 (less the umask).
    enum {
        modeRead = 0,
        modeWrite = 1,
        modeReadWrite = 2,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000
    };

    CFile();
    /// Closes the file and frees a loaded buffer.
    virtual ~CFile();

    /// Opens `path` (closing a file that is open and freeing a loaded buffer
    /// first); true when the file is open. The length is taken from the
    /// file's status, except with modeCreate without modeNoTruncate, where it
    /// starts at 0 (getLength() then measures it). A status of 2 GiB or more
    /// fails with errno EOVERFLOW (see above); a directory fails as well
    /// (errno EISDIR with the default file system). A null path fails.
    virtual bool open(const char* path, unsigned int flags);
    /// Closes the file, if one is open, and frees a loaded buffer.
    virtual void close();
    /// Opens `path` for reading and reads it whole into a buffer of exactly
    /// its length (no terminator added), owned by the object. NULL when the
    /// file cannot be opened (the object is then closed; a directory or a
    /// file of 2 GiB or more cannot), when it is empty or its length is
    /// unknown, or when the buffer cannot be had (the file then stays open),
    /// all without a log line, and NULL after an error line when fewer bytes
    /// arrive (the file is then closed). A buffer must not be held (unload()
    /// first).
    virtual unsigned char* load(const char* path);
    /// Closes the file and frees the loaded buffer.
    virtual void unload();
    /// Reads up to `size` bytes; the count read, -1 when no file is open.
    /// A read of a file of unknown length stops at position 2^31 - 1.
    virtual int read(void* buffer, uint64_t size);
    /// Writes `size` bytes; the count written, -1 when no file is open. The
    /// write stops at position 2^31 - 1 (errno EFBIG then).
    virtual int write(void* buffer, uint64_t size);
    /// Flushes the stream and refreshes the position and the length.
    virtual void flush();
    /// Moves the position; the new position, or 0 when no file is open, the
    /// file system refused the seek or the new position would lie past
    /// 2^31 - 1 (the position then stays). seek(0, current) reads the cached
    /// position without asking the file system.
    virtual uint64_t seek(int offset, SeekPosition origin);
    /// The cached position; 0 when no file is open.
    virtual uint64_t getPosition();
    /// The length (measured by seeking to the end when it is 0); 0 when no
    /// file is open.
    virtual uint64_t getLength();
    /// Reads one line into `buffer` (at most size - 1 characters and a NUL);
    /// the buffer, or NULL at the end, on failure or when no file is open.
    virtual char* gets(char* buffer, uint64_t size);
    /// Writes a text; the file system's result (-1 on failure), 0 when no
    /// file is open; -1 without writing for a text that would pass position
    /// 2^31 - 1.
    virtual int puts(const char* text);
    /// True while a file is open.
    virtual bool isOpen();
    /// Vector write through the file system; its result, -1 when no file is
    /// open. The default file system does not support it and returns -1.
    virtual int writev(const io_vec* vector, int count);

    /// Each runs on the file system of its (first) path and is true when that
    /// operation returns 0.
    static bool rename(const char* oldPath, const char* newPath); ///< never replaces a target
    static bool remove(const char* path);                         ///< files only
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo& info);

private:
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    FileInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FILE_H

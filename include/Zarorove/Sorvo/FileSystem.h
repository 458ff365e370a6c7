// The file-system interface and the path hooks.
//
// Every file operation of the library (CFile, CLfsFile, CFileFind,
// CFileFindEx and their static operations) goes through an IFileSystem. The
// library carries one, the default file system, which works on the
// platform's own files. A program routes every path that begins with a given
// text (a prefix) to a file system of its own with hookFileSystem:
//
//   class MemoryFs : public Olvex::Sorvo::IFileSystem { ... };
//   MemoryFs memoryFs;
//   Olvex::Sorvo::hookFileSystem("mem:", &memoryFs);  // "mem:a/b" goes to memoryFs
//   ...
//   Olvex::Sorvo::hookFileSystem("mem:", nullptr);    // unhook
//
// The hook table has 31 entries. Each prefix is kept to its first 255
// characters; the same prefix may be hooked more than once. A path goes to
// the lowest-numbered entry whose prefix begins it (byte-wise, case-
// sensitive), not to the longest prefix; a path that no prefix begins goes to
// the default file system. A further hook when all 31 entries are taken is
// ignored; unhooking frees the first entry with an equal prefix.
//
// The file system is chosen when a file is opened or a search starts, and it
// serves that object until it is closed, whatever happens to the hooks
// meanwhile. The library never deletes a hooked file system: the program
// keeps it alive until it is unhooked and every object opened through it is
// closed. No lock guards the table: hook and unhook while no other thread
// opens files, starts searches or runs the static file operations.
#ifndef ZAROROVE_SORVO_FILESYSTEM_H
#define ZAROROVE_SORVO_FILESYSTEM_H

#include "Zarorove/Export.h"

#include <cstddef>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

/// One directory entry (findfirst, findnext) or the status of a path (stat).
struct FileInfo {
    /// The entry's name (a search), or the queried path (stat); at most 259
    /// characters and a terminating NUL.
    char name[260];
    /// A search: attribute bits, 0x01 read-only (no write permission for the
    /// owner), 0x02 hidden (a name beginning with '.', except . and ..),
    /// 0x04 system (neither a regular file nor a directory: a device, pipe or
    /// socket), 0x10 directory, and 0 for a plain file.
    /// stat: the platform's 16-bit file-mode word (type and permission bits).
    uint16_t attrib;
    int64_t createTime; ///< seconds since 1970-01-01; the status-change time here
    int64_t accessTime; ///< last access, seconds since 1970-01-01
    int64_t writeTime;  ///< last modification, seconds since 1970-01-01
    uint64_t size;      ///< size in bytes
};
static_assert(sizeof(FileInfo) == 296, "FileInfo is a 296-byte record");
static_assert(offsetof(FileInfo, attrib) == 260 && offsetof(FileInfo, createTime) == 264 &&
                  offsetof(FileInfo, accessTime) == 272 && offsetof(FileInfo, writeTime) == 280 &&
                  offsetof(FileInfo, size) == 288,
              "FileInfo field layout");

/// One element of a vector write: the same layout as the platform's iovec.
struct io_vec {
    void* base;    ///< start of the bytes
    size_t length; ///< number of bytes
};

/// A file-system back end. A stream is the opaque pointer that fopen returns
/// and the stream operations take back; a seek origin is 0 from the start,
/// 1 from the current position, 2 from the end.
///
/// A back end overrides the pure operations (fopen to stat). writev,
/// fseek64 and ftell64 have default bodies: a back end that keeps them
/// serves CFile fully, reports that a vector write wrote 0 bytes, and fails
/// every seek and position query of CLfsFile.
class ZAROROVE_API IFileSystem {
public:
    IFileSystem() {}
    virtual ~IFileSystem() {}

    /// Opens a stream; the mode is a C mode text ("rb", "wb", "ab", "rb+",
    /// "wb+", "ab+" from the file classes). NULL on failure; the default
    /// file system fails for a directory (errno EISDIR).
    virtual void* fopen(const char* path, const char* mode) = 0;
    /// Closes the stream; 0 on success.
    virtual int fclose(void* stream) = 0;
    /// Reads up to count items of size bytes; returns the items read.
    virtual size_t fread(void* buffer, size_t size, size_t count, void* stream) = 0;
    /// Writes up to count items of size bytes; returns the items written.
    virtual size_t fwrite(const void* buffer, size_t size, size_t count, void* stream) = 0;
    /// Flushes the stream; 0 on success.
    virtual int fflush(void* stream) = 0;
    /// Moves the position; 0 on success, negative on failure.
    virtual int fseek(void* stream, int32_t offset, int origin) = 0;
    /// The position; -1 on failure (a position past 2^31 - 1 included).
    virtual int32_t ftell(void* stream) = 0;
    /// Reads one line of at most size - 1 characters; the buffer, or NULL at
    /// the end or on failure.
    virtual char* fgets(char* buffer, int size, void* stream) = 0;
    /// Writes a text; -1 on failure.
    virtual int fputs(const char* text, void* stream) = 0;
    /// Renames a file or directory; 0 on success. An existing target is not
    /// replaced.
    virtual int rename(const char* oldPath, const char* newPath) = 0;
    /// Removes a file (not a directory); 0 on success.
    virtual int remove(const char* path) = 0;
    /// Starts a search for the pattern (a path whose last part may hold the
    /// wildcards * and ?, the only ones: every other character matches
    /// itself) and fills info with the first entry; returns the
    /// search handle, or -1 when nothing matches or on failure (info then
    /// stays as it was). On entry info->name holds the pattern's directory
    /// part, a hint that a back end may use or overwrite.
    virtual int findfirst(const char* pattern, FileInfo* info) = 0;
    /// Fills info with the next entry; 0, or -1 at the end or on failure
    /// (info then stays as it was).
    virtual int findnext(int handle, FileInfo* info) = 0;
    /// Ends a search.
    virtual int findclose(int handle) = 0;
    /// Creates a directory; 0 on success.
    virtual int mkdir(const char* path) = 0;
    /// Removes an empty directory; 0 on success.
    virtual int rmdir(const char* path) = 0;
    /// Space of the file system that holds the path: bytes free to the
    /// caller, total bytes, total free bytes; 0 on success, -1 on failure.
    virtual int statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) = 0;
    /// 0 when the access mode (0 existence, 2 write, 4 read, 6 both) is
    /// allowed.
    virtual int access(const char* path, int mode) = 0;
    /// Fills info with the status of the path; 0 on success (info stays as it
    /// was on failure).
    virtual int stat(const char* path, FileInfo* info) = 0;

    /// Writes the vector to the descriptor; the bytes written, -1 when not
    /// supported or on failure. CFile and CLfsFile pass the descriptor of
    /// a default-file-system stream, and -1 for streams of other back ends.
    virtual int64_t writev(int descriptor, const io_vec* vector, int count) {
        (void)descriptor;
        (void)vector;
        (void)count;
        return 0;
    }
    /// 64-bit seek; 0 on success, negative on failure.
    virtual int fseek64(void* stream, int64_t offset, int origin) {
        (void)stream;
        (void)offset;
        (void)origin;
        return -1;
    }
    /// 64-bit position; -1 on failure.
    virtual int64_t ftell64(void* stream) {
        (void)stream;
        return -1;
    }
};

/// Hooks `prefix` (not null; its first 255 characters) to `fileSystem`, or,
/// with a null file system, frees the first entry whose prefix equals
/// `prefix`. An empty prefix never matches. Nothing is reported.
ZAROROVE_API void hookFileSystem(const char* prefix, IFileSystem* fileSystem);

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FILESYSTEM_H

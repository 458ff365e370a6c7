// Platform layer: files, directories and disk space.
//
// A stream is an opaque pointer to a stdio stream together with its own
// buffer of 16384 bytes (not a FILE* itself). Every
// descriptor opened here is close-on-exec. Failures return -1 (or NULL) with
// errno set; a null path or stream fails with EFAULT.
#ifndef ZAROROVE_PLATFORM_FILE_H
#define ZAROROVE_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>

namespace Olvex {
namespace Platform {

/// Open flags (the values of the descriptor-level open of the library's
/// first platform). Neither fileWriteOnly nor fileReadWrite: read-only.
enum FileOpenFlag : unsigned {
    fileWriteOnly = 0x1,
    fileReadWrite = 0x2,
    fileAppend = 0x8,
    fileCreate = 0x100,
    fileTruncate = 0x200,
    fileBinary = 0x8000 // no meaning here
};

/// Opens `path` with the flags (permission 0600, less the umask, for a file
/// the call creates) and makes a fully buffered stream (16384 bytes) of the
/// descriptor with the C mode text `mode`. NULL on failure; a descriptor that
/// cannot become a stream is closed again. A directory is not a file: it
/// fails with EISDIR, whatever the flags.
void* streamOpen(const char* path, unsigned flags, const char* mode);
int streamClose(void* stream);
size_t streamRead(void* buffer, size_t size, size_t count, void* stream);
size_t streamWrite(const void* buffer, size_t size, size_t count, void* stream);
int streamFlush(void* stream);
/// 0 on success, -1 on failure (origin 0 start, 1 current, 2 end).
int streamSeek(void* stream, int64_t offset, int origin);
/// The position, -1 on failure.
int64_t streamTell(void* stream);
char* streamGets(char* buffer, int size, void* stream);
/// A non-negative value on success, -1 on failure.
int streamPuts(const char* text, void* stream);
/// The stream's descriptor, -1 for a null stream.
int streamDescriptor(void* stream);

/// Renames a file or directory without replacing an existing target
/// (EEXIST then). 0 on success.
int renamePath(const char* oldPath, const char* newPath);
/// Removes a file; never a directory. 0 on success.
int removeFile(const char* path);
/// mkdir with the permission 0777 (less the umask). 0 on success.
int makeDirectory(const char* path);
int removeDirectory(const char* path);
/// access(): 0 existence, 2 write, 4 read (1 execute). 0 when allowed.
int accessPath(const char* path, int mode);

/// The status of a path (symbolic links followed).
struct FileStatus {
    uint32_t mode;       ///< type and permission bits
    int64_t accessTime;  ///< seconds since 1970-01-01
    int64_t writeTime;   ///< modification
    int64_t changeTime;  ///< status change
    uint64_t size;       ///< bytes, whole
};
int statPath(const char* path, FileStatus* status);

/// Space of the file system holding `path`, in bytes; each pointer may be
/// null. 0 on success.
int diskSpace(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree);

} // namespace Platform
} // namespace Olvex

#endif // ZAROROVE_PLATFORM_FILE_H

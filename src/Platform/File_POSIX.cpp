#include "Platform/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {

namespace {

constexpr size_t kStreamBuffer = 16384;

// A stream with its buffer (glibc ignores the size that setvbuf is given
// without a buffer of the caller's) and its position. ftello asks the kernel
// (lseek) at every call; the file classes ask for the position after every
// write, so the stream keeps the position it can account for itself and
// asks only when it cannot (after a short transfer, a line read, a seek
// other than from the start, or any write in append mode).
struct Stream {
    FILE* file;
    int64_t position;
    bool known;  // position is valid
    bool append; // every write goes to the end
    char buffer[kStreamBuffer];
};

Stream* asStream(void* stream) { return static_cast<Stream*>(stream); }
FILE* asFile(void* stream) { return asStream(stream)->file; }

// Accounts for a transfer of `done` of `count` items of `size` bytes.
void advance(Stream* s, size_t size, size_t count, size_t done, bool writing) {
    if (!s->known)
        return;
    if (done != count || (writing && s->append))
        s->known = false;
    else
        s->position += static_cast<int64_t>(size * done);
}

int failWith(int error) {
    errno = error;
    return -1;
}

} // namespace

void* streamOpen(const char* path, unsigned flags, const char* mode) {
    if (!path || !mode) {
        errno = EFAULT;
        return nullptr;
    }
    int oflags = O_CLOEXEC;
    if (flags & fileReadWrite)
        oflags |= O_RDWR;
    else if (flags & fileWriteOnly)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & fileAppend)
        oflags |= O_APPEND;
    if (flags & fileCreate)
        oflags |= O_CREAT;
    if (flags & fileTruncate)
        oflags |= O_TRUNC;
    int fd;
    do {
        fd = ::open(path, oflags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    // A directory opens read-only on Linux; as a file it is refused, as it
    // is for writing.
    struct stat st;
    if ((oflags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    Stream* stream = new (std::nothrow) Stream;
    FILE* file = stream ? ::fdopen(fd, mode) : nullptr;
    if (!file) {
        int saved = stream ? errno : ENOMEM;
        delete stream;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    stream->file = file;
    stream->position = 0;
    stream->known = false; // asked once, at the first position query
    stream->append = (flags & fileAppend) != 0;
    ::setvbuf(file, stream->buffer, _IOFBF, kStreamBuffer);
    return stream;
}

int streamClose(void* stream) {
    if (!stream)
        return failWith(EFAULT);
    Stream* s = static_cast<Stream*>(stream);
    int result = std::fclose(s->file) == 0 ? 0 : -1;
    int saved = errno;
    delete s; // the buffer goes after the stream is closed
    errno = saved;
    return result;
}

size_t streamRead(void* buffer, size_t size, size_t count, void* stream) {
    if (!stream || (!buffer && size && count)) {
        errno = EFAULT;
        return 0;
    }
    size_t done = std::fread(buffer, size, count, asFile(stream));
    advance(asStream(stream), size, count, done, false);
    return done;
}

size_t streamWrite(const void* buffer, size_t size, size_t count, void* stream) {
    if (!stream || (!buffer && size && count)) {
        errno = EFAULT;
        return 0;
    }
    size_t done = std::fwrite(buffer, size, count, asFile(stream));
    advance(asStream(stream), size, count, done, true);
    return done;
}

int streamFlush(void* stream) {
    if (!stream)
        return failWith(EFAULT);
    if (std::fflush(asFile(stream)) == 0)
        return 0;
    asStream(stream)->known = false;
    return -1;
}

int streamSeek(void* stream, int64_t offset, int origin) {
    if (!stream)
        return failWith(EFAULT);
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return failWith(EINVAL);
    }
    Stream* s = asStream(stream);
    s->known = false;
    if (::fseeko(s->file, static_cast<off_t>(offset), whence) != 0)
        return -1;
    if (whence == SEEK_SET) {
        s->position = offset;
        s->known = true;
    }
    return 0;
}

int64_t streamTell(void* stream) {
    if (!stream)
        return failWith(EFAULT);
    Stream* s = asStream(stream);
    if (s->known)
        return s->position;
    off_t at = ::ftello(s->file);
    if (at < 0)
        return -1;
    s->position = static_cast<int64_t>(at);
    s->known = true;
    return s->position;
}

char* streamGets(char* buffer, int size, void* stream) {
    if (!stream || !buffer || size <= 0) {
        errno = stream && buffer ? EINVAL : EFAULT;
        return nullptr;
    }
    // A line may hold NUL bytes, so its text does not tell how far it went.
    asStream(stream)->known = false;
    return std::fgets(buffer, size, asFile(stream));
}

int streamPuts(const char* text, void* stream) {
    if (!stream || !text)
        return failWith(EFAULT);
    Stream* s = asStream(stream);
    if (std::fputs(text, s->file) < 0) {
        s->known = false;
        return -1;
    }
    size_t length = std::strlen(text);
    advance(s, 1, length, length, true);
    return 0;
}

int streamDescriptor(void* stream) {
    if (!stream)
        return failWith(EFAULT);
    return ::fileno(asFile(stream));
}

int renamePath(const char* oldPath, const char* newPath) {
    if (!oldPath || !newPath)
        return failWith(EFAULT);
    if (::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system does not know the flag: a hard link cannot replace a
    // target, so link and unlink where links work (files), else a checked
    // rename (directories, file systems without links).
    if (::link(oldPath, newPath) == 0) {
        if (::unlink(oldPath) == 0)
            return 0;
        int saved = errno;
        ::unlink(newPath);
        return failWith(saved);
    }
    if (errno == EEXIST)
        return -1;
    struct stat st;
    if (::lstat(newPath, &st) == 0)
        return failWith(EEXIST);
    return ::rename(oldPath, newPath) == 0 ? 0 : -1;
}

int removeFile(const char* path) {
    if (!path)
        return failWith(EFAULT);
    return ::unlink(path) == 0 ? 0 : -1;
}

int makeDirectory(const char* path) {
    if (!path)
        return failWith(EFAULT);
    return ::mkdir(path, 0777) == 0 ? 0 : -1;
}

int removeDirectory(const char* path) {
    if (!path)
        return failWith(EFAULT);
    return ::rmdir(path) == 0 ? 0 : -1;
}

int accessPath(const char* path, int mode) {
    if (!path)
        return failWith(EFAULT);
    return ::access(path, mode) == 0 ? 0 : -1;
}

int statPath(const char* path, FileStatus* status) {
    if (!path || !status)
        return failWith(EFAULT);
    struct stat st;
    if (::stat(path, &st) != 0)
        return -1;
    status->mode = static_cast<uint32_t>(st.st_mode);
    status->accessTime = static_cast<int64_t>(st.st_atime);
    status->writeTime = static_cast<int64_t>(st.st_mtime);
    status->changeTime = static_cast<int64_t>(st.st_ctime);
    status->size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    return 0;
}

int diskSpace(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) {
    if (!path)
        return failWith(EFAULT);
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0)
        return -1;
    uint64_t unit = vfs.f_frsize ? static_cast<uint64_t>(vfs.f_frsize) : static_cast<uint64_t>(vfs.f_bsize);
    if (freeToCaller)
        *freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (totalBytes)
        *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFree)
        *totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return 0;
}

} // namespace Platform
} // namespace Olvex

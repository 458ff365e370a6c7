#include "Sorvo/FileSystemInternal.h"

#include "Sorvo/Singleton.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Process.h"

#include "Platform/File.h"
#include "Platform/FileFind.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Olvex {
namespace Sorvo {

namespace {

// The hook table: entry 0 is never used; an empty prefix marks a free entry.
constexpr int kHookEntries = 32;
constexpr size_t kPrefixLength = 255;

struct HookEntry {
    char prefix[kPrefixLength + 1];
    IFileSystem* fileSystem;
};

HookEntry g_hooks[kHookEntries];

void copyName(char* target, size_t targetSize, const char* source) {
    size_t n = std::strlen(source);
    if (n > targetSize - 1)
        n = targetSize - 1;
    std::memcpy(target, source, n);
    target[n] = '\0';
}

void fromEntry(const Platform::FindEntry& entry, FileInfo* info) {
    info->attrib = entry.attrib;
    info->size = entry.size;
    copyName(info->name, sizeof info->name, entry.name);
    info->writeTime = entry.writeTime;
    info->accessTime = entry.accessTime;
    info->createTime = entry.createTime;
}

void defaultDiagnostic() {
    // Absolute path: the diagnostic never depends on the search path.
    systemCall("/bin/ls");
}

std::atomic<FileDiagnostic> g_diagnostic{&defaultDiagnostic};

} // namespace

void hookFileSystem(const char* prefix, IFileSystem* fileSystem) {
    ZAROROVE_ASSERT(prefix != NULL, kFileSource, 70);
    if (fileSystem) {
        for (int i = 1; i < kHookEntries; ++i) {
            if (g_hooks[i].prefix[0] == '\0') {
                copyName(g_hooks[i].prefix, sizeof g_hooks[i].prefix, prefix);
                g_hooks[i].fileSystem = fileSystem;
                return;
            }
        }
        return;
    }
    for (int i = 1; i < kHookEntries; ++i) {
        if (std::strncmp(g_hooks[i].prefix, prefix, kPrefixLength + 1) == 0) {
            g_hooks[i].prefix[0] = '\0';
            g_hooks[i].fileSystem = nullptr;
            return;
        }
    }
}

IFileSystem* getFileSystem(const char* path) {
    if (path) {
        for (int i = 1; i < kHookEntries; ++i) {
            const HookEntry& entry = g_hooks[i];
            if (entry.prefix[0] == '\0')
                continue;
            size_t n = std::strlen(entry.prefix);
            if (std::strncmp(entry.prefix, path, n) == 0)
                return entry.fileSystem;
        }
    }
    return FileDefaultOpt::instance();
}

int streamDescriptorFor(IFileSystem* fileSystem, void* stream) {
    if (fileSystem != FileDefaultOpt::instance())
        return -1;
    return Platform::streamDescriptor(stream);
}

unsigned modeOpenFlags(const char* mode) {
    bool r = std::strchr(mode, 'r') != nullptr;
    bool w = std::strchr(mode, 'w') != nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool a = std::strchr(mode, 'a') != nullptr;
    bool b = std::strchr(mode, 'b') != nullptr;
    unsigned flags = 0;
    if (a)
        flags |= Platform::fileAppend;
    if (!r)
        flags |= Platform::fileCreate;
    if (plus)
        flags |= Platform::fileReadWrite;
    if (w)
        flags |= Platform::fileTruncate;
    if (!plus && !r && w)
        flags |= Platform::fileWriteOnly;
    if (!plus && !r && !w && a)
        flags |= Platform::fileWriteOnly;
    if (b)
        flags |= Platform::fileBinary;
    return flags;
}

const char* fileModeText(unsigned int flags) {
    const bool create = (flags & 0x1000) != 0;
    const bool noTruncate = (flags & 0x2000) != 0;
    switch (flags & 0xF) {
    case 0: return "rb";
    case 1: return noTruncate ? "ab" : "wb";
    case 2: return !create ? "rb+" : (noTruncate ? "ab+" : "wb+");
    default: return "";
    }
}

FileDiagnostic setFileDiagnostic(FileDiagnostic diagnostic) {
    return g_diagnostic.exchange(diagnostic ? diagnostic : &defaultDiagnostic);
}

void runFileDiagnostic() { g_diagnostic.load()(); }

// ---- the default file system ------------------------------------------------

FileDefaultOpt* FileDefaultOpt::instance() {
    return LazySingleton<FileDefaultOpt, SingletonExit::keepObject>::instance(
        kFileSource, "Olvex::Sorvo::FileDefaultOpt::instance", 135);
}

void* FileDefaultOpt::fopen(const char* path, const char* mode) {
    static const char kFunction[] = "void *__cdecl Olvex::Sorvo::FileDefaultOpt::fopen(const char *,const char *)";
    if (mode == NULL)
        Detail::assertionFailed("mode != NULL", kFunction, kFileSource, 140);
    size_t len = std::strlen(mode);
    if (!(len > 0))
        Detail::assertionFailed("len > 0", kFunction, kFileSource, 142);
    return Platform::streamOpen(path, modeOpenFlags(mode), mode);
}

int FileDefaultOpt::fclose(void* stream) { return Platform::streamClose(stream); }

size_t FileDefaultOpt::fread(void* buffer, size_t size, size_t count, void* stream) {
    return Platform::streamRead(buffer, size, count, stream);
}

size_t FileDefaultOpt::fwrite(const void* buffer, size_t size, size_t count, void* stream) {
    return Platform::streamWrite(buffer, size, count, stream);
}

int FileDefaultOpt::fflush(void* stream) { return Platform::streamFlush(stream); }

int FileDefaultOpt::fseek(void* stream, int32_t offset, int origin) {
    return Platform::streamSeek(stream, offset, origin);
}

int32_t FileDefaultOpt::ftell(void* stream) {
    int64_t at = Platform::streamTell(stream);
    if (at > INT32_MAX) {
        // Not representable: fail rather than hand out a cut position.
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(at);
}

char* FileDefaultOpt::fgets(char* buffer, int size, void* stream) {
    return Platform::streamGets(buffer, size, stream);
}

int FileDefaultOpt::fputs(const char* text, void* stream) { return Platform::streamPuts(text, stream); }

int FileDefaultOpt::rename(const char* oldPath, const char* newPath) {
    return Platform::renamePath(oldPath, newPath);
}

int FileDefaultOpt::remove(const char* path) { return Platform::removeFile(path); }

int FileDefaultOpt::findfirst(const char* pattern, FileInfo* info) {
    Platform::FindEntry entry;
    int handle = Platform::findFirst(pattern, &entry);
    if (handle < 0)
        return handle;
    if (info)
        fromEntry(entry, info);
    return handle;
}

int FileDefaultOpt::findnext(int handle, FileInfo* info) {
    Platform::FindEntry entry;
    int result = Platform::findNext(handle, &entry);
    if (result < 0)
        return result;
    if (info)
        fromEntry(entry, info);
    return 0;
}

int FileDefaultOpt::findclose(int handle) { return Platform::findClose(handle); }

int FileDefaultOpt::mkdir(const char* path) { return Platform::makeDirectory(path); }

int FileDefaultOpt::rmdir(const char* path) { return Platform::removeDirectory(path); }

int FileDefaultOpt::statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) {
    return Platform::diskSpace(path, freeToCaller, totalBytes, totalFree) == 0 ? 0 : -1;
}

int FileDefaultOpt::access(const char* path, int mode) { return Platform::accessPath(path, mode); }

int FileDefaultOpt::stat(const char* path, FileInfo* info) {
    Platform::FileStatus status;
    if (!info) {
        errno = EFAULT;
        return -1;
    }
    int result = Platform::statPath(path, &status);
    if (result != 0)
        return result;
    copyName(info->name, sizeof info->name, path);
    info->attrib = static_cast<uint16_t>(status.mode);
    info->writeTime = status.writeTime;
    info->accessTime = status.accessTime;
    info->createTime = status.changeTime;
    info->size = status.size;
    return 0;
}

int64_t FileDefaultOpt::writev(int, const io_vec*, int) {
    // Vector writes are not supported: the stream's own buffer would be
    // bypassed.
    return -1;
}

int FileDefaultOpt::fseek64(void* stream, int64_t offset, int origin) {
    return Platform::streamSeek(stream, offset, origin);
}

int64_t FileDefaultOpt::ftell64(void* stream) { return Platform::streamTell(stream); }

// ---- static operations of the file classes --------------------------------

namespace FileStatics {

bool rename(const char* oldPath, const char* newPath) {
    return getFileSystem(oldPath)->rename(oldPath, newPath) == 0;
}

bool remove(const char* path) { return getFileSystem(path)->remove(path) == 0; }

bool makeDirectory(const char* path) { return getFileSystem(path)->mkdir(path) == 0; }

bool removeDirectory(const char* path) { return getFileSystem(path)->rmdir(path) == 0; }

bool statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree) {
    return getFileSystem(path)->statfs(path, &freeToCaller, &totalBytes, &totalFree) == 0;
}

bool access(const char* path, int mode) { return getFileSystem(path)->access(path, mode) == 0; }

bool stat(const char* path, FileInfo& info) { return getFileSystem(path)->stat(path, &info) == 0; }

} // namespace FileStatics

} // namespace Sorvo
} // namespace Olvex

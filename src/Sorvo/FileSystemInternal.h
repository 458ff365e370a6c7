// The default file system, the path lookup and the pieces that the file
// classes share. Internal.
#ifndef ZAROROVE_SRC_SORVO_FILESYSTEMINTERNAL_H
#define ZAROROVE_SRC_SORVO_FILESYSTEMINTERNAL_H

#include "Zarorove/Sorvo/FileSystem.h"

namespace Olvex {
namespace Sorvo {

/// The source name that the file classes' messages carry.
constexpr const char* kFileSource = "Src/Sorvo3/File";

/// The default file system: the platform's files, streams and directories.
/// Stateless; one instance per process, created on first use and kept to
/// the end of the process (running threads may still use it during exit).
class FileDefaultOpt : public IFileSystem {
public:
    static FileDefaultOpt* instance();

    void* fopen(const char* path, const char* mode) override;
    int fclose(void* stream) override;
    size_t fread(void* buffer, size_t size, size_t count, void* stream) override;
    size_t fwrite(const void* buffer, size_t size, size_t count, void* stream) override;
    int fflush(void* stream) override;
    int fseek(void* stream, int32_t offset, int origin) override;
    int32_t ftell(void* stream) override;
    char* fgets(char* buffer, int size, void* stream) override;
    int fputs(const char* text, void* stream) override;
    int rename(const char* oldPath, const char* newPath) override;
    int remove(const char* path) override;
    int findfirst(const char* pattern, FileInfo* info) override;
    int findnext(int handle, FileInfo* info) override;
    int findclose(int handle) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, FileInfo* info) override;
    int64_t writev(int descriptor, const io_vec* vector, int count) override;
    int fseek64(void* stream, int64_t offset, int origin) override;
    int64_t ftell64(void* stream) override;
};

/// The open flags (Platform::FileOpenFlag) of a C mode text: which of the
/// letters r, w, +, a and b occur anywhere in it decides.
unsigned modeOpenFlags(const char* mode);

/// The file system of `path`: the first hooked entry whose prefix begins it,
/// else the default file system. Never null (a null path gets the default).
IFileSystem* getFileSystem(const char* path);

/// The descriptor of a stream for IFileSystem::writev: the stream's own for
/// the default file system, -1 for other back ends (their streams are not
/// the platform's).
int streamDescriptorFor(IFileSystem* fileSystem, void* stream);

/// The mode text of the file classes' open flags, or "" for an access value
/// other than read, write and read-write.
const char* fileModeText(unsigned int flags);

/// The short-read diagnostic of CFile::load and CLfsFile::load: runs the
/// command "/bin/ls" (its outcome is ignored). Tests may replace it; the
/// previous one is returned.
typedef void (*FileDiagnostic)();
FileDiagnostic setFileDiagnostic(FileDiagnostic diagnostic);
void runFileDiagnostic();

/// The static operations shared by CFile and CLfsFile.
namespace FileStatics {
bool rename(const char* oldPath, const char* newPath);
bool remove(const char* path);
bool makeDirectory(const char* path);
bool removeDirectory(const char* path);
bool statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree);
bool access(const char* path, int mode);
bool stat(const char* path, FileInfo& info);
} // namespace FileStatics

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_FILESYSTEMINTERNAL_H

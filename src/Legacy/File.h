// The previous generation's files, searches and file-system tables, over the
// current file layer. Internal: compiled into the library, not exported.
//
// ::CFile and ::CFileFind each own one current object (Olvex::Sorvo::CFile,
// Olvex::Sorvo::CFileFind) and forward every call to it. The previous
// generation plugged in a file system as a named table of plain functions
// (FSOperationTable); ::hookFileSystem wraps such a table in a CFSOperation,
// a current back end, and hooks the name as a path prefix with
// Olvex::Sorvo::hookFileSystem.
#ifndef ZAROROVE_SRC_LEGACY_FILE_H
#define ZAROROVE_SRC_LEGACY_FILE_H

#include "Zarorove/Sorvo/File.h"
#include "Zarorove/Sorvo/FileFind.h"
#include "Zarorove/Sorvo/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CFile {
public:
    CFile();
    /// Closes the file and frees a loaded buffer.
    virtual ~CFile();

    virtual bool open(const char* name, unsigned int flags);
    virtual void close();
    /// `length` is an unsigned 32-bit count, handed on whole.
    virtual int read(void* buffer, unsigned int length);
    virtual int write(void* buffer, unsigned int length);
    virtual void flush();
    /// origin: 0 start, 1 current, 2 end.
    virtual uint64_t seek(int offset, int origin);
    virtual uint64_t getPosition();
    virtual uint64_t getLength();
    /// A negative size reads nothing and gives NULL.
    virtual char* gets(char* buffer, int size);
    virtual int puts(const char* text);
    virtual bool isOpen();

    unsigned char* load(const char* name);
    void unload();

    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, Olvex::Sorvo::FileInfo& info);

private:
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    Olvex::Sorvo::CFile* m_internal;
};

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();

    virtual bool findFile(const char* pattern);
    virtual bool findNextFile();
    virtual void close();

    uint64_t getLength();
    std::string getFileName();
    std::string getFilePath();
    bool isReadOnly();
    bool isDirectory();
    bool isHidden();
    bool isNormal();

private:
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    Olvex::Sorvo::CFileFind* m_internal;
};

/// The previous generation's file-system description: 19 plain functions,
/// each taking the arguments and giving the result of the IFileSystem
/// operation of the same name. A null entry makes that operation fail.
struct FSOperationTable {
    void* (*fopen)(const char* path, const char* mode);
    int (*fclose)(void* stream);
    size_t (*fread)(void* buffer, size_t size, size_t count, void* stream);
    size_t (*fwrite)(const void* buffer, size_t size, size_t count, void* stream);
    int (*fflush)(void* stream);
    int (*fseek)(void* stream, int32_t offset, int origin);
    int32_t (*ftell)(void* stream);
    char* (*fgets)(char* buffer, int size, void* stream);
    int (*fputs)(const char* text, void* stream);
    int (*rename)(const char* oldPath, const char* newPath);
    int (*remove)(const char* path);
    int (*findfirst)(const char* pattern, Olvex::Sorvo::FileInfo* info);
    int (*findnext)(int handle, Olvex::Sorvo::FileInfo* info);
    int (*findclose)(int handle);
    int (*mkdir)(const char* path);
    int (*rmdir)(const char* path);
    int (*statfs)(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree);
    int (*access)(const char* path, int mode);
    int (*stat)(const char* path, Olvex::Sorvo::FileInfo* info);
};

/// A current back end over a copy of an FSOperationTable. Vector writes
/// report 0 bytes; the 64-bit seek and position keep the failing defaults.
class CFSOperation : public Olvex::Sorvo::IFileSystem {
public:
    explicit CFSOperation(const FSOperationTable& table) : m_table(table) {}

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
    int findfirst(const char* pattern, Olvex::Sorvo::FileInfo* info) override;
    int findnext(int handle, Olvex::Sorvo::FileInfo* info) override;
    int findclose(int handle) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, Olvex::Sorvo::FileInfo* info) override;
    int64_t writev(int descriptor, const Olvex::Sorvo::io_vec* vector, int count) override;

private:
    FSOperationTable m_table;
};

/// Registers `table` (copied) under `name` as a path prefix, or, with a null
/// table, removes the registration of `name`. Names are 1 to 31 characters;
/// an empty or longer name, a registration when all 31 entries are taken
/// and the removal of a name that is not registered do nothing. No lock:
/// change registrations while no other thread uses files or searches, and
/// remove one only when nothing opened through it is still open.
void hookFileSystem(const char* name, const FSOperationTable* table);

namespace LegacyFile {
/// The registered name of entry i (1 to 31); "" when the entry is free.
const char* registeredName(int i);
/// The adapter of entry i; NULL when the entry is free.
CFSOperation* registeredAdapter(int i);
} // namespace LegacyFile

#endif // ZAROROVE_SRC_LEGACY_FILE_H

// The previous generation's files, searches and file-system tables.
#include "Legacy/File.h"

#include "Sorvo/StandardAssert.h"

#include <cstring>
#include <new>

namespace {

const char kSource[] = "Src/File";

// The registrations of ::hookFileSystem. Entry 0 is never used; an empty
// name marks a free entry. The adapters belong to their registration.
const int kEntries = 32;
const size_t kNameLength = 31;

char fsNames[kEntries][kNameLength + 1];
CFSOperation* fsOpts[kEntries];

} // namespace

// ---- ::CFile ---------------------------------------------------------------------------------

CFile::CFile() : m_internal(new Olvex::Sorvo::CFile) {}

CFile::~CFile() {
    delete m_internal;
    m_internal = NULL;
}

bool CFile::open(const char* name, unsigned int flags) { return m_internal->open(name, flags); }

void CFile::close() { m_internal->close(); }

int CFile::read(void* buffer, unsigned int length) { return m_internal->read(buffer, static_cast<uint64_t>(length)); }

int CFile::write(void* buffer, unsigned int length) {
    return m_internal->write(buffer, static_cast<uint64_t>(length));
}

void CFile::flush() { m_internal->flush(); }

uint64_t CFile::seek(int offset, int origin) {
    // The current class knows three origins and treats any other as its
    // fallback; 3 stands for all of them, so that no value outside the
    // enumeration's range is formed.
    const int known = origin >= 0 && origin <= 2 ? origin : 3;
    return m_internal->seek(offset, static_cast<Olvex::Sorvo::CFile::SeekPosition>(known));
}

uint64_t CFile::getPosition() { return m_internal->getPosition(); }

uint64_t CFile::getLength() { return m_internal->getLength(); }

char* CFile::gets(char* buffer, int size) {
    // Widened with its sign, a negative size would become an enormous room
    // for the line and let the read run past the caller's buffer.
    if (size < 0)
        return NULL;
    return m_internal->gets(buffer, static_cast<uint64_t>(size));
}

int CFile::puts(const char* text) { return m_internal->puts(text); }

bool CFile::isOpen() { return m_internal->isOpen(); }

unsigned char* CFile::load(const char* name) { return m_internal->load(name); }

void CFile::unload() { m_internal->unload(); }

bool CFile::rename(const char* oldPath, const char* newPath) { return Olvex::Sorvo::CFile::rename(oldPath, newPath); }

bool CFile::remove(const char* path) { return Olvex::Sorvo::CFile::remove(path); }

bool CFile::makeDirectory(const char* path) { return Olvex::Sorvo::CFile::makeDirectory(path); }

bool CFile::removeDirectory(const char* path) { return Olvex::Sorvo::CFile::removeDirectory(path); }

bool CFile::statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree) {
    return Olvex::Sorvo::CFile::statFS(path, freeToCaller, totalBytes, totalFree);
}

bool CFile::access(const char* path, int mode) { return Olvex::Sorvo::CFile::access(path, mode); }

bool CFile::stat(const char* path, Olvex::Sorvo::FileInfo& info) { return Olvex::Sorvo::CFile::stat(path, info); }

// ---- ::CFileFind -----------------------------------------------------------------------------

CFileFind::CFileFind() : m_internal(new Olvex::Sorvo::CFileFind) {}

CFileFind::~CFileFind() {
    delete m_internal;
    m_internal = NULL;
}

bool CFileFind::findFile(const char* pattern) { return m_internal->findFile(pattern); }

bool CFileFind::findNextFile() { return m_internal->findNextFile(); }

void CFileFind::close() { m_internal->close(); }

uint64_t CFileFind::getLength() { return m_internal->getLength(); }

std::string CFileFind::getFileName() { return m_internal->getFileName(); }

std::string CFileFind::getFilePath() { return m_internal->getFilePath(); }

bool CFileFind::isReadOnly() { return m_internal->isReadOnly(); }

bool CFileFind::isDirectory() { return m_internal->isDirectory(); }

bool CFileFind::isHidden() { return m_internal->isHidden(); }

bool CFileFind::isNormal() { return m_internal->isNormal(); }

// ---- CFSOperation ----------------------------------------------------------------------------

void* CFSOperation::fopen(const char* path, const char* mode) {
    return m_table.fopen != NULL ? m_table.fopen(path, mode) : NULL;
}

int CFSOperation::fclose(void* stream) { return m_table.fclose != NULL ? m_table.fclose(stream) : -1; }

size_t CFSOperation::fread(void* buffer, size_t size, size_t count, void* stream) {
    return m_table.fread != NULL ? m_table.fread(buffer, size, count, stream) : 0;
}

size_t CFSOperation::fwrite(const void* buffer, size_t size, size_t count, void* stream) {
    return m_table.fwrite != NULL ? m_table.fwrite(buffer, size, count, stream) : 0;
}

int CFSOperation::fflush(void* stream) { return m_table.fflush != NULL ? m_table.fflush(stream) : -1; }

int CFSOperation::fseek(void* stream, int32_t offset, int origin) {
    return m_table.fseek != NULL ? m_table.fseek(stream, offset, origin) : -1;
}

int32_t CFSOperation::ftell(void* stream) { return m_table.ftell != NULL ? m_table.ftell(stream) : -1; }

char* CFSOperation::fgets(char* buffer, int size, void* stream) {
    return m_table.fgets != NULL ? m_table.fgets(buffer, size, stream) : NULL;
}

int CFSOperation::fputs(const char* text, void* stream) {
    return m_table.fputs != NULL ? m_table.fputs(text, stream) : -1;
}

int CFSOperation::rename(const char* oldPath, const char* newPath) {
    return m_table.rename != NULL ? m_table.rename(oldPath, newPath) : -1;
}

int CFSOperation::remove(const char* path) { return m_table.remove != NULL ? m_table.remove(path) : -1; }

int CFSOperation::findfirst(const char* pattern, Olvex::Sorvo::FileInfo* info) {
    return m_table.findfirst != NULL ? m_table.findfirst(pattern, info) : -1;
}

int CFSOperation::findnext(int handle, Olvex::Sorvo::FileInfo* info) {
    return m_table.findnext != NULL ? m_table.findnext(handle, info) : -1;
}

int CFSOperation::findclose(int handle) { return m_table.findclose != NULL ? m_table.findclose(handle) : -1; }

int CFSOperation::mkdir(const char* path) { return m_table.mkdir != NULL ? m_table.mkdir(path) : -1; }

int CFSOperation::rmdir(const char* path) { return m_table.rmdir != NULL ? m_table.rmdir(path) : -1; }

int CFSOperation::statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes, uint64_t* totalFree) {
    return m_table.statfs != NULL ? m_table.statfs(path, freeToCaller, totalBytes, totalFree) : -1;
}

int CFSOperation::access(const char* path, int mode) {
    return m_table.access != NULL ? m_table.access(path, mode) : -1;
}

int CFSOperation::stat(const char* path, Olvex::Sorvo::FileInfo* info) {
    return m_table.stat != NULL ? m_table.stat(path, info) : -1;
}

int64_t CFSOperation::writev(int, const Olvex::Sorvo::io_vec*, int) { return 0; }

// ---- ::hookFileSystem ------------------------------------------------------------------------

void hookFileSystem(const char* name, const FSOperationTable* table) {
    if (name == NULL)
        return;
    // An empty name would mark its entry free while it holds an adapter, and
    // a name longer than an entry could never be removed again: neither is
    // registered, so neither needs removing.
    const size_t length = std::strlen(name);
    if (length == 0 || length > kNameLength)
        return;
    if (table != NULL) {
        for (int i = 1; i < kEntries; ++i) {
            if (fsNames[i][0] != '\0')
                continue;
            ZAROROVE_STANDARD_ASSERT_TEXT(fsOpts[i] == NULL, "fsOpts[i] == NULL", kSource, 107);
            CFSOperation* adapter = new (std::nothrow) CFSOperation(*table);
            if (adapter == NULL)
                return;
            std::memcpy(fsNames[i], name, length);
            fsNames[i][length] = '\0';
            fsOpts[i] = adapter;
            Olvex::Sorvo::hookFileSystem(name, adapter);
            return;
        }
        return;
    }
    for (int i = 1; i < kEntries; ++i) {
        if (std::strcmp(fsNames[i], name) != 0)
            continue;
        fsNames[i][0] = '\0';
        // Unhook first, so that no path reaches the adapter once it is gone.
        Olvex::Sorvo::hookFileSystem(name, NULL);
        delete fsOpts[i];
        fsOpts[i] = NULL;
        return;
    }
}

namespace LegacyFile {

const char* registeredName(int i) { return i >= 1 && i < kEntries ? fsNames[i] : ""; }

CFSOperation* registeredAdapter(int i) { return i >= 1 && i < kEntries ? fsOpts[i] : NULL; }

} // namespace LegacyFile

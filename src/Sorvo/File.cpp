#include "Zarorove/Sorvo/File.h"

#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace Olvex {
namespace Sorvo {

struct FileInternal {
    void* m_file = nullptr;            ///< the stream of the open file
    unsigned char* m_buffer = nullptr; ///< the buffer of load()
    uint32_t m_length = 0;             ///< cached length; 0: still to be measured
    uint32_t m_position = 0;           ///< cached position
    IFileSystem* m_opt = FileDefaultOpt::instance();
};

CFile::CFile() : m_internal(new FileInternal) {}

CFile::~CFile() {
    if (m_internal->m_file)
        close();
    if (m_internal->m_buffer)
        unload();
    delete m_internal;
}

bool CFile::open(const char* path, unsigned int flags) {
    if (m_internal->m_file)
        close();
    if (m_internal->m_buffer)
        unload();
    if (!path)
        return false;
    m_internal->m_opt = getFileSystem(path);
    ZAROROVE_ASSERT(m_internal->m_opt, kFileSource, 501);
    IFileSystem* fs = m_internal->m_opt;
    m_internal->m_file = fs->fopen(path, fileModeText(flags));
    if (!m_internal->m_file)
        return false;
    int32_t at = fs->ftell(m_internal->m_file);
    m_internal->m_position = at < 0 ? 0 : static_cast<uint32_t>(at);
    if ((flags & modeCreate) && !(flags & modeNoTruncate)) {
        m_internal->m_length = 0;
        return true;
    }
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    if (fs->stat(path, &info) == 0 && info.size <= UINT32_MAX)
        m_internal->m_length = static_cast<uint32_t>(info.size);
    else
        m_internal->m_length = 0; // unknown, or too long for 32 bits: measured on demand
    return true;
}

void CFile::close() {
    if (!m_internal->m_file)
        return;
    m_internal->m_opt->fclose(m_internal->m_file);
    m_internal->m_file = nullptr;
    m_internal->m_length = 0;
    delete[] m_internal->m_buffer;
    m_internal->m_buffer = nullptr;
    m_internal->m_position = 0;
    m_internal->m_opt = FileDefaultOpt::instance();
}

void CFile::unload() {
    close();
    delete[] m_internal->m_buffer;
    m_internal->m_buffer = nullptr;
}

unsigned char* CFile::load(const char* path) {
    ZAROROVE_ASSERT(!m_internal->m_buffer, kFileSource, 585);
    if (!open(path, modeRead | modeNoTruncate))
        return nullptr;
    if (m_internal->m_length == 0) {
        m_internal->m_length = static_cast<uint32_t>(seek(0, end));
        seek(0, begin);
    }
    if (m_internal->m_length == 0)
        return nullptr;
    m_internal->m_buffer = new (std::nothrow) unsigned char[m_internal->m_length];
    if (!m_internal->m_buffer)
        return nullptr;
    seek(0, begin);
    int n = read(m_internal->m_buffer, m_internal->m_length);
    if (static_cast<uint32_t>(n) == m_internal->m_length)
        return m_internal->m_buffer;
    // Short read. The diagnostic may disturb errno: the line shows the error
    // of the read.
    int readError = errno;
    runFileDiagnostic();
    errno = readError;
    logError("[%s:%d] this:%p tid:%d, CFile::load(): filename(%s), length(%d), ret(%d), %s\n", kFileSource, 609,
             static_cast<void*>(this), CThread::getCurrentThreadID(), path,
             static_cast<int>(m_internal->m_length), n, std::strerror(errno));
    unload();
    return nullptr;
}

int CFile::read(void* buffer, uint64_t size) {
    if (!m_internal->m_file)
        return -1;
    size_t n = m_internal->m_opt->fread(buffer, 1, static_cast<size_t>(size), m_internal->m_file);
    m_internal->m_position += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int CFile::write(void* buffer, uint64_t size) {
    if (!m_internal->m_file)
        return -1;
    size_t n = m_internal->m_opt->fwrite(buffer, 1, static_cast<size_t>(size), m_internal->m_file);
    m_internal->m_position = static_cast<uint32_t>(m_internal->m_opt->ftell(m_internal->m_file));
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return static_cast<int>(n);
}

void CFile::flush() {
    if (!m_internal->m_file)
        return;
    m_internal->m_opt->fflush(m_internal->m_file);
    m_internal->m_position = static_cast<uint32_t>(m_internal->m_opt->ftell(m_internal->m_file));
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
}

uint64_t CFile::seek(int offset, SeekPosition origin) {
    if (!m_internal->m_file)
        return 0;
    uint32_t target;
    int whence = origin;
    switch (origin) {
    case begin: target = static_cast<uint32_t>(offset); break;
    case current: target = m_internal->m_position + static_cast<uint32_t>(offset); break;
    case end: target = m_internal->m_length + static_cast<uint32_t>(offset); break;
    default:
        target = 0;
        whence = begin;
        break;
    }
    if (target == m_internal->m_position && origin != end)
        return target;
    if (m_internal->m_opt->fseek(m_internal->m_file, offset, whence) < 0)
        return 0;
    int32_t at = m_internal->m_opt->ftell(m_internal->m_file);
    m_internal->m_position = at < 0 ? 0 : static_cast<uint32_t>(at);
    return m_internal->m_position;
}

uint64_t CFile::getPosition() {
    if (!m_internal->m_file)
        return 0;
    return m_internal->m_position;
}

uint64_t CFile::getLength() {
    if (!m_internal->m_file)
        return 0;
    if (m_internal->m_length == 0) {
        uint64_t kept = getPosition();
        m_internal->m_length = static_cast<uint32_t>(seek(0, end));
        seek(static_cast<int>(kept), begin);
    }
    return m_internal->m_length;
}

char* CFile::gets(char* buffer, uint64_t size) {
    if (!m_internal->m_file)
        return nullptr;
    int n = size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    char* s = m_internal->m_opt->fgets(buffer, n, m_internal->m_file);
    if (!s)
        return nullptr;
    m_internal->m_position += static_cast<uint32_t>(std::strlen(s));
    return s;
}

int CFile::puts(const char* text) {
    if (!m_internal->m_file)
        return 0;
    if (!text)
        return -1;
    int r = m_internal->m_opt->fputs(text, m_internal->m_file);
    if (r != -1)
        m_internal->m_position += static_cast<uint32_t>(std::strlen(text));
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return r;
}

bool CFile::isOpen() { return m_internal->m_file != nullptr; }

int CFile::writev(const io_vec* vector, int count) {
    if (!m_internal->m_file)
        return -1;
    int64_t r = m_internal->m_opt->writev(streamDescriptorFor(m_internal->m_opt, m_internal->m_file), vector, count);
    if (r <= 0)
        return static_cast<int>(r);
    m_internal->m_position += static_cast<uint32_t>(r);
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return static_cast<int>(r);
}

bool CFile::rename(const char* oldPath, const char* newPath) { return FileStatics::rename(oldPath, newPath); }
bool CFile::remove(const char* path) { return FileStatics::remove(path); }
bool CFile::makeDirectory(const char* path) { return FileStatics::makeDirectory(path); }
bool CFile::removeDirectory(const char* path) { return FileStatics::removeDirectory(path); }
bool CFile::statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree) {
    return FileStatics::statFS(path, freeToCaller, totalBytes, totalFree);
}
bool CFile::access(const char* path, int mode) { return FileStatics::access(path, mode); }
bool CFile::stat(const char* path, FileInfo& info) { return FileStatics::stat(path, info); }

} // namespace Sorvo
} // namespace Olvex

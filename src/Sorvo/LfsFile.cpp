#include "Zarorove/Sorvo/LfsFile.h"

#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace Olvex {
namespace Sorvo {

struct LfsFileInternal {
    void* m_file = nullptr;
    unsigned char* m_buffer = nullptr;
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    IFileSystem* m_opt = FileDefaultOpt::instance();
    /// Objects sharing this record (copies); the last one frees it.
    std::atomic<long> m_shares{1};
};

namespace {

// The largest pass of a read or write.
constexpr uint64_t kLargestPass = SIZE_MAX;

void closeRecord(LfsFileInternal* record) {
    if (!record->m_file)
        return;
    record->m_opt->fclose(record->m_file);
    record->m_file = nullptr;
    record->m_length = 0;
    delete[] record->m_buffer;
    record->m_buffer = nullptr;
    record->m_position = 0;
    record->m_opt = FileDefaultOpt::instance();
}

// Drops one share of the record; the last share closes the file, frees a
// loaded buffer and the record.
void release(LfsFileInternal* record) {
    if (record->m_shares.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    closeRecord(record);
    delete[] record->m_buffer;
    delete record;
}

} // namespace

CLfsFile::CLfsFile() : m_internal(new LfsFileInternal) {}

CLfsFile::CLfsFile(const CLfsFile& other) : m_internal(other.m_internal) {
    m_internal->m_shares.fetch_add(1, std::memory_order_relaxed);
}

CLfsFile& CLfsFile::operator=(const CLfsFile& other) {
    if (m_internal != other.m_internal) {
        other.m_internal->m_shares.fetch_add(1, std::memory_order_relaxed);
        release(m_internal);
        m_internal = other.m_internal;
    }
    return *this;
}

CLfsFile::~CLfsFile() {
    // The last share closes the file and frees the buffer and the record.
    release(m_internal);
}

bool CLfsFile::open(const char* path, unsigned int flags) {
    if (m_internal->m_file)
        close();
    if (m_internal->m_buffer)
        unload();
    if (!path)
        return false;
    m_internal->m_opt = getFileSystem(path);
    ZAROROVE_ASSERT(m_internal->m_opt, kFileSource, 889);
    IFileSystem* fs = m_internal->m_opt;
    m_internal->m_file = fs->fopen(path, fileModeText(flags));
    if (!m_internal->m_file)
        return false;
    int64_t at = fs->ftell64(m_internal->m_file);
    m_internal->m_position = at < 0 ? 0 : static_cast<uint64_t>(at);
    if ((flags & modeCreate) && !(flags & modeNoTruncate)) {
        m_internal->m_length = 0;
        return true;
    }
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    m_internal->m_length = fs->stat(path, &info) == 0 ? info.size : 0;
    return true;
}

void CLfsFile::close() { closeRecord(m_internal); }

void CLfsFile::unload() {
    close();
    delete[] m_internal->m_buffer;
    m_internal->m_buffer = nullptr;
}

unsigned char* CLfsFile::load(const char* path) {
    ZAROROVE_ASSERT(!m_internal->m_buffer, kFileSource, 973);
    if (!open(path, modeRead | modeNoTruncate))
        return nullptr;
    if (m_internal->m_length == 0) {
        m_internal->m_length = static_cast<uint64_t>(seek(0, end));
        seek(0, begin);
    }
    if (m_internal->m_length == 0 || m_internal->m_length > static_cast<uint64_t>(INT64_MAX))
        return nullptr;
    m_internal->m_buffer = new (std::nothrow) unsigned char[m_internal->m_length];
    if (!m_internal->m_buffer)
        return nullptr;
    seek(0, begin);
    int64_t n = read(m_internal->m_buffer, static_cast<int64_t>(m_internal->m_length));
    if (static_cast<uint64_t>(n) == m_internal->m_length)
        return m_internal->m_buffer;
    // Short read. The diagnostic may disturb errno: the line shows the error
    // of the read.
    int readError = errno;
    runFileDiagnostic();
    errno = readError;
    logError("[%s:%d] this:%p tid:%d, CLfsFile::load(): filename(%s), length(%lld), ret(%lld), %s\n", kFileSource,
             997, static_cast<void*>(this), CThread::getCurrentThreadID(), path,
             static_cast<long long>(m_internal->m_length), static_cast<long long>(n), std::strerror(errno));
    unload();
    return nullptr;
}

int64_t CLfsFile::read(void* buffer, int64_t size) {
    if (!m_internal->m_file || size < 0)
        return -1;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    const uint64_t wanted = static_cast<uint64_t>(size);
    uint64_t done = 0;
    while (done < wanted) {
        uint64_t chunk = wanted - done < kLargestPass ? wanted - done : kLargestPass;
        size_t r = m_internal->m_opt->fread(bytes + done, 1, static_cast<size_t>(chunk), m_internal->m_file);
        if (r == 0 || r == static_cast<size_t>(-1)) {
            logError("[%s:%d] this:%p tid:%d, fread get error,return %d\n", kFileSource, 1033,
                     static_cast<void*>(this), CThread::getCurrentThreadID(), static_cast<int>(r));
            break;
        }
        done += r < chunk ? r : chunk; // a back end never moves more than asked
    }
    m_internal->m_position += done;
    return static_cast<int64_t>(done);
}

int64_t CLfsFile::write(void* buffer, int64_t size) {
    if (!m_internal->m_file || size < 0)
        return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    const uint64_t wanted = static_cast<uint64_t>(size);
    uint64_t done = 0;
    while (done < wanted) {
        uint64_t chunk = wanted - done < kLargestPass ? wanted - done : kLargestPass;
        size_t r = m_internal->m_opt->fwrite(bytes + done, 1, static_cast<size_t>(chunk), m_internal->m_file);
        if (r == 0 || r == static_cast<size_t>(-1)) {
            logError("[%s:%d] this:%p tid:%d, fwrite get error,return %d\n", kFileSource, 1061,
                     static_cast<void*>(this), CThread::getCurrentThreadID(), static_cast<int>(r));
            break;
        }
        done += r < chunk ? r : chunk;
    }
    m_internal->m_position = static_cast<uint64_t>(m_internal->m_opt->ftell64(m_internal->m_file));
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return static_cast<int64_t>(done);
}

void CLfsFile::flush() {
    if (!m_internal->m_file)
        return;
    m_internal->m_opt->fflush(m_internal->m_file);
    m_internal->m_position = static_cast<uint64_t>(m_internal->m_opt->ftell64(m_internal->m_file));
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
}

int64_t CLfsFile::seek(int64_t offset, SeekPosition origin) {
    if (!m_internal->m_file)
        return 0;
    uint64_t target;
    int whence = origin;
    switch (origin) {
    case begin: target = static_cast<uint64_t>(offset); break;
    case current: target = m_internal->m_position + static_cast<uint64_t>(offset); break;
    case end: target = m_internal->m_length + static_cast<uint64_t>(offset); break;
    default:
        target = 0;
        whence = begin;
        break;
    }
    if (target == m_internal->m_position && origin != end)
        return static_cast<int64_t>(target);
    if (m_internal->m_opt->fseek64(m_internal->m_file, offset, whence) < 0)
        return 0;
    int64_t at = m_internal->m_opt->ftell64(m_internal->m_file);
    m_internal->m_position = at < 0 ? 0 : static_cast<uint64_t>(at);
    return static_cast<int64_t>(m_internal->m_position);
}

int64_t CLfsFile::getPosition() {
    if (!m_internal->m_file)
        return 0;
    return static_cast<int64_t>(m_internal->m_position);
}

int64_t CLfsFile::getLength() {
    if (!m_internal->m_file)
        return 0;
    if (m_internal->m_length == 0) {
        int64_t kept = getPosition();
        m_internal->m_length = static_cast<uint64_t>(seek(0, end));
        seek(kept, begin);
    }
    return static_cast<int64_t>(m_internal->m_length);
}

char* CLfsFile::gets(char* buffer, int64_t size) {
    if (!m_internal->m_file)
        return nullptr;
    int n = size > INT_MAX ? INT_MAX : (size < 0 ? 0 : static_cast<int>(size));
    char* s = m_internal->m_opt->fgets(buffer, n, m_internal->m_file);
    if (!s)
        return nullptr;
    m_internal->m_position += std::strlen(s);
    return s;
}

int64_t CLfsFile::puts(const char* text) {
    if (!m_internal->m_file)
        return 0;
    if (!text)
        return -1;
    int r = m_internal->m_opt->fputs(text, m_internal->m_file);
    if (r != -1)
        m_internal->m_position += std::strlen(text);
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return static_cast<int64_t>(r);
}

bool CLfsFile::isOpen() { return m_internal->m_file != nullptr; }

int64_t CLfsFile::writev(const io_vec* vector, int count) {
    if (!m_internal->m_file)
        return -1;
    int64_t r = m_internal->m_opt->writev(streamDescriptorFor(m_internal->m_opt, m_internal->m_file), vector, count);
    if (r <= 0)
        return r;
    m_internal->m_position += static_cast<uint64_t>(r);
    if (m_internal->m_length < m_internal->m_position)
        m_internal->m_length = m_internal->m_position;
    return r;
}

bool CLfsFile::rename(const char* oldPath, const char* newPath) { return FileStatics::rename(oldPath, newPath); }
bool CLfsFile::remove(const char* path) { return FileStatics::remove(path); }
bool CLfsFile::makeDirectory(const char* path) { return FileStatics::makeDirectory(path); }
bool CLfsFile::removeDirectory(const char* path) { return FileStatics::removeDirectory(path); }
bool CLfsFile::statFS(const char* path, uint64_t& freeToCaller, uint64_t& totalBytes, uint64_t& totalFree) {
    return FileStatics::statFS(path, freeToCaller, totalBytes, totalFree);
}
bool CLfsFile::access(const char* path, int mode) { return FileStatics::access(path, mode); }
bool CLfsFile::stat(const char* path, FileInfo& info) { return FileStatics::stat(path, info); }

} // namespace Sorvo
} // namespace Olvex

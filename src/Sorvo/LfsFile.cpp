#include "Zarorove/Sorvo/LfsFile.h"

#include "Sorvo/FileCommon.h"
#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Platform/Thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Olvex {
namespace Sorvo {

/// CLfsFile keeps 64-bit sizes and positions; copies share one record.
struct LfsFileInternal : FileRecord<uint64_t> {
    /// Objects sharing this record (copies); the last one frees it.
    std::atomic<long> m_shares{1};
};

namespace {

// The largest pass of a read or write.
constexpr uint64_t kLargestPass = SIZE_MAX;

static_assert(CLfsFile::begin == FileCommon::kSeekBegin && CLfsFile::current == FileCommon::kSeekCurrent &&
                  CLfsFile::end == FileCommon::kSeekEnd,
              "CLfsFile's seek origins are the shared ones");
static_assert(CLfsFile::modeCreate == FileCommon::kModeCreate &&
                  CLfsFile::modeNoTruncate == FileCommon::kModeNoTruncate,
              "CLfsFile's open flags are the shared ones");

// Drops one share of the record; the last share closes the file, frees a
// loaded buffer and the record.
void release(LfsFileInternal* record) {
    if (record->m_shares.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    FileCommon::close(*record);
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
    // The last share closes the file and frees the buffer and the record;
    // closing is a cancellation point, which a destructor must not be.
    Platform::DeferCancellation deferred;
    release(m_internal);
}

bool CLfsFile::open(const char* path, unsigned int flags) {
    if (!FileCommon::prepareOpen(*this, *m_internal, path))
        return false;
    ZAROROVE_ASSERT(m_internal->m_opt, kFileSource, 889);
    return FileCommon::openStream(*m_internal, path, flags);
}

void CLfsFile::close() { FileCommon::close(*m_internal); }

void CLfsFile::unload() { FileCommon::unload(*this, *m_internal); }

unsigned char* CLfsFile::load(const char* path) {
    ZAROROVE_ASSERT(!m_internal->m_buffer, kFileSource, 973);
    if (!open(path, modeRead | modeNoTruncate))
        return nullptr;
    int64_t n = 0;
    switch (FileCommon::loadBuffer<int64_t>(*this, *m_internal, static_cast<uint64_t>(INT64_MAX), n)) {
    case FileCommon::LoadOutcome::nothing: return nullptr;
    case FileCommon::LoadOutcome::loaded: return m_internal->m_buffer;
    case FileCommon::LoadOutcome::shortRead: break;
    }
    FileCommon::runShortReadDiagnostic();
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
    FileCommon::takeWrittenPosition(*m_internal);
    return static_cast<int64_t>(done);
}

void CLfsFile::flush() { FileCommon::flush(*m_internal); }

int64_t CLfsFile::seek(int64_t offset, SeekPosition origin) {
    return static_cast<int64_t>(FileCommon::seek(*m_internal, offset, origin));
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
    return FileCommon::gets(*m_internal, buffer, n);
}

int64_t CLfsFile::puts(const char* text) { return static_cast<int64_t>(FileCommon::puts(*m_internal, text)); }

bool CLfsFile::isOpen() { return m_internal->m_file != nullptr; }

int64_t CLfsFile::writev(const io_vec* vector, int count) { return FileCommon::writev(*m_internal, vector, count); }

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

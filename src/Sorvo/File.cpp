/*
 * Reads, writes and seeks through a stream while caching its length and position as 32-bit values.
 * The stream work runs on one record that is handed to the FileCommon steps, which call the file
 * system picked for the path by open. Until open or load has opened a file, reading, writing and
 * seeking do no I/O and return -1, 0 or null. Transfers and seeks update the cached position, and
 * later calls compute from it. The path functions at the end use no object state and go straight
 * to FileStatics.
 */
#include "Zarorove/Sorvo/File.h"

#include "Sorvo/FileCommon.h"
#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Platform/Thread.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace Olvex {
namespace Sorvo {

/// CFile keeps 32-bit sizes and positions.
struct FileInternal : FileRecord<uint32_t> {};

// Callers' values reach the shared switch and flag tests unconverted, so a differing number would
// select another origin or mode.
static_assert(CFile::begin == FileCommon::kSeekBegin && CFile::current == FileCommon::kSeekCurrent &&
                  CFile::end == FileCommon::kSeekEnd,
              "CFile's seek origins are the shared ones");
static_assert(CFile::modeCreate == FileCommon::kModeCreate && CFile::modeNoTruncate == FileCommon::kModeNoTruncate,
              "CFile's open flags are the shared ones");

CFile::CFile() : m_internal(new FileInternal) {}

CFile::~CFile() {
    // Closing flushes what is buffered, a cancellation point: a cancellation
    // must not act in a destructor (the process would end).
    Platform::DeferCancellation deferred;
    // Inside a destructor these calls reach CFile's own versions, not an override in a derived
    // class.
    if (m_internal->m_file)
        close();
    if (m_internal->m_buffer)
        unload();
    delete m_internal;
}

bool CFile::open(const char* path, unsigned int flags) {
    // This must come first: it closes any file still held, even when the path is null, and sets
    // the file system that openStream uses.
    if (!FileCommon::prepareOpen(*this, *m_internal, path))
        return false;
    ZAROROVE_ASSERT(m_internal->m_opt, kFileSource, 501);
    // A file longer than the 32-bit positions reach is refused.
    return FileCommon::openStream(*m_internal, path, flags);
}

void CFile::close() { FileCommon::close(*m_internal); }

void CFile::unload() { FileCommon::unload(*this, *m_internal); }

unsigned char* CFile::load(const char* path) {
    ZAROROVE_ASSERT(!m_internal->m_buffer, kFileSource, 585);
    if (!open(path, modeRead | modeNoTruncate))
        return nullptr;
    int n = 0;
    // The limit is INT32_MAX because read() returns its count as an int. The buffer stays owned by
    // the object: close, unload, another open or the destructor frees it, so the caller must not.
    switch (FileCommon::loadBuffer<uint64_t>(*this, *m_internal, uint32_t(INT32_MAX), n)) {
    case FileCommon::LoadOutcome::nothing: return nullptr;
    case FileCommon::LoadOutcome::loaded: return m_internal->m_buffer;
    case FileCommon::LoadOutcome::shortRead: break;
    }
    FileCommon::runShortReadDiagnostic();
    logError("[%s:%d] this:%p tid:%d, CFile::load(): filename(%s), length(%d), ret(%d), %s\n", kFileSource, 609,
             static_cast<void*>(this), CThread::getCurrentThreadID(), path,
             static_cast<int>(m_internal->m_length), n, std::strerror(errno));
    // Unloading comes after the log line because closing resets the length printed there and may
    // change errno.
    unload();
    return nullptr;
}

int CFile::read(void* buffer, uint64_t size) {
    if (!m_internal->m_file)
        return -1;
    // A known length lies within the 32-bit positions (open refuses longer
    // files), so a read ends there; a read of a file whose length is not
    // known stops at the last position that the stream can tell.
    if (m_internal->m_length == 0) {
        // The comparison keeps the unsigned subtraction from wrapping. At position 2147483600 the
        // room is 2147483647 - 2147483600 = 47, so a request for 100 bytes becomes 47.
        const uint64_t room = FileCommon::kLastPosition<uint32_t> > m_internal->m_position
                                  ? FileCommon::kLastPosition<uint32_t> - m_internal->m_position
                                  : 0;
        if (size > room)
            size = room;
    }
    size_t n = m_internal->m_opt->fread(buffer, 1, static_cast<size_t>(size), m_internal->m_file);
    m_internal->m_position += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int CFile::write(void* buffer, uint64_t size) {
    if (!m_internal->m_file)
        return -1;
    // The write stops at the last position that the 32-bit file system
    // calls can tell, as a write stops at a file-size limit.
    const uint64_t room = FileCommon::roomToWrite(*m_internal);
    // At position 2147483640, not appending, the room is 7: a 100-byte write passes 7 bytes on and
    // returns at most 7, with errno EFBIG.
    const bool cut = size > room;
    if (cut)
        size = room;
    size_t n = m_internal->m_opt->fwrite(buffer, 1, static_cast<size_t>(size), m_internal->m_file);
    // Asking the stream, rather than adding n, also gives the right position in append mode, where
    // data lands at the end.
    FileCommon::takeWrittenPosition(*m_internal);
    // Set last, since the write and the position query may change errno themselves.
    if (cut)
        errno = EFBIG;
    return static_cast<int>(n);
}

void CFile::flush() { FileCommon::flush(*m_internal); }

// A result of 0 is ambiguous: it is either the start of the file or a failed move.
uint64_t CFile::seek(int offset, SeekPosition origin) { return FileCommon::seek(*m_internal, offset, origin); }

uint64_t CFile::getPosition() {
    if (!m_internal->m_file)
        return 0;
    return m_internal->m_position;
}

uint64_t CFile::getLength() {
    if (!m_internal->m_file)
        return 0;
    // Zero means not yet measured, so an empty file is measured on each call. From position 10 in
    // a 500-byte file, the first seek returns 500 and the second goes back to 10.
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
    // The stream call takes an int; a size of 3000000000 is capped at INT_MAX instead of turning
    // negative in the cast.
    int n = size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    return FileCommon::gets(*m_internal, buffer, n);
}

int CFile::puts(const char* text) { return FileCommon::puts(*m_internal, text); }

bool CFile::isOpen() { return m_internal->m_file != nullptr; }

int CFile::writev(const io_vec* vector, int count) {
    return static_cast<int>(FileCommon::writev(*m_internal, vector, count));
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

// The state and the stream steps that CFile and CLfsFile share. The two
// classes differ in the width of their sizes and positions (32 bits for
// CFile, 64 bits for CLfsFile); the steps here are written once for both
// widths and take the width from the record. Internal.
#ifndef ZAROROVE_SRC_SORVO_FILECOMMON_H
#define ZAROROVE_SRC_SORVO_FILECOMMON_H

#include "Sorvo/FileSystemInternal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace Olvex {
namespace Sorvo {

/// The state of an open file: the stream, the loaded buffer, the cached
/// length and position (in `Width` bits) and the file system of the path.
template <typename Width>
struct FileRecord {
    static_assert(std::is_same<Width, uint32_t>::value || std::is_same<Width, uint64_t>::value,
                  "a file record keeps 32-bit or 64-bit sizes");
    void* m_file = nullptr;            ///< the stream of the open file
    unsigned char* m_buffer = nullptr; ///< the buffer of load()
    Width m_length = 0;                ///< cached length; 0: still to be measured
    Width m_position = 0;              ///< cached position
    IFileSystem* m_opt = FileDefaultOpt::instance();
    bool m_append = false;             ///< opened for appending: every write goes to the end
};

namespace FileCommon {

/// The seek origins and open flags of both file classes (each class pins
/// its own values to these).
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;
constexpr unsigned int kModeCreate = 0x1000;
constexpr unsigned int kModeNoTruncate = 0x2000;

/// Whether the record keeps 32-bit sizes and positions (CFile).
template <typename Width>
constexpr bool kNarrow = std::is_same<Width, uint32_t>::value;

/// The last position that a record of the width addresses. A 32-bit record
/// moves and asks its stream through the file system's fseek and ftell,
/// which take and give signed 32-bit positions: it never goes past
/// 2^31 - 1, so that every position it caches is one the stream can tell.
template <typename Width>
constexpr uint64_t kLastPosition =
    kNarrow<Width> ? uint64_t(std::numeric_limits<int32_t>::max()) : uint64_t(std::numeric_limits<int64_t>::max());

/// How many bytes a write may add from where it lands (the cached position,
/// or the end of the file in append mode) before the write would pass the
/// last addressable position.
template <typename Width>
uint64_t roomToWrite(const FileRecord<Width>& record) {
    uint64_t start = record.m_position;
    if (record.m_append && record.m_length > record.m_position)
        start = record.m_length;
    return start >= kLastPosition<Width> ? 0 : kLastPosition<Width> - start;
}

/// The stream position at the record's width: ftell for 32-bit records,
/// ftell64 for 64-bit ones. Negative on failure.
template <typename Width>
typename std::make_signed<Width>::type tell(const FileRecord<Width>& record) {
    if constexpr (kNarrow<Width>)
        return record.m_opt->ftell(record.m_file);
    else
        return record.m_opt->ftell64(record.m_file);
}

/// Moves the stream at the record's width: fseek or fseek64.
template <typename Width, typename Offset>
int rawSeek(const FileRecord<Width>& record, Offset offset, int whence) {
    if constexpr (kNarrow<Width>)
        return record.m_opt->fseek(record.m_file, offset, whence);
    else
        return record.m_opt->fseek64(record.m_file, offset, whence);
}

/// Moves the stream back to the cached position (from the start, in steps
/// that the width's seek can take). False when the file system refuses.
template <typename Width>
bool returnToPosition(const FileRecord<Width>& record) {
    typedef typename std::make_signed<Width>::type Offset;
    uint64_t left = record.m_position;
    int whence = kSeekBegin;
    do {
        const uint64_t step = left < kLastPosition<Width> ? left : kLastPosition<Width>;
        if (rawSeek(record, static_cast<Offset>(step), whence) < 0)
            return false;
        left -= step;
        whence = kSeekCurrent;
    } while (left != 0);
    return true;
}

/// Raises the cached length to the position when the position passed it.
template <typename Width>
void growLength(FileRecord<Width>& record) {
    if (record.m_length < record.m_position)
        record.m_length = record.m_position;
}

/// Takes the position from the stream (a failed tell reads as 0).
template <typename Width>
void takePosition(FileRecord<Width>& record) {
    auto at = tell(record);
    record.m_position = at < 0 ? 0 : static_cast<Width>(at);
}

/// Closes the stream of an open record and frees its buffer; the record
/// falls back to the default file system. Nothing happens when it is closed.
template <typename Width>
void close(FileRecord<Width>& record) {
    if (!record.m_file)
        return;
    record.m_opt->fclose(record.m_file);
    record.m_file = nullptr;
    record.m_length = 0;
    delete[] record.m_buffer;
    record.m_buffer = nullptr;
    record.m_position = 0;
    record.m_opt = FileDefaultOpt::instance();
    record.m_append = false;
}

/// The start of open(): ends what the object holds (through its own,
/// overridable close and unload) and picks the file system of `path`.
/// False for a null path.
template <typename File, typename Width>
bool prepareOpen(File& file, FileRecord<Width>& record, const char* path) {
    if (record.m_file)
        file.close();
    if (record.m_buffer)
        file.unload();
    if (!path)
        return false;
    record.m_opt = getFileSystem(path);
    return true;
}

/// unload(): closes the file through the object's own close and frees a
/// loaded buffer.
template <typename File, typename Width>
void unload(File& file, FileRecord<Width>& record) {
    file.close();
    delete[] record.m_buffer;
    record.m_buffer = nullptr;
}

/// Opens the stream of `path` with the record's file system (already chosen)
/// and caches position and length: 0 for a truncating create, else the
/// size the file system reports (0, measured on demand, when it is
/// unknown). A 32-bit record refuses a file whose size passes its last
/// position: the stream is closed again and errno is EOVERFLOW.
template <typename Width>
bool openStream(FileRecord<Width>& record, const char* path, unsigned int flags) {
    IFileSystem* fs = record.m_opt;
    const char* mode = fileModeText(flags);
    record.m_file = fs->fopen(path, mode);
    if (!record.m_file)
        return false;
    record.m_append = std::strchr(mode, 'a') != nullptr;
    takePosition(record);
    if ((flags & kModeCreate) && !(flags & kModeNoTruncate)) {
        record.m_length = 0;
        return true;
    }
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    if (fs->stat(path, &info) != 0) {
        record.m_length = 0;
        return true;
    }
    if constexpr (kNarrow<Width>) {
        if (info.size > kLastPosition<Width>) {
            fs->fclose(record.m_file);
            record.m_file = nullptr;
            record.m_position = 0;
            record.m_append = false;
            errno = EOVERFLOW;
            return false;
        }
    }
    record.m_length = static_cast<Width>(info.size);
    return true;
}

/// After a write or flush: the position comes from the stream and the
/// length grows to it.
template <typename Width>
void takeWrittenPosition(FileRecord<Width>& record) {
    record.m_position = static_cast<Width>(tell(record));
    growLength(record);
}

/// Flushes the stream and takes the position and length from it.
template <typename Width>
void flush(FileRecord<Width>& record) {
    if (!record.m_file)
        return;
    record.m_opt->fflush(record.m_file);
    takeWrittenPosition(record);
}

/// Moves by `offset` from `origin` (begin, current or end; another value
/// counts as begin, with a target of 0). A move to the cached position (not
/// from the end) does not touch the stream. Returns the new position, 0 when
/// the move fails or the record is closed. A move after which the stream
/// cannot tell its position (for a 32-bit record: past its last position)
/// is undone and fails, so that the cached position stays the stream's.
template <typename Width, typename Offset>
Width seek(FileRecord<Width>& record, Offset offset, int origin) {
    if (!record.m_file)
        return 0;
    Width target;
    int whence = origin;
    switch (origin) {
    case kSeekBegin: target = static_cast<Width>(offset); break;
    case kSeekCurrent: target = record.m_position + static_cast<Width>(offset); break;
    case kSeekEnd: target = record.m_length + static_cast<Width>(offset); break;
    default:
        target = 0;
        whence = kSeekBegin;
        break;
    }
    if (target == record.m_position && origin != kSeekEnd)
        return target;
    if (rawSeek(record, offset, whence) < 0)
        return 0;
    auto at = tell(record);
    if (at < 0) {
        returnToPosition(record);
        return 0;
    }
    record.m_position = static_cast<Width>(at);
    return record.m_position;
}

/// Writes a text; returns the file system's result, 0 when the record is
/// closed, -1 for a null text and, with errno EFBIG and nothing written,
/// for a text that would pass the record's last position.
template <typename Width>
int puts(FileRecord<Width>& record, const char* text) {
    if (!record.m_file)
        return 0;
    if (!text)
        return -1;
    if (std::strlen(text) > roomToWrite(record)) {
        errno = EFBIG;
        return -1;
    }
    int r = record.m_opt->fputs(text, record.m_file);
    if (r != -1)
        record.m_position += static_cast<Width>(std::strlen(text));
    growLength(record);
    return r;
}

/// Reads a line; the position moves by its length.
template <typename Width>
char* gets(FileRecord<Width>& record, char* buffer, int size) {
    if (!record.m_file)
        return nullptr;
    char* s = record.m_opt->fgets(buffer, size, record.m_file);
    if (!s)
        return nullptr;
    record.m_position += static_cast<Width>(std::strlen(s));
    return s;
}

/// Gathers the buffers to the file's descriptor; returns the bytes written,
/// 0 or negative when nothing was written, -1 when the record is closed.
template <typename Width>
int64_t writev(FileRecord<Width>& record, const io_vec* vector, int count) {
    if (!record.m_file)
        return -1;
    int64_t r = record.m_opt->writev(streamDescriptorFor(record.m_opt, record.m_file), vector, count);
    if (r <= 0)
        return r;
    record.m_position += static_cast<Width>(r);
    growLength(record);
    return r;
}

/// The outcome of loadBuffer().
enum class LoadOutcome {
    nothing,  ///< empty, too long, or no memory: nothing to report
    loaded,   ///< the whole file is in the record's buffer
    shortRead ///< the read stopped short: the caller reports it and unloads
};

/// The load path after the file is open: measures the length when it is
/// unknown, refuses an empty file or one longer than `largest`, allocates
/// the buffer and reads the whole file into it through the object's own
/// (overridable) seek and read; `count` receives the bytes read. ReadSize
/// is the size type of the class's read().
template <typename ReadSize, typename File, typename Width, typename Count>
LoadOutcome loadBuffer(File& file, FileRecord<Width>& record, Width largest, Count& count) {
    if (record.m_length == 0) {
        record.m_length = static_cast<Width>(file.seek(0, File::end));
        file.seek(0, File::begin);
    }
    if (record.m_length == 0 || record.m_length > largest)
        return LoadOutcome::nothing;
    record.m_buffer = new (std::nothrow) unsigned char[record.m_length];
    if (!record.m_buffer)
        return LoadOutcome::nothing;
    file.seek(0, File::begin);
    count = file.read(record.m_buffer, static_cast<ReadSize>(record.m_length));
    return static_cast<Width>(count) == record.m_length ? LoadOutcome::loaded : LoadOutcome::shortRead;
}

/// Runs the short-read diagnostic of load(); errno is kept as the read left
/// it, so that the message that follows shows the error of the read.
inline void runShortReadDiagnostic() {
    int readError = errno;
    runFileDiagnostic();
    errno = readError;
}

} // namespace FileCommon
} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_FILECOMMON_H

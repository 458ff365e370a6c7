// Helpers shared by the packet-memory tests: log capture through the log
// printer, and a counting memory operator.
#ifndef ZAROROVE_TESTS_MEMORY_MEMORYTESTSUPPORT_H
#define ZAROROVE_TESTS_MEMORY_MEMORYTESTSUPPORT_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Zarorove/Memory/PacketManager.h"
#include "Zarorove/Sorvo/Log.h"

namespace MemoryTest {

inline std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

inline std::string& logText()
{
    static std::string text;
    return text;
}

inline void capturePrinter(const char* text)
{
    std::lock_guard<std::mutex> guard(logMutex());
    logText() += text;
}

/// Sends every log line, without time and colour, into logText() at level 6.
class LogCapture {
public:
    LogCapture()
    {
        Olvex::Sorvo::PrintOptions options;
        std::memset(&options, 0, sizeof options);
        options.hideTime = 1;
        options.noColor = 1;
        Olvex::Sorvo::setPrintOptions(options);
        Olvex::Sorvo::setPrintLogLevel(6);
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&capturePrinter));
        clear();
    }
    ~LogCapture()
    {
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
        Olvex::Sorvo::setPrintLogLevel(3);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> guard(logMutex());
        logText().clear();
    }
    static std::string text()
    {
        std::lock_guard<std::mutex> guard(logMutex());
        return logText();
    }
    static bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }
};

/// printf into a std::string, for expected log lines.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

/// A memory operator that counts its calls and the bytes asked for.
struct CountingOperator {
    static std::atomic<long>& mallocs() { static std::atomic<long> n(0); return n; }
    static std::atomic<long>& frees() { static std::atomic<long> n(0); return n; }
    static std::atomic<long>& copies() { static std::atomic<long> n(0); return n; }
    static std::atomic<size_t>& lastSize() { static std::atomic<size_t> n(0); return n; }
    static std::atomic<bool>& refuse() { static std::atomic<bool> b(false); return b; }

    static void* doMalloc(size_t n)
    {
        if (refuse())
            return NULL;
        ++mallocs();
        lastSize() = n;
        return std::malloc(n);
    }
    static void doFree(void* p)
    {
        ++frees();
        std::free(p);
    }
    static void* doMemcpy(void* d, const void* s, size_t n)
    {
        ++copies();
        return n ? std::memcpy(d, s, n) : d;
    }
    static Olvex::Memory::CPacketManager::MemoryOperator make()
    {
        Olvex::Memory::CPacketManager::MemoryOperator op;
        op.malloc = Olvex::Sorvo::TFunction1<void*, size_t>(&doMalloc);
        op.free = Olvex::Sorvo::TFunction1<void, void*>(&doFree);
        op.memcpy = Olvex::Sorvo::TFunction3<void*, void*, const void*, size_t>(&doMemcpy);
        return op;
    }
};

/// Checks inside a child process (death-test style): failures go to
/// standard error, and the exit code says whether all held.
struct ChildChecks {
    int failures = 0;
    void check(bool ok, const char* what, int line)
    {
        if (!ok) {
            std::fprintf(stderr, "CHECK FAILED at line %d: %s\n", line, what);
            ++failures;
        }
    }
    [[noreturn]] void finish() { std::exit(failures == 0 ? 0 : 1); }
};
#define CHILD_CHECK(c, cond) (c).check((cond), #cond, __LINE__)

/// Reads the record pointer out of a handle (a vtable pointer, then the
/// record): for layout checks only.
template <class Packet>
const void* recordOf(const Packet& packet)
{
    static_assert(sizeof(Packet) == 2 * sizeof(void*), "CPacket is a vtable pointer and a record pointer");
    const void* record;
    std::memcpy(&record, reinterpret_cast<const char*>(&packet) + sizeof(void*), sizeof record);
    return record;
}

/// Records the calls of a packet release function.
struct ReleaseRecorder {
    struct Call {
        void* first;
        size_t second;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    void onRelease(void* first, size_t second)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(Call{first, second});
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls.size();
    }
    Olvex::Sorvo::TFunction2<void, void*, size_t> delegate()
    {
        return Olvex::Sorvo::TFunction2<void, void*, size_t>(&ReleaseRecorder::onRelease, this);
    }
};

} // namespace MemoryTest

#endif

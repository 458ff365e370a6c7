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
#include "common/Format.h"
#include "common/LogCapture.h"

namespace MemoryTest {

/// Sends every log line, without time and colour, into the capture at level 6.
using LogCapture = TestCommon::LogCapture;

/// printf into a std::string, for expected log lines.
using TestCommon::format;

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
    /// Configures the packet manager with `policy` over this operator (once
    /// per process, before the first packet); true, for a namespace-scope
    /// initialiser.
    static bool configure(Olvex::Memory::CPacketManager::Policy policy)
    {
        Olvex::Memory::CPacketManager::MemoryOperator op = make();
        Olvex::Memory::CPacketManager::config(policy, &op, NULL);
        return true;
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

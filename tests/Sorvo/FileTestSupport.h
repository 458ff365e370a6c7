// Helpers of the file tests: a temporary directory removed at the end, log
// capture, and a file system that forwards to the default one under a prefix
// while counting calls and injecting failures.
#ifndef ZAROROVE_TESTS_SORVO_FILETESTSUPPORT_H
#define ZAROROVE_TESTS_SORVO_FILETESTSUPPORT_H

#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/FileSystem.h"
#include "Zarorove/Sorvo/Log.h"
#include "common/Format.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileTest {

/// A directory of its own under $TMPDIR (or /tmp), removed with everything
/// in it at the end.
class TempDir : public TestCommon::TempDir {
public:
    TempDir() : TestCommon::TempDir("zarorove-files") {}
};

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

using TestCommon::format;

/// Captures every log text, without time stamps or colour.
using LogCapture = TestCommon::LogCapture;

/// Replaces the short-read diagnostic for the life of the object: it counts
/// its runs and sets errno to `clobber` (as a child process might).
class DiagnosticProbe {
public:
    explicit DiagnosticProbe(int clobber = ECHILD) {
        s_runs = 0;
        s_clobber = clobber;
        m_previous = Olvex::Sorvo::setFileDiagnostic(&run);
    }
    ~DiagnosticProbe() { Olvex::Sorvo::setFileDiagnostic(m_previous); }
    static int runs() { return s_runs; }

private:
    static void run() {
        ++s_runs;
        errno = s_clobber;
    }
    static inline int s_runs = 0;
    static inline int s_clobber = 0;
    Olvex::Sorvo::FileDiagnostic m_previous;
};

/// Forwards every operation to the default file system with `prefix` taken
/// off the path, counting calls, recording modes and injecting failures.
/// Hooked on its prefix for the life of the object.
class ForwardingFs : public Olvex::Sorvo::IFileSystem {
public:
    explicit ForwardingFs(std::string prefix, bool hook = true) : m_prefix(std::move(prefix)), m_hooked(hook) {
        if (m_hooked)
            Olvex::Sorvo::hookFileSystem(m_prefix.c_str(), this);
    }
    ~ForwardingFs() override {
        if (m_hooked)
            Olvex::Sorvo::hookFileSystem(m_prefix.c_str(), nullptr);
    }

    // Counters and records.
    std::map<std::string, int> calls;
    std::vector<std::string> modes;
    std::vector<std::string> paths;
    int writevDescriptor = INT_MIN;

    // Knobs.
    bool failStat = false;        ///< stat answers -1
    bool failOpen = false;        ///< fopen answers NULL
    size_t readCap = SIZE_MAX;    ///< fread moves at most this much per call
    int readErrno = 0;            ///< errno set by an fread that moves less than asked
    bool failPuts = false;        ///< fputs answers -1
    bool no64 = false;            ///< keep the failing 64-bit defaults
    int result = 0;               ///< answer of rename, remove, mkdir, rmdir, access, statfs when forced
    bool forceResult = false;
    int64_t writevResult = 0;     ///< answer of writev
    uint64_t statSize = UINT64_MAX; ///< a size that stat reports instead of the real one

    int count(const std::string& op) const {
        auto it = calls.find(op);
        return it == calls.end() ? 0 : it->second;
    }

    void* fopen(const char* path, const char* mode) override {
        note("fopen", path);
        modes.push_back(mode);
        if (failOpen)
            return nullptr;
        return real()->fopen(strip(path), mode);
    }
    int fclose(void* stream) override {
        ++calls["fclose"];
        return real()->fclose(stream);
    }
    size_t fread(void* buffer, size_t size, size_t n, void* stream) override {
        ++calls["fread"];
        size_t want = n;
        if (want > readCap) {
            want = readCap;
        }
        size_t got = real()->fread(buffer, size, want, stream);
        if (got < n && readErrno)
            errno = readErrno;
        return got;
    }
    size_t fwrite(const void* buffer, size_t size, size_t n, void* stream) override {
        ++calls["fwrite"];
        return real()->fwrite(buffer, size, n, stream);
    }
    int fflush(void* stream) override {
        ++calls["fflush"];
        return real()->fflush(stream);
    }
    int fseek(void* stream, int32_t offset, int origin) override {
        ++calls["fseek"];
        return real()->fseek(stream, offset, origin);
    }
    int32_t ftell(void* stream) override {
        ++calls["ftell"];
        return real()->ftell(stream);
    }
    char* fgets(char* buffer, int size, void* stream) override {
        ++calls["fgets"];
        return real()->fgets(buffer, size, stream);
    }
    int fputs(const char* text, void* stream) override {
        ++calls["fputs"];
        if (failPuts)
            return -1;
        return real()->fputs(text, stream);
    }
    int rename(const char* oldPath, const char* newPath) override {
        note("rename", oldPath);
        if (forceResult)
            return result;
        return real()->rename(strip(oldPath), strip(newPath));
    }
    int remove(const char* path) override {
        note("remove", path);
        return forceResult ? result : real()->remove(strip(path));
    }
    int findfirst(const char* pattern, Olvex::Sorvo::FileInfo* info) override {
        note("findfirst", pattern);
        hints.push_back(info->name);
        return real()->findfirst(strip(pattern), info);
    }
    int findnext(int handle, Olvex::Sorvo::FileInfo* info) override {
        ++calls["findnext"];
        hints.push_back(info->name);
        return real()->findnext(handle, info);
    }
    int findclose(int handle) override {
        ++calls["findclose"];
        return real()->findclose(handle);
    }
    int mkdir(const char* path) override {
        note("mkdir", path);
        return forceResult ? result : real()->mkdir(strip(path));
    }
    int rmdir(const char* path) override {
        note("rmdir", path);
        return forceResult ? result : real()->rmdir(strip(path));
    }
    int statfs(const char* path, uint64_t* a, uint64_t* b, uint64_t* c) override {
        note("statfs", path);
        return forceResult ? result : real()->statfs(strip(path), a, b, c);
    }
    int access(const char* path, int mode) override {
        note("access", path);
        return forceResult ? result : real()->access(strip(path), mode);
    }
    int stat(const char* path, Olvex::Sorvo::FileInfo* info) override {
        note("stat", path);
        if (failStat)
            return -1;
        int r = real()->stat(strip(path), info);
        if (r == 0 && statSize != UINT64_MAX)
            info->size = statSize;
        return r;
    }
    int64_t writev(int descriptor, const Olvex::Sorvo::io_vec*, int) override {
        ++calls["writev"];
        writevDescriptor = descriptor;
        return writevResult;
    }
    int fseek64(void* stream, int64_t offset, int origin) override {
        ++calls["fseek64"];
        if (no64)
            return IFileSystem::fseek64(stream, offset, origin);
        return real()->fseek64(stream, offset, origin);
    }
    int64_t ftell64(void* stream) override {
        ++calls["ftell64"];
        if (no64)
            return IFileSystem::ftell64(stream);
        return real()->ftell64(stream);
    }

    std::vector<std::string> hints;

private:
    static Olvex::Sorvo::IFileSystem* real() { return Olvex::Sorvo::FileDefaultOpt::instance(); }
    const char* strip(const char* path) const {
        return std::strncmp(path, m_prefix.c_str(), m_prefix.size()) == 0 ? path + m_prefix.size() : path;
    }
    void note(const char* op, const char* path) {
        ++calls[op];
        paths.push_back(path ? path : "(null)");
    }

    std::string m_prefix;
    bool m_hooked;
};

} // namespace FileTest

#endif // ZAROROVE_TESTS_SORVO_FILETESTSUPPORT_H

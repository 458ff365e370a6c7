// CFile against plain stdio: writing and reading 4 MiB in 4 KiB blocks, and
// small 64-byte records.
#include "Zarorove/Sorvo/File.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Olvex::Sorvo::CFile;

namespace {

// 4194304 bytes, which is 65536 records of 64 bytes or 1024 blocks of 4096. A block size must
// divide this evenly, or the write loops overshoot and the reported throughput no longer matches
// the bytes written.
constexpr size_t kTotal = 4u << 20;

// One temporary directory for the whole run, removed at exit.
struct BenchDir {
    std::string path;
    BenchDir() {
        // An empty TMPDIR counts as unset.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zarorove-filebench-XXXXXX";
        // mkdtemp replaces the trailing X characters in place, so it needs a writable,
        // null-terminated copy of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (char* made = mkdtemp(buffer.data()))
            path = made;
    }
    // rmdir removes only an empty directory, so both files go first. Their names must match the
    // ones the write and read cases use.
    ~BenchDir() {
        ::unlink((path + "/zarorove").c_str());
        ::unlink((path + "/stdio").c_str());
        ::rmdir(path.c_str());
    }
} g_dir;

// setvbuf does not copy the buffer, so it has to outlive the stream. One buffer serves both stdio
// cases, since each closes its file before another is opened.
char g_stdioBuffer[16384];

void writeZarorove(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    std::vector<char> data(block, 'z');
    const std::string path = g_dir.path + "/zarorove";
    for (auto _ : state) {
        CFile file;
        // Opening and closing are inside the timed loop, so each pass pays for a complete file and
        // not just for the writes.
        file.open(path.c_str(), CFile::modeWrite);
        for (size_t done = 0; done < kTotal; done += block)
            file.write(data.data(), block);
        file.close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void writeStdio(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    std::vector<char> data(block, 's');
    const std::string path = g_dir.path + "/stdio";
    for (auto _ : state) {
        // Mode wb truncates, so the file does not grow from pass to pass.
        FILE* file = std::fopen(path.c_str(), "wb");
        // Must come after fopen and before any other operation on the stream. The 16384 bytes hold
        // 256 small records or 4 large blocks.
        std::setvbuf(file, g_stdioBuffer, _IOFBF, sizeof g_stdioBuffer); // as large as CFile's
        for (size_t done = 0; done < kTotal; done += block)
            std::fwrite(data.data(), 1, block, file);
        // Writes out what is still buffered, so that cost is counted too.
        std::fclose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void readZarorove(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    std::vector<char> data(block);
    const std::string path = g_dir.path + "/zarorove";
    for (auto _ : state) {
        CFile file;
        file.open(path.c_str(), CFile::modeRead);
        while (file.read(data.data(), block) > 0)
            benchmark::DoNotOptimize(data.data());
        file.close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void readStdio(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    std::vector<char> data(block);
    const std::string path = g_dir.path + "/stdio";
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "rb");
        std::setvbuf(file, g_stdioBuffer, _IOFBF, sizeof g_stdioBuffer); // as large as CFile's
        // At 4096 bytes this makes 1024 full reads and one more that returns 0 at the end of the
        // file and stops the loop.
        while (std::fread(data.data(), 1, block, file) > 0)
            benchmark::DoNotOptimize(data.data());
        std::fclose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

} // namespace

// Writes first: the reads use the files they leave.
BENCHMARK(writeZarorove)->Name("write_4MiB.zarorove")->Arg(64)->Arg(4096)->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeStdio)->Name("write_4MiB.stdio")->Arg(64)->Arg(4096)->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(readZarorove)->Name("read_4MiB.zarorove")->Arg(64)->Arg(4096)->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(readStdio)->Name("read_4MiB.stdio")->Arg(64)->Arg(4096)->MinTime(0.05)->Unit(benchmark::kMicrosecond);

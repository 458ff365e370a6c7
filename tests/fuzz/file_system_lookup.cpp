// Path-prefix file-system lookup with hostile names: sequences of hooks,
// unhooks and lookups with arbitrary prefixes and paths (long ones, "..",
// separators, bytes from 0x80 up, control characters) against a model of the
// documented 31-entry table; a path that a hooked prefix begins also runs a
// file operation, which must reach that file system with the path unchanged
// and no other. Nothing reaches the real file system: the default one is
// only compared, never called.
#include "Zarorove/Sorvo/File.h"
#include "Zarorove/Sorvo/FileSystem.h"
#include "Zarorove/Sorvo/LfsFile.h"

#include "Sorvo/FileSystemInternal.h"

#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Olvex::Sorvo;

namespace {

// A file system that records what reaches it and opens nothing.
class RecordingFs : public IFileSystem {
public:
    struct Call {
        std::string op, path, second;
    };
    std::vector<Call> calls;

    void* fopen(const char* path, const char* mode) override {
        record("fopen", path, mode);
        return nullptr;
    }
    int fclose(void*) override { return unexpected("fclose"); }
    size_t fread(void*, size_t, size_t, void*) override { return static_cast<size_t>(unexpected("fread")); }
    size_t fwrite(const void*, size_t, size_t, void*) override { return static_cast<size_t>(unexpected("fwrite")); }
    int fflush(void*) override { return unexpected("fflush"); }
    int fseek(void*, int32_t, int) override { return unexpected("fseek"); }
    int32_t ftell(void*) override { return unexpected("ftell"); }
    char* fgets(char*, int, void*) override {
        unexpected("fgets");
        return nullptr;
    }
    int fputs(const char*, void*) override { return unexpected("fputs"); }
    int rename(const char* oldPath, const char* newPath) override { return record("rename", oldPath, newPath); }
    int remove(const char* path) override { return record("remove", path); }
    int findfirst(const char* pattern, FileInfo*) override {
        record("findfirst", pattern);
        return -1;
    }
    int findnext(int, FileInfo*) override { return unexpected("findnext"); }
    int findclose(int) override { return unexpected("findclose"); }
    int mkdir(const char* path) override { return record("mkdir", path); }
    int rmdir(const char* path) override { return record("rmdir", path); }
    int statfs(const char* path, uint64_t* a, uint64_t* b, uint64_t* c) override {
        *a = *b = *c = 7;
        return record("statfs", path);
    }
    int access(const char* path, int mode) override { return record("access", path, std::to_string(mode)); }
    int stat(const char* path, FileInfo* info) override {
        std::memset(info, 0, sizeof *info);
        return record("stat", path);
    }

private:
    int record(const char* op, const char* path, const std::string& second = std::string()) {
        calls.push_back({op, path, second});
        return 0;
    }
    int unexpected(const char* op) {
        FUZZ_CHECK(false, std::string("a file system without open streams was asked to ") + op);
        return -1;
    }
};

constexpr int kFileSystems = 4;
RecordingFs g_fs[kFileSystems];

// The documented table: entries 1 to 31, an empty prefix marking a free one.
struct Model {
    std::string prefix[32];
    int fs[32] = {};

    void hook(const std::string& p, int f) {
        for (int i = 1; i < 32; ++i)
            if (prefix[i].empty()) {
                prefix[i] = p.substr(0, 255);
                fs[i] = f;
                return;
            }
    }
    // The first entry equal to `p` over 256 characters (a free entry for the
    // empty text) is freed.
    void unhook(const std::string& p) {
        for (int i = 1; i < 32; ++i)
            if (prefix[i] == p.substr(0, 256)) {
                prefix[i].clear();
                return;
            }
    }
    // The file system's index, -1 for the default one.
    int lookup(const std::string& path) const {
        for (int i = 1; i < 32; ++i)
            if (!prefix[i].empty() && path.compare(0, prefix[i].size(), prefix[i]) == 0)
                return fs[i];
        return -1;
    }
};

IFileSystem* fileSystemOf(int index) {
    return index < 0 ? static_cast<IFileSystem*>(FileDefaultOpt::instance()) : &g_fs[index];
}

// A file operation on `path`, which goes to hooked file system `index`:
// exactly that one sees it, with the path as given.
void runOperation(uint8_t which, const std::string& path, int index) {
    for (RecordingFs& f : g_fs)
        f.calls.clear();
    const FuzzSupport::HeapText heap(path);
    const char* p = heap;
    const char* op = nullptr;
    std::string second;
    switch (which % 9) {
    case 0:
        FUZZ_CHECK(CFile::access(p, 4), "access through the hook");
        op = "access", second = "4";
        break;
    case 1: {
        FileInfo info;
        FUZZ_CHECK(CFile::stat(p, info), "stat through the hook");
        op = "stat";
        break;
    }
    case 2:
        FUZZ_CHECK(CFile::remove(p), "remove through the hook");
        op = "remove";
        break;
    case 3:
        FUZZ_CHECK(CFile::makeDirectory(p), "mkdir through the hook");
        op = "mkdir";
        break;
    case 4:
        FUZZ_CHECK(CLfsFile::removeDirectory(p), "rmdir through the hook");
        op = "rmdir";
        break;
    case 5: {
        // The old path chooses the file system; the new one is passed on.
        const std::string other = "/elsewhere/" + path;
        FUZZ_CHECK(CFile::rename(p, other.c_str()), "rename through the hook");
        op = "rename", second = other;
        break;
    }
    case 6: {
        uint64_t a = 0, b = 0, c = 0;
        FUZZ_CHECK(CLfsFile::statFS(p, a, b, c) && a == 7 && b == 7 && c == 7, "statFS through the hook");
        op = "statfs";
        break;
    }
    case 7: {
        CFile file;
        FUZZ_CHECK(!file.open(p, CFile::modeRead), "an open that the file system refuses");
        op = "fopen", second = "rb";
        break;
    }
    default: {
        CLfsFile file;
        FUZZ_CHECK(!file.open(p, CLfsFile::modeReadWrite | CLfsFile::modeCreate), "an open that the file system refuses");
        op = "fopen", second = "wb+";
        break;
    }
    }
    bool seen = false;
    for (int i = 0; i < kFileSystems; ++i) {
        if (i != index) {
            FUZZ_CHECK(g_fs[i].calls.empty(), std::string(op) + " of " + FuzzSupport::quoted(path) +
                                                  " reached another file system");
            continue;
        }
        for (const RecordingFs::Call& c : g_fs[i].calls) {
            FUZZ_CHECK(c.path == path, std::string(op) + " of " + FuzzSupport::quoted(path) + " passed " +
                                           FuzzSupport::quoted(c.path));
            if (c.op == op) {
                FUZZ_CHECK(c.second == second, std::string(op) + " with " + FuzzSupport::quoted(c.second));
                seen = true;
            }
        }
    }
    FUZZ_CHECK(seen, std::string(op) + " of " + FuzzSupport::quoted(path) + " did not reach its file system");
}

std::string hostileName(FuzzSupport::Input& in, const Model& model) {
    const uint8_t how = in.byte();
    std::string base;
    if (how & 1) {
        // Build on a live prefix, so that lookups hit.
        std::vector<const std::string*> live;
        for (int i = 1; i < 32; ++i)
            if (!model.prefix[i].empty())
                live.push_back(&model.prefix[i]);
        if (!live.empty())
            base = *live[in.byte() % live.size()];
        if (how & 2)
            base = base.substr(0, base.size() / 2);
    }
    std::string tail = in.text((how & 4) ? 600 : 40);
    if (how & 8)
        tail = "/../.." + tail;
    if (how & 16)
        tail.append(300, static_cast<char>(0x80 | (how & 0x7F)));
    return base + tail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    Model model;
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            const std::string prefix = hostileName(in, model);
            const int f = in.byte() % kFileSystems;
            hookFileSystem(FuzzSupport::HeapText(prefix), &g_fs[f]);
            model.hook(prefix, f);
            break;
        }
        case 3: {
            const std::string prefix = hostileName(in, model);
            hookFileSystem(FuzzSupport::HeapText(prefix), nullptr);
            model.unhook(prefix);
            break;
        }
        default: {
            const std::string path = hostileName(in, model);
            const int index = model.lookup(path);
            FUZZ_CHECK(getFileSystem(FuzzSupport::HeapText(path)) == fileSystemOf(index),
                       "lookup of " + FuzzSupport::quoted(path) + ", expected file system " + std::to_string(index));
            if (index >= 0)
                runOperation(op >> 3, path, index);
            break;
        }
        }
    }
    // Leave the table empty for the next input.
    for (int i = 1; i < 32; ++i)
        while (!model.prefix[i].empty()) {
            const std::string prefix = model.prefix[i];
            hookFileSystem(prefix.c_str(), nullptr);
            model.unhook(prefix);
            FUZZ_CHECK(getFileSystem(prefix.c_str()) == fileSystemOf(model.lookup(prefix)),
                       "lookup after unhooking " + FuzzSupport::quoted(prefix));
        }
    FUZZ_CHECK(getFileSystem("") == FileDefaultOpt::instance() && getFileSystem(nullptr) == FileDefaultOpt::instance(),
               "the default file system");
    return 0;
}

// The previous generation's files and searches, the file-system tables that
// ::hookFileSystem plugs in, and the process forwarder.
// test-needs: Memory Utils
#include <gtest/gtest.h>

#include "Legacy/File.h"
#include "Legacy/Process.h"
#include "Sorvo/FileSystemInternal.h"
#include "Sorvo/FileTestSupport.h"
#include "Zarorove/Sorvo/LfsFile.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using FileTest::LogCapture;
using FileTest::TempDir;

namespace {

// ---- a recording table over the default file system --------------------------------------------
//
// Its paths are "<name>:<real path>": the functions take everything up to
// the first ':' off and work on the real path, recording each call.

std::vector<std::string> g_calls;
size_t g_readCap = SIZE_MAX; // fread moves at most this many items

Olvex::Sorvo::IFileSystem* real() { return Olvex::Sorvo::FileDefaultOpt::instance(); }

const char* strip(const char* path) {
    const char* colon = path != NULL ? std::strchr(path, ':') : NULL;
    return colon != NULL ? colon + 1 : path;
}

void record(const std::string& text) { g_calls.push_back(text); }

void* tFopen(const char* path, const char* mode) {
    record(std::string("fopen ") + path + " " + mode);
    return real()->fopen(strip(path), mode);
}
int tFclose(void* s) {
    record("fclose");
    return real()->fclose(s);
}
size_t tFread(void* b, size_t size, size_t count, void* s) {
    record("fread " + std::to_string(size) + " " + std::to_string(count));
    return real()->fread(b, size, std::min(count, g_readCap), s);
}
size_t tFwrite(const void* b, size_t size, size_t count, void* s) {
    record("fwrite " + std::to_string(size) + " " + std::to_string(count));
    return real()->fwrite(b, size, count, s);
}
int tFflush(void* s) {
    record("fflush");
    return real()->fflush(s);
}
int tFseek(void* s, int32_t offset, int origin) {
    record("fseek " + std::to_string(offset) + " " + std::to_string(origin));
    return real()->fseek(s, offset, origin);
}
int32_t tFtell(void* s) {
    record("ftell");
    return real()->ftell(s);
}
char* tFgets(char* b, int size, void* s) {
    record("fgets " + std::to_string(size));
    return real()->fgets(b, size, s);
}
int tFputs(const char* t, void* s) {
    record(std::string("fputs ") + t);
    return real()->fputs(t, s);
}
int tRename(const char* a, const char* b) {
    record(std::string("rename ") + a + " " + b);
    return real()->rename(strip(a), strip(b));
}
int tRemove(const char* p) {
    record(std::string("remove ") + p);
    return real()->remove(strip(p));
}
int tFindfirst(const char* p, Olvex::Sorvo::FileInfo* info) {
    record(std::string("findfirst ") + p);
    return real()->findfirst(strip(p), info);
}
int tFindnext(int h, Olvex::Sorvo::FileInfo* info) {
    record("findnext");
    return real()->findnext(h, info);
}
int tFindclose(int h) {
    record("findclose");
    return real()->findclose(h);
}
int tMkdir(const char* p) {
    record(std::string("mkdir ") + p);
    return real()->mkdir(strip(p));
}
int tRmdir(const char* p) {
    record(std::string("rmdir ") + p);
    return real()->rmdir(strip(p));
}
int tStatfs(const char* p, uint64_t* a, uint64_t* b, uint64_t* c) {
    record(std::string("statfs ") + p);
    return real()->statfs(strip(p), a, b, c);
}
int tAccess(const char* p, int mode) {
    record(std::string("access ") + p + " " + std::to_string(mode));
    return real()->access(strip(p), mode);
}
int tStat(const char* p, Olvex::Sorvo::FileInfo* info) {
    record(std::string("stat ") + p);
    return real()->stat(strip(p), info);
}

const FSOperationTable kTable = {tFopen,  tFclose, tFread,     tFwrite,   tFflush,    tFseek,  tFtell,
                                 tFgets,  tFputs,  tRename,    tRemove,   tFindfirst, tFindnext, tFindclose,
                                 tMkdir,  tRmdir,  tStatfs,    tAccess,   tStat};

bool called(const std::string& prefix) {
    for (const std::string& c : g_calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

/// Registers a name for the life of the object.
class Registration {
public:
    Registration(const char* name, const FSOperationTable* table = &kTable) : m_name(name) {
        ::hookFileSystem(name, table);
    }
    ~Registration() { ::hookFileSystem(m_name.c_str(), NULL); }

private:
    std::string m_name;
};

class LegacyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        g_calls.clear();
        g_readCap = SIZE_MAX;
    }
    void TearDown() override {
        for (int i = 1; i < 32; ++i)
            EXPECT_STREQ("", ::LegacyFile::registeredName(i)) << "entry " << i << " left registered";
    }
    std::string path(const std::string& name) const { return m_dir / name; }
    TempDir m_dir;
};

// ---- ::CFile on the default file system --------------------------------------------------------

TEST_F(LegacyFiles, ForwardsToTheCurrentFile) {
    const std::string file = path("a.txt");
    {
        ::CFile f;
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(-1, f.read(NULL, 1));
        ASSERT_TRUE(f.open(file.c_str(), Olvex::Sorvo::CFile::modeReadWrite | Olvex::Sorvo::CFile::modeCreate));
        EXPECT_TRUE(f.isOpen());
        char text[] = "line one\nline two\n";
        EXPECT_EQ(18, f.write(text, 18));
        EXPECT_GE(f.puts("tail"), 0);
        f.flush();
        EXPECT_EQ(22u, f.getLength());
        EXPECT_EQ(22u, f.getPosition());
        EXPECT_EQ(5u, f.seek(5, 0));
        EXPECT_EQ(9u, f.seek(4, 1));
        EXPECT_EQ(20u, f.seek(-2, 2));
        EXPECT_EQ(0u, f.seek(0, 0));
        char line[32];
        ASSERT_NE(nullptr, f.gets(line, sizeof line));
        EXPECT_STREQ("line one\n", line);
        EXPECT_EQ(nullptr, f.gets(line, -1)); // never a room larger than the buffer
        char four[4];
        EXPECT_EQ(4, f.read(four, 4));
        EXPECT_EQ(0, std::memcmp(four, "line", 4));
        f.close();
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(0u, f.getLength());
    }
    EXPECT_EQ("line one\nline two\ntail", FileTest::readFile(file));

    ::CFile loader;
    unsigned char* data = loader.load(file.c_str());
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0, std::memcmp(data, "line one\nline two\ntail", 22));
    EXPECT_EQ(22u, loader.getLength());
    loader.unload();
    EXPECT_FALSE(loader.isOpen());
    EXPECT_EQ(nullptr, loader.load(path("missing").c_str()));
}

TEST_F(LegacyFiles, StaticOperations) {
    const std::string a = path("a"), b = path("b"), d = path("d");
    FileTest::writeFile(a, "12345");
    EXPECT_TRUE(::CFile::access(a.c_str(), 0));
    EXPECT_FALSE(::CFile::access(b.c_str(), 0));
    Olvex::Sorvo::FileInfo info = {};
    ASSERT_TRUE(::CFile::stat(a.c_str(), info));
    EXPECT_EQ(5u, info.size);
    EXPECT_TRUE(::CFile::rename(a.c_str(), b.c_str()));
    EXPECT_FALSE(FileTest::exists(a));
    EXPECT_TRUE(::CFile::remove(b.c_str()));
    EXPECT_FALSE(::CFile::remove(b.c_str()));
    EXPECT_TRUE(::CFile::makeDirectory(d.c_str()));
    EXPECT_TRUE(FileTest::exists(d));
    EXPECT_TRUE(::CFile::removeDirectory(d.c_str()));
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(::CFile::statFS(m_dir.path().c_str(), freeToCaller, total, totalFree));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeToCaller, totalFree);
}

TEST_F(LegacyFiles, SearchForwardsToTheCurrentSearch) {
    FileTest::writeFile(path("one.log"), "1");
    FileTest::writeFile(path("two.log"), "22");
    FileTest::writeFile(path("other.txt"), "333");
    ASSERT_TRUE(::CFile::makeDirectory(path("sub.log").c_str()));

    ::CFileFind find;
    EXPECT_FALSE(find.findNextFile());
    std::set<std::string> names;
    for (bool more = find.findFile((m_dir.path() + "/*.log").c_str()); more; more = find.findNextFile()) {
        const std::string name = find.getFileName();
        names.insert(name);
        EXPECT_EQ(m_dir.path() + "/" + name, find.getFilePath());
        if (name == "sub.log") {
            EXPECT_TRUE(find.isDirectory());
            EXPECT_FALSE(find.isNormal());
        } else {
            EXPECT_FALSE(find.isDirectory());
            EXPECT_TRUE(find.isNormal());
            EXPECT_FALSE(find.isHidden());
            EXPECT_FALSE(find.isReadOnly());
            EXPECT_EQ(name == "one.log" ? 1u : 2u, find.getLength());
        }
    }
    find.close();
    EXPECT_EQ((std::set<std::string>{"one.log", "sub.log", "two.log"}), names);
    EXPECT_FALSE(find.findFile((m_dir.path() + "/*.none").c_str()));
}

// ---- tables plugged in by name --------------------------------------------------------------

TEST_F(LegacyFiles, RegisteredNameRoutesToTheTable) {
    Registration reg("lfs1:");
    const std::string file = "lfs1:" + path("x.bin");
    FileTest::writeFile(path("x.bin"), "abcdef");

    ::CFile f;
    ASSERT_TRUE(f.open(file.c_str(), Olvex::Sorvo::CFile::modeRead));
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ("fopen " + file + " rb", g_calls.front());
    char buffer[8];
    g_calls.clear();
    EXPECT_EQ(3, f.read(buffer, 3));
    EXPECT_EQ((std::vector<std::string>{"fread 1 3"}), g_calls);
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));

    // The largest 32-bit length is asked for whole: 4 GiB less one, not -1.
    g_calls.clear();
    g_readCap = 2;
    EXPECT_EQ(2, f.read(buffer, 0xFFFFFFFFu));
    EXPECT_EQ((std::vector<std::string>{"fread 1 4294967295"}), g_calls);
    f.close();
    EXPECT_TRUE(called("fclose"));

    // Writing, and the static operations, go the same way.
    g_calls.clear();
    ASSERT_TRUE(f.open(("lfs1:" + path("w.bin")).c_str(), Olvex::Sorvo::CFile::modeWrite));
    EXPECT_EQ("fopen lfs1:" + path("w.bin") + " wb", g_calls.front());
    char data[] = "xyz";
    EXPECT_EQ(3, f.write(data, 3));
    EXPECT_TRUE(called("fwrite 1 3"));
    f.close();
    EXPECT_EQ("xyz", FileTest::readFile(path("w.bin")));
    EXPECT_TRUE(::CFile::access(file.c_str(), 0));
    EXPECT_TRUE(called("access " + file + " 0"));
    EXPECT_TRUE(::CFile::rename(file.c_str(), ("lfs1:" + path("y.bin")).c_str()));
    EXPECT_TRUE(called("rename " + file));
    EXPECT_TRUE(::CFile::remove(("lfs1:" + path("y.bin")).c_str()));
    EXPECT_TRUE(called("remove lfs1:"));
    EXPECT_TRUE(::CFile::makeDirectory(("lfs1:" + path("dir")).c_str()));
    EXPECT_TRUE(::CFile::removeDirectory(("lfs1:" + path("dir")).c_str()));
    EXPECT_TRUE(called("mkdir lfs1:") && called("rmdir lfs1:"));

    // A search too.
    g_calls.clear();
    ::CFileFind find;
    ASSERT_TRUE(find.findFile(("lfs1:" + path("*.bin")).c_str()));
    EXPECT_EQ("w.bin", find.getFileName());
    EXPECT_FALSE(find.findNextFile());
    find.close();
    EXPECT_TRUE(called("findfirst lfs1:") && called("findnext") && called("findclose"));
}

TEST_F(LegacyFiles, LargeFileOnATableCannotSeek) {
    Registration reg("lfs2:");
    FileTest::writeFile(path("big"), "0123456789");
    Olvex::Sorvo::CLfsFile f;
    ASSERT_TRUE(f.open(("lfs2:" + path("big")).c_str(), Olvex::Sorvo::CLfsFile::modeReadWrite));
    EXPECT_EQ(0, f.getPosition());
    EXPECT_EQ(0, f.seek(4, Olvex::Sorvo::CLfsFile::begin)); // the 64-bit seek fails
    EXPECT_EQ(0, f.getPosition());
    char a[] = "ab";
    Olvex::Sorvo::io_vec v[1] = {{a, 2}};
    EXPECT_EQ(0, f.writev(v, 1));
    f.close();
    EXPECT_FALSE(called("fseek")); // nothing reached the table's 32-bit seek
}

TEST_F(LegacyFiles, EntriesAreTakenInOrderAndReused) {
    // "r:" and "r:x" both begin "r:xfile"; the lower entry wins.
    FileTest::writeFile(path("f"), "");
    ::hookFileSystem("r:", &kTable);
    ::hookFileSystem("r:x", &kTable);
    EXPECT_STREQ("r:", ::LegacyFile::registeredName(1));
    EXPECT_STREQ("r:x", ::LegacyFile::registeredName(2));
    ASSERT_NE(nullptr, ::LegacyFile::registeredAdapter(1));
    ASSERT_NE(nullptr, ::LegacyFile::registeredAdapter(2));
    EXPECT_EQ(::LegacyFile::registeredAdapter(1), Olvex::Sorvo::getFileSystem("r:xfile"));

    ::hookFileSystem("r:", NULL);
    EXPECT_STREQ("", ::LegacyFile::registeredName(1));
    EXPECT_EQ(nullptr, ::LegacyFile::registeredAdapter(1));
    EXPECT_EQ(::LegacyFile::registeredAdapter(2), Olvex::Sorvo::getFileSystem("r:xfile"));

    // A third name takes entry 1 of both tables: it now wins over "r:x".
    ::hookFileSystem("r:xf", &kTable);
    EXPECT_STREQ("r:xf", ::LegacyFile::registeredName(1));
    EXPECT_EQ(::LegacyFile::registeredAdapter(1), Olvex::Sorvo::getFileSystem("r:xfile"));

    // Removing a name that is not registered, or an empty or too long name,
    // changes nothing.
    ::hookFileSystem("r:none", NULL);
    ::hookFileSystem("", &kTable);
    ::hookFileSystem("", NULL);
    ::hookFileSystem(std::string(32, 'n').c_str(), &kTable);
    ::hookFileSystem(NULL, &kTable);
    EXPECT_STREQ("", ::LegacyFile::registeredName(3));
    EXPECT_STREQ("r:x", ::LegacyFile::registeredName(2));

    ::hookFileSystem("r:xf", NULL);
    ::hookFileSystem("r:x", NULL);
    EXPECT_EQ(Olvex::Sorvo::FileDefaultOpt::instance(), Olvex::Sorvo::getFileSystem("r:xfile"));
}

TEST_F(LegacyFiles, ThirtyOneNamesAtMost) {
    std::vector<std::string> names;
    for (int i = 0; i < 32; ++i)
        names.push_back("full" + std::to_string(i) + ":");
    for (const std::string& n : names)
        ::hookFileSystem(n.c_str(), &kTable);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(names[i - 1], ::LegacyFile::registeredName(i));
    EXPECT_EQ(Olvex::Sorvo::FileDefaultOpt::instance(), Olvex::Sorvo::getFileSystem("full31:x"));
    for (const std::string& n : names)
        ::hookFileSystem(n.c_str(), NULL);
}

TEST_F(LegacyFiles, TheTableIsCopiedAndItsGapsFail) {
    FSOperationTable partial = {};
    partial.fopen = tFopen;
    partial.fclose = tFclose;
    FileTest::writeFile(path("p"), "data");
    {
        FSOperationTable* temporary = new FSOperationTable(partial);
        ::hookFileSystem("gap:", temporary);
        std::memset(temporary, 0, sizeof *temporary);
        delete temporary; // the registration keeps its own copy
    }
    ::CFile f;
    ASSERT_TRUE(f.open(("gap:" + path("p")).c_str(), Olvex::Sorvo::CFile::modeRead));
    char buffer[4];
    EXPECT_EQ(0, f.read(buffer, 4)); // no fread: nothing read
    EXPECT_EQ(nullptr, f.gets(buffer, 4));
    f.close();
    EXPECT_TRUE(called("fclose"));
    EXPECT_FALSE(::CFile::access(("gap:" + path("p")).c_str(), 0));
    EXPECT_FALSE(::CFile::remove(("gap:" + path("p")).c_str()));
    ::CFileFind find;
    EXPECT_FALSE(find.findFile(("gap:" + path("*")).c_str()));
    ::hookFileSystem("gap:", NULL);
}

// ---- the process forwarder --------------------------------------------------------------------

TEST(LegacyProcess, RunSystemCallDropsTheResult) {
    LogCapture capture;
    runSystemCall("/nonexistent/zarorove-program arg");
    EXPECT_NE(std::string::npos,
              LogCapture::text().find(FileTest::format("warn  systemCall CreateProcessA cmd : %s failed, line :  %d\n",
                                                       "/nonexistent/zarorove-program arg", 162)))
        << LogCapture::text();
    LogCapture::clear();
    runSystemCall("/bin/true");
    EXPECT_EQ(std::string::npos, LogCapture::text().find("systemCall"));
}

} // namespace

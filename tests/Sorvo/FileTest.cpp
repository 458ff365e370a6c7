// CFile: positions and lengths against the file on disk, the cached
// position, load and its short-read report, hooks and the static operations.
#include "Sorvo/FileTestSupport.h"
#include "common/PendingCancel.h"

#include "Zarorove/Sorvo/File.h"
#include "Zarorove/Sorvo/LfsFile.h"
#include "Zarorove/Sorvo/Thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

using namespace Olvex::Sorvo;
using FileTest::DiagnosticProbe;
using FileTest::ForwardingFs;
using FileTest::LogCapture;
using FileTest::TempDir;

namespace {

// One object goes through two opens and two closes. Closing puts position and length back to 0, so
// nothing of the first file shows in the second.
TEST(CFile, WriteReadSeekAgainstTheFileOnDisk) {
    TempDir dir;
    const std::string path = dir / "f";
    CFile file;
    EXPECT_FALSE(file.isOpen());
    char text[] = "hello world";
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeWrite));
    EXPECT_EQ(file.getPosition(), 0u);
    EXPECT_EQ(file.write(text, 11), 11);
    EXPECT_EQ(file.getPosition(), 11u);
    // Position and length include bytes that were written to the object but may still be waiting
    // in the stream's buffer.
    EXPECT_EQ(file.getLength(), 11u);
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.getPosition(), 0u);
    EXPECT_EQ(file.getLength(), 0u);
    EXPECT_EQ(FileTest::readFile(path), "hello world");

    ASSERT_TRUE(file.open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.getLength(), 11u); // from the file's status
    char buffer[16] = {};
    EXPECT_EQ(file.read(buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(file.getPosition(), 5u);
    // seek returns the new position: one step on from 5 skips the space.
    EXPECT_EQ(file.seek(1, CFile::current), 6u);
    EXPECT_EQ(file.read(buffer, 100), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file.getPosition(), 11u);
    EXPECT_EQ(file.read(buffer, 100), 0); // at the end
    // Five back from the end of 11 bytes gives 6.
    EXPECT_EQ(file.seek(-5, CFile::end), 6u);
    EXPECT_EQ(file.seek(2, CFile::begin), 2u);
    // A refused seek returns 0, which is also a valid position. Callers that have to tell the two
    // apart must ask getPosition, as the next line does.
    EXPECT_EQ(file.seek(-5, CFile::begin), 0u); // refused
    EXPECT_EQ(file.getPosition(), 2u);          // and left where it was
    EXPECT_EQ(file.write(text, 1), 0);          // read-only
    file.close();

    // Closed: the documented answers.
    EXPECT_EQ(file.read(buffer, 1), -1);
    // The closed answers differ by call: read, write and writev give -1, seek and puts give 0,
    // gets gives null, and flush does nothing. A puts result of 0 therefore does not prove that
    // anything was written.
    EXPECT_EQ(file.write(buffer, 1), -1);
    EXPECT_EQ(file.seek(0, CFile::end), 0u);
    EXPECT_EQ(file.gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(file.puts("x"), 0);
    EXPECT_EQ(file.writev(nullptr, 0), -1);
    file.flush();
    EXPECT_FALSE(file.open(nullptr, CFile::modeRead));
    EXPECT_FALSE(file.open((dir / "missing").c_str(), CFile::modeRead));
}

TEST(CFile, ReadWriteModesUpdateInPlace) {
    TempDir dir;
    const std::string path = dir / "rw";
    FileTest::writeFile(path, "abcdef");
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeReadWrite));
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    // Callers need no seek between a read and a write. The const_cast is there because write takes
    // a pointer to non-const data.
    EXPECT_EQ(file.write(const_cast<char*>("XY"), 2), 2); // straight after a read
    EXPECT_EQ(file.getPosition(), 5u);
    // The two bytes replace 'd' and 'e' inside the file, so the length stays 6. The puts below
    // starts at 5, runs past the old end and raises both numbers to 9.
    EXPECT_EQ(file.getLength(), 6u);
    EXPECT_EQ(file.puts("0123"), 0);
    EXPECT_EQ(file.getPosition(), 9u);
    EXPECT_EQ(file.getLength(), 9u);
    file.close();
    EXPECT_EQ(FileTest::readFile(path), "abcXY0123");

    // modeWrite | modeNoTruncate appends.
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeWrite | CFile::modeNoTruncate));
    EXPECT_EQ(file.getLength(), 9u);
    EXPECT_EQ(file.write(const_cast<char*>("!"), 1), 1);
    // An append lands at the end wherever the position stood after opening, so one byte makes it 9
    // + 1 = 10 and not 1.
    EXPECT_EQ(file.getPosition(), 10u);
    file.close();
    EXPECT_EQ(FileTest::readFile(path), "abcXY0123!");

    // modeReadWrite | modeCreate truncates, and the length starts at 0.
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate));
    EXPECT_EQ(file.getLength(), 0u);
    file.close();
    EXPECT_EQ(FileTest::readFile(path), "");
}

TEST(CFile, FlagsGiveTheModeTexts) {
    TempDir dir;
    ForwardingFs fs("modes:");
    const std::string path = "modes:" + dir.path() + "/m";
    // modeCreate alone matters only together with modeReadWrite, where it gives "wb+".
    // modeNoTruncate turns modeWrite into appending, but needs modeCreate beside it to do the same
    // for modeReadWrite. The order of the rows counts too: the first one creates the file that the
    // "rb" and "rb+" rows need to exist.
    struct {
        unsigned flags;
        const char* mode;
    } cases[] = {
        {CFile::modeWrite, "wb"},
        {CFile::modeRead, "rb"},
        {CFile::modeRead | CFile::modeCreate | CFile::modeNoTruncate, "rb"},
        {CFile::modeWrite | CFile::modeCreate, "wb"},
        {CFile::modeWrite | CFile::modeNoTruncate, "ab"},
        {CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate, "ab"},
        {CFile::modeReadWrite, "rb+"},
        {CFile::modeReadWrite | CFile::modeNoTruncate, "rb+"},
        {CFile::modeReadWrite | CFile::modeCreate, "wb+"},
        {CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate, "ab+"},
        {CFile::modeRead | 0x4000 | 0x10, "rb"}, // other bits are ignored
    };
    for (const auto& c : cases) {
        // A new object for each row closes its file at the end of the pass, before the back end it
        // was opened through is destroyed.
        CFile file;
        fs.modes.clear();
        EXPECT_TRUE(file.open(path.c_str(), c.flags)) << c.flags;
        // Exactly one recorded mode also shows that open does not try a second mode after the
        // first.
        ASSERT_EQ(fs.modes.size(), 1u);
        EXPECT_EQ(fs.modes[0], c.mode) << c.flags;
    }
}

TEST(CFileDeathTest, AnAccessValueBeyondTwoIsABrokenPrecondition) {
    TempDir dir;
    FileTest::writeFile(dir / "x", "x");
    CFile file;
    // An access value of 3 selects no mode text, so an empty mode reaches the back end's fopen,
    // and its check of the length ends the process. The file exists, so its absence cannot be the
    // cause.
    EXPECT_DEATH(file.open((dir / "x").c_str(), 3), "assertion \\(len > 0\\) failed");
}

// modeCreate does not reach the mode text when reading: the file is opened as "rb", so a missing
// one stays missing. It does change how the length is found, which is measured when asked for and
// not taken from the file's status.
TEST(CFile, CreateWithReadOpensWithoutCreatingAndMeasuresTheLength) {
    TempDir dir;
    const std::string path = dir / "c";
    CFile file;
    EXPECT_FALSE(file.open(path.c_str(), CFile::modeRead | CFile::modeCreate));
    EXPECT_FALSE(FileTest::exists(path));
    FileTest::writeFile(path, "12345");
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeRead | CFile::modeCreate));
    EXPECT_EQ(FileTest::readFile(path), "12345"); // not truncated
    EXPECT_EQ(file.getLength(), 5u);               // measured by seeking
    EXPECT_EQ(file.getPosition(), 0u);             // and back where it was
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 8), 5);
}

TEST(CFile, TheCachedPositionSparesTheBackEnd) {
    TempDir dir;
    FileTest::writeFile(dir / "p", "0123456789");
    ForwardingFs fs("pos:");
    // Declared after the back end, so it is destroyed first: its destructor still closes the file
    // through fs.
    CFile file;
    ASSERT_TRUE(file.open(("pos:" + dir.path() + "/p").c_str(), CFile::modeRead));
    char buffer[4];
    EXPECT_EQ(file.read(buffer, 4), 4);
    // Only the difference from this count is checked, so seeks made while opening do not matter.
    int seeks = fs.count("fseek");
    EXPECT_EQ(file.seek(0, CFile::current), 4u); // a free query
    EXPECT_EQ(file.seek(4, CFile::begin), 4u);   // already there
    EXPECT_EQ(fs.count("fseek"), seeks);
    EXPECT_EQ(file.getPosition(), 4u);
    EXPECT_EQ(file.seek(0, CFile::end), 10u); // the end always asks
    EXPECT_EQ(file.seek(0, CFile::end), 10u);
    // Both seeks to the end reached the back end, although the second one did not move. Only the
    // file system can tell where the end is now.
    EXPECT_EQ(fs.count("fseek"), seeks + 2);
    // The position is 10 at this point, so an answer of 3 can only be counted from the start; from
    // the current place it would be 13.
    EXPECT_EQ(file.seek(3, static_cast<CFile::SeekPosition>(7)), 3u); // unknown origin: from the start
    EXPECT_EQ(fs.count("fseek"), seeks + 3);
}

TEST(CFile, AnEmptyFileIsMeasuredAtEveryCall) {
    TempDir dir;
    FileTest::writeFile(dir / "e", "");
    ForwardingFs fs("empty:");
    CFile file;
    ASSERT_TRUE(file.open(("empty:" + dir.path() + "/e").c_str(), CFile::modeRead));
    int seeks = fs.count("fseek");
    EXPECT_EQ(file.getLength(), 0u);
    EXPECT_EQ(file.getLength(), 0u);
    // A length of 0 is not taken as settled, so each call looks for the end again. The way back
    // needs no call to the back end because the position is already 0.
    EXPECT_EQ(fs.count("fseek"), seeks + 2); // seek(0, end) each time; seeking back is free
}

TEST(CFile, PutsAndGetsMoveThePosition) {
    TempDir dir;
    ForwardingFs fs("lines:");
    const std::string path = "lines:" + dir.path() + "/l";
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate));
    EXPECT_GE(file.puts("first\n"), 0);
    EXPECT_EQ(file.getPosition(), 6u);
    // Makes the back end report a failed fputs, to show that the position moves only after
    // success.
    fs.failPuts = true;
    EXPECT_EQ(file.puts("lost\n"), -1);
    EXPECT_EQ(file.getPosition(), 6u); // a failed puts leaves the position
    fs.failPuts = false;
    EXPECT_GE(file.puts("second\n"), 0);
    // 6 + 7 characters of "second\n"; the five of the failed text are not in the sum.
    EXPECT_EQ(file.getPosition(), 13u);
    EXPECT_EQ(file.getLength(), 13u);
    EXPECT_EQ(file.puts(nullptr), -1);
    EXPECT_EQ(file.seek(0, CFile::begin), 0u);
    char line[32];
    EXPECT_EQ(file.gets(line, sizeof line), line);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(file.getPosition(), 6u);
    // Size 4 leaves room for three characters and the null character, so the position goes from 6
    // to 9, and the next call goes on in the middle of the line.
    EXPECT_EQ(file.gets(line, 4), line); // at most size - 1 characters
    EXPECT_STREQ(line, "sec");
    EXPECT_EQ(file.getPosition(), 9u);
    EXPECT_EQ(file.gets(line, uint64_t(1) << 32 | 8), line); // a huge size is not cut to 8
    EXPECT_STREQ(line, "ond\n");
    EXPECT_EQ(file.gets(line, sizeof line), nullptr);
}

TEST(CFile, FlushRefreshesPositionAndLength) {
    TempDir dir;
    const std::string path = dir / "fl";
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeWrite));
    EXPECT_EQ(file.write(const_cast<char*>("abc"), 3), 3);
    // Three bytes are far too few to fill the stream's buffer, so the file on disk stays empty
    // until the flush.
    EXPECT_EQ(FileTest::readFile(path), ""); // buffered
    file.flush();
    EXPECT_EQ(FileTest::readFile(path), "abc");
    EXPECT_EQ(file.getPosition(), 3u);
    EXPECT_EQ(file.getLength(), 3u);
}

TEST(CFile, VectorWrites) {
    TempDir dir;
    char text[] = "vector";
    io_vec v = {text, 6};
    ForwardingFs fs("vec:"); // outlives the file opened through it
    CFile file;
    ASSERT_TRUE(file.open((dir / "v").c_str(), CFile::modeWrite));
    // The failed call must leave position and length alone: -1 is an error and must not be added
    // to them.
    EXPECT_EQ(file.writev(&v, 1), -1); // not supported by the default file system
    EXPECT_EQ(file.getPosition(), 0u);
    EXPECT_EQ(file.getLength(), 0u);
    file.close();

    // Another back end's stream is not the platform's: it gets no descriptor
    // made up from it.
    ASSERT_TRUE(file.open(("vec:" + dir.path() + "/v").c_str(), CFile::modeWrite));
    fs.writevResult = 6;
    EXPECT_EQ(file.writev(&v, 1), 6);
    // The stream here belongs to another back end, so -1 is passed where the default file system's
    // descriptor would go. A back end that supports writev has to be ready for that value.
    EXPECT_EQ(fs.writevDescriptor, -1);
    // The position grows by the count the back end reports, here the 6 set above. A later result
    // of 0 leaves it unchanged.
    EXPECT_EQ(file.getPosition(), 6u);
    EXPECT_EQ(file.getLength(), 6u);
    fs.writevResult = 0;
    EXPECT_EQ(file.writev(&v, 1), 0);
    EXPECT_EQ(file.getPosition(), 6u);
}

TEST(CFile, LoadReadsTheWholeFile) {
    TempDir dir;
    std::string content;
    // 100000 bytes are more than one 16 KiB buffer. Since 26 does not divide that buffer size, a
    // block that was lost or repeated would shift the letters and show in the comparison.
    for (int i = 0; i < 100000; ++i)
        content += char('a' + i % 26);
    FileTest::writeFile(dir / "whole", content);
    LogCapture log;
    // Hooked from here on, but only paths that begin with "nostat:" go to it; the first load uses
    // a plain path and the default file system.
    ForwardingFs fs("nostat:");
    CFile file;
    unsigned char* data = file.load((dir / "whole").c_str());
    ASSERT_NE(data, nullptr);
    // The text is built with an explicit size, so the check does not rely on a null character
    // after the data.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), content.size()), content);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.getPosition(), content.size()); // at the end
    EXPECT_EQ(file.getLength(), content.size());
    // unload frees the buffer and closes the file too. The pointer that load returned must not be
    // used after it, nor after close.
    file.unload();
    EXPECT_FALSE(file.isOpen());

    // A file whose status fails is measured by seeking.
    fs.failStat = true;
    data = file.load(("nostat:" + dir.path() + "/whole").c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), content.size()), content);
    file.close(); // close frees the buffer too (ASan checks the leak)
    EXPECT_EQ(file.load((dir / "missing").c_str()), nullptr);
    EXPECT_FALSE(file.isOpen());
    // Neither measuring by seeking nor a missing file is worth a log line. A null result is all
    // the caller gets for the latter.
    EXPECT_EQ(LogCapture::text(), "");
}

TEST(CFile, LoadOfAnEmptyFileKeepsItOpenWithoutABuffer) {
    TempDir dir;
    FileTest::writeFile(dir / "empty", "");
    FileTest::writeFile(dir / "other", "other");
    LogCapture log;
    CFile file;
    // A null result has two meanings: the load failed, or the file is empty. isOpen tells them
    // apart, as the file stays open only in the second case.
    EXPECT_EQ(file.load((dir / "empty").c_str()), nullptr);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(LogCapture::text(), "");
    // load while only a file is open closes it first.
    unsigned char* data = file.load((dir / "other").c_str());
    // The test ends with this buffer still held; freeing it is left to the object's destructor.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "other");
}

TEST(CFileDeathTest, LoadWhileABufferIsHeld) {
    TempDir dir;
    FileTest::writeFile(dir / "x", "x");
    CFile file;
    // The buffer makes the difference from the case above. A load over a merely open file closes
    // it and goes on, but a load over a held buffer ends the process, so callers must unload
    // first.
    ASSERT_NE(file.load((dir / "x").c_str()), nullptr);
    EXPECT_DEATH(file.load((dir / "x").c_str()),
                 "assertion \\(!m_internal->m_buffer\\) failed in .*CFile::load.*: Src/Sorvo3/File\\(585\\)");
}

TEST(CFile, AShortLoadRunsTheDiagnosticAndReportsTheReadError) {
    TempDir dir;
    FileTest::writeFile(dir / "short", "0123456789");
    ForwardingFs fs("short:");
    // The file has 10 bytes but the back end delivers 3 and sets EIO, which makes the read come up
    // short.
    fs.readCap = 3;
    fs.readErrno = EIO;
    const std::string path = "short:" + dir.path() + "/short";
    DiagnosticProbe probe(ECHILD); // disturbs errno as a child process may
    LogCapture log;
    CFile file;
    // The diagnostic runs before the log line and leaves ECHILD in errno. The line still has to
    // name EIO, so load must keep the read's errno before it starts the diagnostic.
    EXPECT_EQ(file.load(path.c_str()), nullptr);
    EXPECT_EQ(DiagnosticProbe::runs(), 1);
    EXPECT_FALSE(file.isOpen());
    // The whole line is compared, object address and thread included: 10 is the expected length
    // and 3 is what the read returned.
    EXPECT_EQ(LogCapture::text(),
              FileTest::format("error [Src/Sorvo3/File:609] this:%p tid:%d, CFile::load(): filename(%s), length(%d), "
                               "ret(%d), %s\n",
                               static_cast<void*>(&file), CThread::getCurrentThreadID(), path.c_str(), 10, 3,
                               std::strerror(EIO)));
}

TEST(CFile, TheRealDiagnosticRuns) {
    TempDir dir;
    FileTest::writeFile(dir / "short", "0123456789");
    ForwardingFs fs("realdiag:");
    fs.readCap = 4;
    LogCapture log;
    CFile file;
    // The listing is of the current directory: make that the test's own.
    char cwd[4096];
    // The working directory belongs to the whole process. It is changed only around the load and
    // put back before the results are checked, so a failed check cannot leave the later tests in
    // this directory.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    unsigned char* data = file.load(("realdiag:" + dir.path() + "/short").c_str());
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(LogCapture::text().find("CFile::load(): filename(realdiag:"), std::string::npos);
    EXPECT_EQ(LogCapture::text().find("systemCall"), std::string::npos); // /bin/ls started
}

// ---- large files: CFile addresses the first 2^31 - 1 bytes ------------------

constexpr int64_t kLast = INT32_MAX; // the last position that CFile addresses

// A sparse file of `size` bytes (its holes take no disk space) with each
// text of `marks` written at its offset.
void makeSparse(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, std::string>>& marks) {
    // O_TRUNC lets a caller use the same path again for the next size. ftruncate then sets the
    // length without writing data. An ASSERT that fails in here returns from this helper only, and
    // the calling test goes on.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (const auto& m : marks)
        ASSERT_EQ(::pwrite(fd, m.second.data(), m.second.size(), m.first), ssize_t(m.second.size()));
    ASSERT_EQ(::close(fd), 0);
}

// Returns fewer than n bytes where the file ends sooner, and an empty string when opening or
// reading fails. Tests use the short result to prove where a file ends.
std::string bytesAt(const std::string& path, int64_t offset, size_t n) {
    std::string out(n, '\0');
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, &out[0], n, offset);
    if (fd >= 0)
        ::close(fd);
    out.resize(got < 0 ? 0 : size_t(got));
    return out;
}

// A failed stat gives -1, which equals none of the sizes the tests expect.
int64_t sizeOnDisk(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

TEST(CFile, FilesOfTwoGiBAndMoreAreRefused) {
    TempDir dir;
    const std::string path = dir / "huge";
    // The first size, 2147483648, is the smallest one refused. The others are chosen for what 32
    // bits would make of them: 3 GiB would turn negative, while 5 GiB and 3 bytes would become
    // 1073741827, which looks like an ordinary length.
    const int64_t sizes[] = {kLast + 1, int64_t(3) << 30, (int64_t(5) << 30) + 3};
    // These are combinations that keep the file's content. Plain modeWrite and modeReadWrite with
    // modeCreate are left out because they truncate, and modeRead with modeCreate because it opens
    // without looking at the status.
    const unsigned flagsTried[] = {CFile::modeRead, CFile::modeRead | CFile::modeNoTruncate, CFile::modeReadWrite,
                                   CFile::modeWrite | CFile::modeNoTruncate,
                                   CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate};
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        makeSparse(path, size, {{0, "head"}, {size - 4, "tail"}});
        DiagnosticProbe probe;
        LogCapture log;
        CFile file;
        for (unsigned flags : flagsTried) {
            // Cleared before each try, so that EOVERFLOW has to come from this open and not from
            // the one before.
            errno = 0;
            EXPECT_FALSE(file.open(path.c_str(), flags)) << flags;
            EXPECT_EQ(errno, EOVERFLOW) << flags;
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(file.getLength(), 0u);
            // A read of no bytes gives -1 and not 0, which confirms that the object is closed.
            EXPECT_EQ(file.read(nullptr, 0), -1);
        }
        // load refuses such a file before reading any of it. That is why neither the diagnostic
        // nor the log, both meant for short reads, has anything to show below.
        EXPECT_EQ(file.load(path.c_str()), nullptr);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(probe.runs(), 0);
        EXPECT_EQ(LogCapture::text(), "");
        EXPECT_EQ(sizeOnDisk(path), size); // nothing truncated or appended
        EXPECT_EQ(bytesAt(path, size - 4, 4), "tail");

        // The large-file twin addresses it whole.
        CLfsFile large;
        ASSERT_TRUE(large.open(path.c_str(), CLfsFile::modeRead));
        EXPECT_EQ(large.getLength(), size);
        EXPECT_EQ(large.seek(-4, CLfsFile::end), size - 4);
        char buffer[8] = {};
        EXPECT_EQ(large.read(buffer, 8), 4);
        EXPECT_STREQ(buffer, "tail");
    }
}

// The other side of the limit: 2147483647 bytes open normally, one byte more is refused.
TEST(CFile, TheLongestAddressableFileOpens) {
    TempDir dir;
    const std::string path = dir / "longest";
    makeSparse(path, kLast, {{0, "head"}, {kLast - 4, "tail"}});
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.getLength(), uint64_t(kLast));
    EXPECT_EQ(file.seek(-4, CFile::end), uint64_t(kLast - 4));
    char buffer[8] = {};
    // Eight bytes are asked for and four are left, so the read ends at the end of the file, which
    // here is also the last position.
    EXPECT_EQ(file.read(buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "tail");
    EXPECT_EQ(file.getPosition(), uint64_t(kLast));
    EXPECT_EQ(file.seek(0, CFile::end), uint64_t(kLast));
    EXPECT_EQ(file.seek(0, CFile::begin), 0u);
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "head");
}

TEST(CFile, AFileOfUnknownLengthKeepsItsPlace) {
    // Opened without its status (modeCreate without modeNoTruncate, or a
    // file system whose stat fails), a large file's end cannot be told:
    // measuring the length fails without moving the stream, and reads and
    // seeks stop at the last position.
    TempDir dir;
    // A single back end serves all cases. failStat is set before each open, since that is when the
    // status would be asked for.
    ForwardingFs fs("big:");
    struct Case {
        int64_t size;
        unsigned flags;
        bool failStat;
    } cases[] = {
        {int64_t(3) << 30, CFile::modeRead | CFile::modeCreate, false},
        {(int64_t(5) << 30) + 3, CFile::modeRead | CFile::modeCreate, false},
        {int64_t(3) << 30, CFile::modeRead, true},
        {(int64_t(5) << 30) + 3, CFile::modeRead, true},
    };
    const std::string path = dir / "unknown";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " flags " << c.flags << " failStat " << c.failStat);
        makeSparse(path, c.size, {{0, "head"}, {4, "more"}, {kLast - 4, "last"}, {c.size - 4, "tail"}});
        fs.failStat = c.failStat;
        CFile file;
        ASSERT_TRUE(file.open(("big:" + path).c_str(), c.flags));
        // 0 stands for a length that could not be found as well as for an empty file, so a caller
        // cannot take it as proof that there is nothing to read.
        EXPECT_EQ(file.getLength(), 0u); // the end lies past what can be told
        EXPECT_EQ(file.getPosition(), 0u);
        char buffer[8] = {};
        EXPECT_EQ(file.read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "head"); // the measuring left the stream at the start
        // The answer 0 is a refusal and not a move to the start: the position stays at 4, and the
        // next read goes on with "more".
        EXPECT_EQ(file.seek(0, CFile::end), 0u);   // refused, and undone
        EXPECT_EQ(file.getPosition(), 4u);
        EXPECT_EQ(file.read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "more");

        EXPECT_EQ(file.seek(int(kLast - 4), CFile::begin), uint64_t(kLast - 4));
        // The file continues for a gigabyte or more beyond this place, so it is not its end that
        // stops the read. The request for 8 bytes is cut to the 4 that still lie below the limit.
        EXPECT_EQ(file.read(buffer, sizeof buffer), 4); // stops at the last position
        EXPECT_EQ(std::string(buffer, 4), "last");
        EXPECT_EQ(file.getPosition(), uint64_t(kLast));
        EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
        EXPECT_EQ(file.seek(1, CFile::current), 0u); // past it: refused
        // Seeking back from the limit works, and the read that follows finds "last" again, so the
        // refused step before it has not moved the stream either.
        EXPECT_EQ(file.seek(-4, CFile::current), uint64_t(kLast - 4));
        EXPECT_EQ(file.read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "last"); // the stream is where the object says
    }
    fs.failStat = false;
}

TEST(CFile, WritesStopAtTheLastPosition) {
    TempDir dir;
    const std::string path = dir / "grown";
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate));
    // The file is still empty; seeking far past its end is allowed. The write then leaves a hole
    // in front, so the test needs little disk space.
    EXPECT_EQ(file.seek(int(kLast - 2), CFile::begin), uint64_t(kLast - 2));
    errno = 0;
    // Two positions are left, so 'a' and 'b' are written and the other six are not. The short
    // count together with EFBIG is how the caller learns of it.
    EXPECT_EQ(file.write(const_cast<char*>("abcdefgh"), 8), 2);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(file.getPosition(), uint64_t(kLast));
    EXPECT_EQ(file.getLength(), uint64_t(kLast));
    errno = 0;
    // puts differs from write at the limit: it writes all of its text or none, and answers -1,
    // where write cuts the data and answers with a count, here 0.
    EXPECT_EQ(file.puts("x"), -1); // nothing of it is written
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(file.write(const_cast<char*>("z"), 1), 0);
    file.flush();
    EXPECT_EQ(file.getPosition(), uint64_t(kLast));
    EXPECT_EQ(file.seek(1, CFile::current), 0u);
    EXPECT_EQ(file.seek(-2, CFile::current), uint64_t(kLast - 2));
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 4), 2);
    EXPECT_STREQ(buffer, "ab");
    // A write within the file is not cut.
    EXPECT_EQ(file.seek(0, CFile::begin), 0u);
    EXPECT_EQ(file.write(const_cast<char*>("start"), 5), 5);
    file.close();
    EXPECT_EQ(sizeOnDisk(path), kLast);
    // Four bytes are asked for and two come back, so the file ends right after "ab".
    EXPECT_EQ(bytesAt(path, kLast - 2, 4), "ab");
    EXPECT_EQ(bytesAt(path, 0, 5), "start");

    // In append mode a write lands at the end, and stops there as well.
    const std::string appended = dir / "appended";
    // One byte short of the limit, so there is room for exactly one of the three characters.
    makeSparse(appended, kLast - 1, {});
    ASSERT_TRUE(file.open(appended.c_str(), CFile::modeWrite | CFile::modeNoTruncate));
    EXPECT_EQ(file.write(const_cast<char*>("xyz"), 3), 1);
    // The position goes from the start to the end of the file and not to 1, because the byte was
    // appended.
    EXPECT_EQ(file.getPosition(), uint64_t(kLast));
    EXPECT_EQ(file.getLength(), uint64_t(kLast));
    EXPECT_EQ(file.puts("q"), -1);
    file.close();
    EXPECT_EQ(sizeOnDisk(appended), kLast);
    EXPECT_EQ(bytesAt(appended, kLast - 1, 1), "x");
}

TEST(CFile, ADirectoryIsNotAFile) {
    TempDir dir;
    const std::string sub = dir / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(sub.c_str(), (dir / "link").c_str()), 0);
    DiagnosticProbe probe;
    LogCapture log;
    // The same directory is reached in three spellings, plainly, with a slash at the end and
    // through a symbolic link, besides the test's own directory, so the check has to follow links.
    const std::string paths[] = {sub, sub + "/", dir / "link", dir.path()};
    const unsigned flagsTried[] = {CFile::modeRead,
                                   CFile::modeRead | CFile::modeCreate,
                                   CFile::modeRead | CFile::modeNoTruncate,
                                   CFile::modeWrite,
                                   CFile::modeWrite | CFile::modeNoTruncate,
                                   CFile::modeReadWrite,
                                   CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CFile file;
        for (unsigned flags : flagsTried) {
            // POSIX lets a directory be opened read-only, and only reading from it fails. The
            // refusal therefore has to be made at the opening, with the same EISDIR for every
            // combination of flags.
            errno = 0;
            EXPECT_FALSE(file.open(path.c_str(), flags)) << flags;
            EXPECT_EQ(errno, EISDIR) << flags;
            EXPECT_FALSE(file.isOpen());
        }
        EXPECT_EQ(file.load(path.c_str()), nullptr);
        EXPECT_FALSE(file.isOpen());
        CLfsFile large;
        EXPECT_FALSE(large.open(path.c_str(), CLfsFile::modeRead));
        EXPECT_EQ(large.load(path.c_str()), nullptr);
        errno = 0;
        // The default file system refuses by itself, so code that calls it without CFile gets the
        // same answer.
        EXPECT_EQ(FileDefaultOpt::instance()->fopen(path.c_str(), "rb"), nullptr);
        EXPECT_EQ(errno, EISDIR);
    }
    // No diagnostic, no log line; the directory is as it was.
    EXPECT_EQ(probe.runs(), 0);
    EXPECT_EQ(LogCapture::text(), "");
    struct stat st;
    ASSERT_EQ(::stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(CFile, AnOpenFileKeepsItsBackEndAfterUnhooking) {
    TempDir dir;
    auto fs = std::make_unique<ForwardingFs>("keep:", false);
    // Hooked by hand here, because the test has to remove the hook while the file is still open.
    hookFileSystem("keep:", fs.get());
    CFile file;
    ASSERT_TRUE(file.open(("keep:" + dir.path() + "/k").c_str(), CFile::modeWrite));
    hookFileSystem("keep:", nullptr);
    // The path was looked up once, at open. The object keeps the back end it found there, so the
    // later write and close still go through fs. A back end must therefore live until the files
    // opened through it are closed, not just until it is unhooked.
    EXPECT_EQ(file.write(const_cast<char*>("kk"), 2), 2);
    EXPECT_EQ(fs->count("fwrite"), 1);
    file.close();
    EXPECT_EQ(fs->count("fclose"), 1);
    EXPECT_EQ(FileTest::readFile(dir / "k"), "kk");
}

TEST(CFile, StaticOperationsRunOnTheBackEndOfThePath) {
    TempDir dir;
    const std::string a = dir / "a", b = dir / "b", d = dir / "d";
    FileTest::writeFile(a, "A");
    FileTest::writeFile(b, "B");
    EXPECT_FALSE(CFile::rename(a.c_str(), b.c_str())); // never replaces
    EXPECT_EQ(FileTest::readFile(b), "B");
    EXPECT_TRUE(CFile::rename(a.c_str(), (dir / "c").c_str()));
    EXPECT_TRUE(CFile::remove((dir / "c").c_str()));
    EXPECT_FALSE(CFile::remove((dir / "c").c_str()));
    EXPECT_TRUE(CFile::makeDirectory(d.c_str()));
    EXPECT_FALSE(CFile::remove(d.c_str()));
    EXPECT_TRUE(CFile::access(d.c_str(), 0));
    EXPECT_TRUE(CFile::removeDirectory(d.c_str()));
    EXPECT_FALSE(CFile::access(d.c_str(), 0));
    FileInfo info = {};
    EXPECT_TRUE(CFile::stat(b.c_str(), info));
    EXPECT_EQ(info.size, 1u);
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    EXPECT_TRUE(CFile::statFS(dir.path().c_str(), freeToCaller, total, totalFree));
    EXPECT_GT(total, 0u);

    // Refusals, as a file system of the program's own gives them (permission
    // checks pass for root, so the refusals come from the fake).
    ForwardingFs fs("deny:");
    fs.forceResult = true;
    fs.result = -1;
    // Behind the prefix stands the real file b. If one of the refused operations were carried out
    // all the same, b would be missing or changed at the check below.
    const std::string denied = "deny:" + b;
    EXPECT_FALSE(CFile::access(denied.c_str(), 2));
    EXPECT_FALSE(CFile::remove(denied.c_str()));
    EXPECT_FALSE(CFile::makeDirectory(denied.c_str()));
    EXPECT_FALSE(CFile::removeDirectory(denied.c_str()));
    EXPECT_FALSE(CFile::statFS(denied.c_str(), freeToCaller, total, totalFree));
    EXPECT_FALSE(CFile::rename(denied.c_str(), (dir / "z").c_str()));
    EXPECT_TRUE(FileTest::exists(b));
    // rename asks the back end of the old path only.
    EXPECT_FALSE(CFile::rename((dir / "nothing").c_str(), denied.c_str()));
    // Still one call, from the rename with the denied path in first place. The second rename had
    // it as the new name only and went to the default file system, where the old file does not
    // exist.
    EXPECT_EQ(fs.count("rename"), 1);
    EXPECT_EQ(fs.count("access"), 1);
    EXPECT_EQ(fs.count("remove"), 1);
    EXPECT_EQ(fs.count("mkdir"), 1);
    EXPECT_EQ(fs.count("rmdir"), 1);
    EXPECT_EQ(fs.count("statfs"), 1);
    // With forced results off, the call goes on to the real file behind the prefix.
    fs.forceResult = false;
    EXPECT_TRUE(CFile::stat(denied.c_str(), info));
    EXPECT_EQ(fs.count("stat"), 1);
}

// A file object destroyed on a thread whose cancellation waits (asked for
// while it was held off): its close writes what is buffered and closes the
// descriptor, both cancellation points, where the request must not act (in a
// destructor it would end the process). The data reaches the file, and the
// request acts after.
TEST(CFileDeathTest, DestroyedWithACancellationWaitingKeepsItsData) {
    TempDir dir;
    const std::string buffered = dir / "buffered";
    const std::string large = dir / "large";
    // In this style the child process starts the test program again instead of continuing from a
    // fork, which suits a test that starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char text[] = "kept whole";
            bool opened = false;
            const TestCommon::CancelledRun run = TestCommon::runThenCancelPoint([&] {
                // Both objects are local to the function that the helper runs, so their
                // destructors run as it returns, with the cancellation already waiting.
                CFile file;
                CLfsFile lfs;
                // The ten bytes of each file are too few to fill a buffer and are still unwritten
                // here. Reaching the disk is left to the destructors, and nothing flushes them
                // earlier.
                opened = file.open(buffered.c_str(), CFile::modeWrite) &&
                         lfs.open(large.c_str(), CLfsFile::modeWrite) && file.write(text, 10) == 10 &&
                         lfs.write(text, 10) == 10;
                // This has to stay the last statement, so that the destructors are the first code
                // to run with the request waiting. The check afterwards wants both signs: the
                // function returned, and the thread was cancelled later.
                TestCommon::leaveCancellationWaiting(); // then both destructors run
            });
            const bool ok = run.started && opened && run.returned && run.cancelled &&
                            FileTest::readFile(buffered) == "kept whole" && FileTest::readFile(large) == "kept whole";
            if (!ok)
                std::fprintf(stderr, "started %d, opened %d, returned %d, cancelled %d\n", run.started, opened,
                             run.returned, run.cancelled);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// CLfsFile: 64-bit positions past 4 GiB, the pass loop and its error lines,
// shared copies, and back ends without 64-bit seeking.
#include "Sorvo/FileTestSupport.h"

#include "Zarorove/Sorvo/LfsFile.h"
#include "Zarorove/Sorvo/Thread.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Olvex::Sorvo;
using FileTest::DiagnosticProbe;
using FileTest::ForwardingFs;
using FileTest::LogCapture;
using FileTest::TempDir;

namespace {

// The text holds the object's address and the calling thread's id, so this has to run on the
// thread that did the read or write. The tests compare the whole captured log with it, which makes
// the number after "File:" part of the expected output.
std::string passLine(const char* op, int line, const void* object, int value) {
    return FileTest::format("error [Src/Sorvo3/File:%d] this:%p tid:%d, %s get error,return %d\n", line, object,
                            CThread::getCurrentThreadID(), op, value);
}

TEST(CLfsFile, PositionsBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir / "huge";
    // The cast comes before the shift because 5 << 30 does not fit in an int. The result is
    // 5368709127, above 2^32, so an offset cut to 32 bits anywhere would come back as 1073741831
    // and fail the comparisons.
    const int64_t far = (int64_t(5) << 30) + 7;
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), CLfsFile::modeReadWrite | CLfsFile::modeCreate));
    EXPECT_EQ(file.seek(far, CLfsFile::begin), far);
    EXPECT_EQ(file.write(const_cast<char*>("xyz"), 3), 3);
    EXPECT_EQ(file.getPosition(), far + 3);
    EXPECT_EQ(file.getLength(), far + 3);
    // Closing first gets buffered bytes to disk, so the plain stat below measures the finished
    // file independently of the class's own bookkeeping.
    file.close();

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_size), far + 3);

    ASSERT_TRUE(file.open(path.c_str(), CLfsFile::modeRead));
    EXPECT_EQ(file.getLength(), far + 3); // the whole size from the file's status
    EXPECT_EQ(file.seek(-3, CLfsFile::end), far);
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(file.getPosition(), far + 3);
    EXPECT_EQ(file.seek(-(far + 3), CLfsFile::current), 0); // back to the start
    EXPECT_EQ(file.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], '\0'); // a hole reads as zeros
    // A refused seek returns 0, just as a successful seek to the start does. Only the position on
    // the next line tells them apart: it stays at 1, after the single byte read above.
    EXPECT_EQ(file.seek(-1, CLfsFile::begin), 0); // refused
    EXPECT_EQ(file.getPosition(), 1);

    FileInfo info = {};
    EXPECT_TRUE(CLfsFile::stat(path.c_str(), info));
    EXPECT_EQ(info.size, uint64_t(far + 3));
}

TEST(CLfsFile, AReadPastTheEndLogsOncePerFailedPass) {
    TempDir dir;
    // Byte i has the value i, so data taken from a wrong offset cannot compare equal.
    std::string content(200, '\0');
    for (int i = 0; i < 200; ++i)
        content[i] = char(i);
    FileTest::writeFile(dir / "r", content);
    LogCapture log;
    CLfsFile file;
    ASSERT_TRUE(file.open((dir / "r").c_str(), CLfsFile::modeRead));
    EXPECT_EQ(file.seek(150, CLfsFile::begin), 150);
    // The 'X' fill marks bytes the read must leave alone. From offset 150 only 50 of the 100
    // requested bytes exist, so buffer[50] has to keep its mark.
    std::vector<char> buffer(100, 'X');
    EXPECT_EQ(file.read(buffer.data(), 100), 50);
    EXPECT_EQ(std::string(buffer.data(), 50), content.substr(150));
    EXPECT_EQ(buffer[50], 'X');
    EXPECT_EQ(file.getPosition(), 200);
    // The logged value is 0, the result of the pass that moved nothing, while the caller still
    // gets the 50 bytes delivered before it. Exact equality also rules out a second line.
    EXPECT_EQ(LogCapture::text(), passLine("fread", 1033, &file, 0));
}

TEST(CLfsFile, ManyPassesWhenTheBackEndMovesLess) {
    TempDir dir;
    std::string content(1000, 'p');
    FileTest::writeFile(dir / "m", content);
    // The name given here is the prefix of the path opened below, which is how the open reaches
    // this back end.
    ForwardingFs fs("passes:");
    fs.readCap = 64;
    LogCapture log;
    CLfsFile file;
    ASSERT_TRUE(file.open(("passes:" + dir.path() + "/m").c_str(), CLfsFile::modeRead));
    std::vector<char> buffer(1000);
    EXPECT_EQ(file.read(buffer.data(), 1000), 1000);
    EXPECT_EQ(std::string(buffer.data(), 1000), content);
    EXPECT_EQ(fs.count("fread"), 16); // 15 passes of 64 and one of 40
    // A pass that moves fewer bytes than asked is no error as long as it moves some, so nothing is
    // logged.
    EXPECT_EQ(LogCapture::text(), "");
}

TEST(CLfsFile, ZeroAndNegativeSizes) {
    TempDir dir;
    ForwardingFs fs("zero:");
    LogCapture log;
    CLfsFile file;
    ASSERT_TRUE(file.open(("zero:" + dir.path() + "/z").c_str(), CLfsFile::modeReadWrite | CLfsFile::modeCreate));
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 0), 0);
    EXPECT_EQ(fs.count("fread"), 0);
    // Taken after the empty read, so that the difference checked below belongs to the empty write
    // alone.
    int tells = fs.count("ftell64");
    EXPECT_EQ(file.write(buffer, 0), 0);
    EXPECT_EQ(fs.count("fwrite"), 0);
    EXPECT_EQ(fs.count("ftell64"), tells + 1); // the position is still refreshed
    // Negative sizes give -1, unlike a size of zero, and are turned away before the back end is
    // called or anything is logged.
    EXPECT_EQ(file.read(buffer, -1), -1);
    EXPECT_EQ(file.write(buffer, -5), -1);
    EXPECT_EQ(fs.count("fread") + fs.count("fwrite"), 0);
    EXPECT_EQ(file.getPosition(), 0);
    EXPECT_EQ(LogCapture::text(), "");
}

// A back end whose writes move nothing.
class FullFs : public ForwardingFs {
public:
    FullFs() : ForwardingFs("full:") {}
    // Only the write is replaced. Opening still goes through ForwardingFs, so the test gets a file
    // that opens normally and then accepts no bytes.
    size_t fwrite(const void*, size_t, size_t, void*) override { return 0; }
};

TEST(CLfsFile, AWriteThatMovesNothingLogsAndEnds) {
    TempDir dir;
    FullFs fs;
    LogCapture log;
    CLfsFile file;
    ASSERT_TRUE(file.open(("full:" + dir.path() + "/w").c_str(), CLfsFile::modeWrite));
    // The loop has to stop at the first pass that moves nothing, or it would never end. The result
    // is the count moved, 0, rather than the -1 used for a negative size.
    EXPECT_EQ(file.write(const_cast<char*>("abc"), 3), 0);
    EXPECT_EQ(LogCapture::text(), passLine("fwrite", 1061, &file, 0));
    EXPECT_EQ(file.getPosition(), 0);
}

TEST(CLfsFile, CopiesShareOneFile) {
    TempDir dir;
    FileTest::writeFile(dir / "s", "0123456789");
    CLfsFile original;
    ASSERT_TRUE(original.open((dir / "s").c_str(), CLfsFile::modeReadWrite));
    char buffer[4] = {};
    EXPECT_EQ(original.read(buffer, 4), 4);
    {
        // The inner block makes the copy's destructor run before the original is used again.
        CLfsFile copy(original);
        EXPECT_TRUE(copy.isOpen());
        EXPECT_EQ(copy.getPosition(), 4); // sees the source's position
        EXPECT_EQ(copy.read(buffer, 2), 2);
        EXPECT_EQ(original.getPosition(), 6); // and the source sees the copy's
    }
    // The copy is gone; the file stays open for the original.
    EXPECT_TRUE(original.isOpen());
    // The position was 4 after the first read and 6 after the copy's, so these two bytes are the
    // seventh and eighth, "67".
    EXPECT_EQ(original.read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "67");

    CLfsFile other;
    ASSERT_TRUE(other.open((dir / "t").c_str(), CLfsFile::modeWrite));
    EXPECT_EQ(other.write(const_cast<char*>("own"), 3), 3);
    // Nothing else shares the file "t", so the assignment releases its last holder, and "own" can
    // be read back without an explicit close. The position then seen is the original's: 4 + 2 + 2
    // = 8.
    other = original; // drops its own file: closed and flushed
    EXPECT_EQ(FileTest::readFile(dir / "t"), "own");
    EXPECT_EQ(other.getPosition(), 8);
    other = other; // harmless
    CLfsFile& self = other;
    other = self;
    EXPECT_TRUE(other.isOpen());

    other.close(); // closes the file for every object that shares it
    EXPECT_FALSE(original.isOpen());
    EXPECT_EQ(original.getPosition(), 0);

    // A loaded buffer is shared too and freed once.
    CLfsFile loader;
    // The buffer belongs to the objects that share it, so the test never frees it. The bytes are
    // read again after the copy is deleted, which is valid only while the loader still keeps them
    // alive.
    unsigned char* data = loader.load((dir / "s").c_str());
    ASSERT_NE(data, nullptr);
    CLfsFile* copy = new CLfsFile(loader);
    delete copy;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 10), "0123456789");
}

TEST(CLfsFile, ABackEndWithoutSixtyFourBitSeeking) {
    TempDir dir;
    FileTest::writeFile(dir / "n", "abcdef");
    ForwardingFs fs("no64:");
    fs.no64 = true;
    CLfsFile file;
    ASSERT_TRUE(file.open(("no64:" + dir.path() + "/n").c_str(), CLfsFile::modeRead));
    EXPECT_EQ(file.getPosition(), 0);
    EXPECT_EQ(file.getLength(), 6); // from stat
    // Both seeks return 0, which could also mean a move to the start. The read below settles it:
    // had the seek to 2 worked, it would give "cde", and after a seek to the end it would give
    // nothing.
    EXPECT_EQ(file.seek(2, CLfsFile::begin), 0);
    EXPECT_EQ(file.seek(0, CLfsFile::end), 0);
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 3), 3); // reads go on from the real start
    EXPECT_EQ(std::string(buffer, 3), "abc");
    io_vec v = {buffer, 1};
    EXPECT_EQ(file.writev(&v, 1), 0); // the interface's default answer
    EXPECT_EQ(fs.writevDescriptor, -1);
    EXPECT_EQ(file.getPosition(), 3);
}

TEST(CLfsFile, LoadAndItsShortReadReport) {
    TempDir dir;
    std::string content(5000, 'L');
    FileTest::writeFile(dir / "l", content);
    FileTest::writeFile(dir / "empty", "");
    LogCapture log;
    CLfsFile file;
    unsigned char* data = file.load((dir / "l").c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), content.size()), content);
    EXPECT_EQ(file.getPosition(), 5000);
    // The held buffer must go before the next load, because load asserts that none is held.
    file.unload();
    // An empty file also gives null, but it stays open and logs nothing. A null from load is
    // therefore not proof of failure; the short read further down closes the file as well.
    EXPECT_EQ(file.load((dir / "empty").c_str()), nullptr);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(LogCapture::text(), "");

    ForwardingFs fs("lshort:");
    fs.readCap = 1000;
    // This errno supplies the strerror text at the end of the expected report.
    fs.readErrno = ENOSPC;
    const std::string path = "lshort:" + dir.path() + "/l";
    DiagnosticProbe probe;
    LogCapture::clear();
    CLfsFile shortFile;
    // 5000 bytes in passes of 1000 arrive whole: no report.
    ASSERT_NE(shortFile.load(path.c_str()), nullptr);
    EXPECT_EQ(DiagnosticProbe::runs(), 0);
    shortFile.unload();
    // A status that claims more than the file holds gives a short read.
    fs.statSize = 6000;
    EXPECT_EQ(shortFile.load(path.c_str()), nullptr);
    EXPECT_EQ(DiagnosticProbe::runs(), 1);
    EXPECT_FALSE(shortFile.isOpen());
    std::string expected = passLine("fread", 1033, &shortFile, 0);
    expected += FileTest::format(
        "error [Src/Sorvo3/File:997] this:%p tid:%d, CLfsFile::load(): filename(%s), length(%lld), ret(%lld), %s\n",
        static_cast<void*>(&shortFile), CThread::getCurrentThreadID(), path.c_str(), 6000LL, 5000LL,
        std::strerror(ENOSPC));
    EXPECT_EQ(LogCapture::text(), expected);
}

TEST(CLfsFileDeathTest, LoadWhileABufferIsHeld) {
    TempDir dir;
    FileTest::writeFile(dir / "x", "x");
    CLfsFile file;
    ASSERT_NE(file.load((dir / "x").c_str()), nullptr);
    // EXPECT_DEATH runs the second load in a child process, so the assertion ends only the child.
    // The buffer from the first load must still be held at this point.
    EXPECT_DEATH(file.load((dir / "x").c_str()),
                 "assertion \\(!m_internal->m_buffer\\) failed in .*CLfsFile::load.*: Src/Sorvo3/File\\(973\\)");
}

TEST(CLfsFile, StaticOperationsAsThoseOfCFile) {
    TempDir dir;
    FileTest::writeFile(dir / "a", "A");
    FileTest::writeFile(dir / "b", "B");
    // An existing target makes the rename fail, where POSIX rename would replace it. "a" is
    // therefore still there for the next line to move.
    EXPECT_FALSE(CLfsFile::rename((dir / "a").c_str(), (dir / "b").c_str()));
    EXPECT_TRUE(CLfsFile::rename((dir / "a").c_str(), (dir / "c").c_str()));
    EXPECT_TRUE(CLfsFile::remove((dir / "c").c_str()));
    EXPECT_TRUE(CLfsFile::makeDirectory((dir / "d").c_str()));
    EXPECT_TRUE(CLfsFile::access((dir / "d").c_str(), 0));
    EXPECT_TRUE(CLfsFile::removeDirectory((dir / "d").c_str()));
    // Starting from zero shows that statFS really filled in the second value.
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_TRUE(CLfsFile::statFS(dir.path().c_str(), a, b, c));
    EXPECT_GT(b, 0u);
}

} // namespace

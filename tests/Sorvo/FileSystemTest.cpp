// The path hooks, the mode flags and the default file system against the
// platform's own answers.
#include "Sorvo/FileTestSupport.h"

#include "Platform/File.h"
#include "Platform/FileFind.h"
#include "Sorvo/FileSystemInternal.h"
#include "Zarorove/Sorvo/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/statvfs.h>
#include <sys/types.h>

using namespace Olvex::Sorvo;
using FileTest::TempDir;

namespace {

// A back end that answers nothing: only identity matters for the hook table.
class NullFs : public IFileSystem {
public:
    // Each override reports failure in its own convention: null for fopen and fgets, 0 items for
    // fread and fwrite, -1 for the rest. writev, fseek64 and ftell64 are deliberately absent,
    // because DefaultBodiesOfTheInterface calls them on a NullFs to reach the interface's own
    // bodies; overriding them here would make that test check this class instead.
    void* fopen(const char*, const char*) override { return nullptr; }
    int fclose(void*) override { return -1; }
    size_t fread(void*, size_t, size_t, void*) override { return 0; }
    size_t fwrite(const void*, size_t, size_t, void*) override { return 0; }
    int fflush(void*) override { return -1; }
    int fseek(void*, int32_t, int) override { return -1; }
    int32_t ftell(void*) override { return -1; }
    char* fgets(char*, int, void*) override { return nullptr; }
    int fputs(const char*, void*) override { return -1; }
    int rename(const char*, const char*) override { return -1; }
    int remove(const char*) override { return -1; }
    int findfirst(const char*, FileInfo*) override { return -1; }
    int findnext(int, FileInfo*) override { return -1; }
    int findclose(int) override { return -1; }
    int mkdir(const char*) override { return -1; }
    int rmdir(const char*) override { return -1; }
    int statfs(const char*, uint64_t*, uint64_t*, uint64_t*) override { return -1; }
    int access(const char*, int) override { return -1; }
    int stat(const char*, FileInfo*) override { return -1; }
};

// This is the answer expected wherever no hooked prefix matches. The tests compare pointers, so
// instance() has to give the same object at each call.
IFileSystem* defaultFs() { return FileDefaultOpt::instance(); }

// The hook table outlives a single test, while the back ends hooked here are locals. A test
// therefore has to unhook what it hooked before it returns, or the table would keep pointers to
// dead objects and later tests would find entries already taken.
TEST(FileHooks, LookupTakesTheFirstEntryThatBeginsThePath) {
    NullFs mnt, usb, other;
    // The order of these calls decides the first case. "/mnt" enters the table before "/mnt/usb",
    // so a lookup of "/mnt/usb/a" stops at it although the later prefix is longer.
    hookFileSystem("/mnt", &mnt);
    hookFileSystem("/mnt/usb", &usb);
    hookFileSystem("C:/data", &other);
    struct {
        const char* path;
        IFileSystem* expected;
    } cases[] = {
        {"/mnt/usb/a", &mnt}, // first match, not longest
        {"/mnt", &mnt},       // a path equal to the prefix
        {"/mntx", &mnt},      // a prefix is bytes, not a directory
        {"/mn", defaultFs()},
        {"C:/data/x", &other},
        {"c:/data/x", defaultFs()}, // case-sensitive
        {"", defaultFs()},
        {"/tmp/x", defaultFs()},
        {nullptr, defaultFs()},
    };
    // A null path is a legal query with the default file system as its answer, so the failure text
    // needs a substitute to print for it.
    for (const auto& c : cases)
        EXPECT_EQ(getFileSystem(c.path), c.expected) << (c.path ? c.path : "(null)");
    // A null back end removes the entry with that prefix. With "/mnt" gone, "/mnt/usb/a" falls
    // through to the "/mnt/usb" entry, while "/mnt/x" begins with no remaining prefix.
    hookFileSystem("/mnt", nullptr);
    EXPECT_EQ(getFileSystem("/mnt/usb/a"), &usb);
    EXPECT_EQ(getFileSystem("/mnt/x"), defaultFs());
    hookFileSystem("/mnt/usb", nullptr);
    hookFileSystem("C:/data", nullptr);
    EXPECT_EQ(getFileSystem("/mnt/usb/a"), defaultFs());
    EXPECT_EQ(getFileSystem("C:/data/x"), defaultFs());
}

// Hooking a prefix that is already present adds a second entry and does not replace the first.
// Lookup keeps answering with the older one, and an unhook takes away one entry per call, so two
// hooks need two unhooks.
TEST(FileHooks, SamePrefixTwiceAndUnhookingFreesTheLowerEntry) {
    NullFs first, second;
    hookFileSystem("dup:", &first);
    hookFileSystem("dup:", &second);
    EXPECT_EQ(getFileSystem("dup:x"), &first);
    // This removes the lower of the two equal entries, which uncovers the back end hooked second.
    hookFileSystem("dup:", nullptr);
    EXPECT_EQ(getFileSystem("dup:x"), &second);
    hookFileSystem("dup:", nullptr);
    EXPECT_EQ(getFileSystem("dup:x"), defaultFs());
    hookFileSystem("dup:", nullptr); // nothing hooked: nothing happens
    EXPECT_EQ(getFileSystem("dup:x"), defaultFs());
}

// The table has room for 31 entries, and a hook beyond that is dropped without a report. The count
// holds only if the table is empty at the start. fs has 33 elements: 32 for the numbered prefixes
// and one more for the "p2" hooked later.
TEST(FileHooks, ThirtyOneEntriesThenTheFreedOneIsReusedFirst) {
    NullFs fs[33];
    std::vector<std::string> names;
    // The colon ends each number, so no name begins another one. Without it "p1" would also match
    // "p10x" and the lookups below would give the wrong element.
    for (int i = 0; i < 32; ++i)
        names.push_back("p" + std::to_string(i) + ":");
    for (int i = 0; i < 32; ++i)
        hookFileSystem(names[i].c_str(), &fs[i]);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(getFileSystem((names[i] + "x").c_str()), &fs[i]) << i;
    EXPECT_EQ(getFileSystem((names[31] + "x").c_str()), defaultFs()); // the 32nd was ignored

    // Free the entry of p4:, then hook a prefix that p20: also begins with
    // ("p2"): it lands in the freed entry, below p20:'s, and wins.
    hookFileSystem("p4:", nullptr);
    hookFileSystem("p2", &fs[32]);
    // "p20:x" begins with both "p2" and "p20:". The former now sits in the fifth entry and the
    // latter in the twenty-first, so the scan meets "p2" first.
    EXPECT_EQ(getFileSystem("p20:x"), &fs[32]);
    EXPECT_EQ(getFileSystem("p2:x"), &fs[2]); // entry of p2: is lower still
    // Unhooking goes by the whole text, so this removes "p2" and leaves "p2:" and "p20:" to the
    // loop. The loop also passes "p4:", already removed above, and "p31:" is never hooked at all;
    // unhooking an absent prefix does nothing.
    hookFileSystem("p2", nullptr);
    for (int i = 0; i < 31; ++i)
        hookFileSystem(names[i].c_str(), nullptr);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(getFileSystem((names[i] + "x").c_str()), defaultFs()) << i;
}

TEST(FileHooks, LongPrefixesAreKeptToTheirFirst255Characters) {
    NullFs fs;
    // The string holds 255 times 'L' at indexes 0 to 254, then 'M' at index 255, which is the
    // first character to be dropped. The first lookup below has '/' in that place and still
    // matches, which proves that the 'M' was not kept.
    std::string prefix(300, 'L');
    prefix[255] = 'M'; // the full text differs from the kept one at its 256th character
    hookFileSystem(prefix.c_str(), &fs);
    EXPECT_EQ(getFileSystem((std::string(255, 'L') + "/x").c_str()), &fs);
    // One character short of the kept prefix: a path has to contain the whole prefix to match.
    EXPECT_EQ(getFileSystem(std::string(254, 'L').c_str()), defaultFs());
    // Unhooking compares the given text uncut, so a caller with a prefix of more than 255
    // characters cannot remove its hook with the same string. Only the 255 kept characters, as
    // passed below, find the entry.
    hookFileSystem(prefix.c_str(), nullptr); // the full text does not equal the kept one
    EXPECT_EQ(getFileSystem(std::string(255, 'L').c_str()), &fs);
    hookFileSystem(std::string(255, 'L').c_str(), nullptr);
    EXPECT_EQ(getFileSystem(std::string(255, 'L').c_str()), defaultFs());
}

TEST(FileHooks, AnEmptyPrefixNeverMatchesAndTakesNoEntry) {
    NullFs empty, fs[31];
    // Taken literally, an empty prefix would begin every path and hide the default file system.
    // The call is ignored, so there is no entry to unhook afterwards.
    hookFileSystem("", &empty);
    EXPECT_EQ(getFileSystem("anything"), defaultFs());
    EXPECT_EQ(getFileSystem(""), defaultFs());
    std::vector<std::string> names;
    for (int i = 0; i < 31; ++i)
        names.push_back("e" + std::to_string(i) + ":");
    for (int i = 0; i < 31; ++i)
        hookFileSystem(names[i].c_str(), &fs[i]);
    // The last of the 31 names is the telling one. Had the empty prefix used up an entry, only 30
    // would have been left and "e30:" would have been dropped.
    EXPECT_EQ(getFileSystem("e30:x"), &fs[30]); // all 31 entries were still free
    for (int i = 0; i < 31; ++i)
        hookFileSystem(names[i].c_str(), nullptr);
}

TEST(FileHooksDeathTest, NullPrefixIsABrokenPrecondition) {
    NullFs fs;
    // The statement runs in a child process, so the table of this process is not touched. The
    // pattern is a regular expression, hence the escaped parentheses around the condition.
    EXPECT_DEATH(hookFileSystem(nullptr, &fs), "assertion \\(prefix != NULL\\) failed");
}

TEST(FileModes, LettersGiveTheOpenFlags) {
    using namespace Olvex::Platform;
    // Each known letter adds its flags. 'r' adds none but keeps fileCreate out, as "r" against "x"
    // shows, and '+' puts fileReadWrite in the place of fileWriteOnly, so that the two do not
    // occur together: "wb" has fileWriteOnly, "wb+" has fileReadWrite.
    struct {
        const char* mode;
        unsigned flags;
    } cases[] = {
        {"rb", fileBinary},
        {"wb", fileCreate | fileTruncate | fileWriteOnly | fileBinary},
        {"ab", fileAppend | fileCreate | fileWriteOnly | fileBinary},
        {"rb+", fileReadWrite | fileBinary},
        {"wb+", fileCreate | fileReadWrite | fileTruncate | fileBinary},
        {"ab+", fileAppend | fileCreate | fileReadWrite | fileBinary},
        {"r", 0},
        {"w", fileCreate | fileTruncate | fileWriteOnly},
        {"a", fileAppend | fileCreate | fileWriteOnly},
        {"+r", fileReadWrite},        // position does not matter
        {"bbrr", fileBinary},         // nor repetition
        {"x", fileCreate},            // no known letter: create, read-only
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeOpenFlags(c.mode), c.flags) << c.mode;
    // The values of the descriptor-level open they stand for.
    EXPECT_EQ(unsigned(fileAppend), 0x8u);
    // With these values the combinations above become plain numbers: "wb" is 0x100 + 0x200 + 0x1 +
    // 0x8000 = 0x8301, and "ab+" is 0x8 + 0x100 + 0x2 + 0x8000 = 0x810A.
    EXPECT_EQ(unsigned(fileCreate), 0x100u);
    EXPECT_EQ(unsigned(fileReadWrite), 0x2u);
    EXPECT_EQ(unsigned(fileTruncate), 0x200u);
    EXPECT_EQ(unsigned(fileWriteOnly), 0x1u);
    EXPECT_EQ(unsigned(fileBinary), 0x8000u);
}

// Null and empty modes end in two separate assertions, each with its own condition and position
// number. The path names no file, yet the result is not a null stream: a bad mode ends the
// process.
TEST(FileDefaultOptDeathTest, ModeMustBeNeitherNullNorEmpty) {
    // The assertion message carries the signature in exactly this spelling, so it is compared as
    // fixed text. Changing the message in fopen means changing it here.
    const std::string fn = "void *__cdecl Olvex::Sorvo::FileDefaultOpt::fopen(const char *,const char *)";
    // Puts a backslash before each character with a meaning in regular expressions, because
    // EXPECT_DEATH would read the asterisks, dots and parentheses of the message as operators.
    // "File(140)" becomes "File\(140\)".
    auto quote = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (std::strchr("\\^$.|?*+()[]{}", c))
                out += '\\';
            out += c;
        }
        return out;
    };
    EXPECT_DEATH(defaultFs()->fopen("/nonexistent", nullptr),
                 quote("***** Internal Program Error - assertion (mode != NULL) failed in " + fn +
                       ": Src/Sorvo3/File(140)"));
    EXPECT_DEATH(defaultFs()->fopen("/nonexistent", ""),
                 quote("***** Internal Program Error - assertion (len > 0) failed in " + fn +
                       ": Src/Sorvo3/File(142)"));
}

// POSIX umask returns the old mask only while setting a new one, so the mask is set to 0 and put
// back at once. In between, the whole process has no mask, so no other thread may create files
// meanwhile.
mode_t currentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// One file goes through the modes in turn, and each step starts from what the last one left:
// "hello", "hello world", "hello world!", "hello_world!", then empty. Reordering the steps changes
// the expected texts.
TEST(FileDefaultOpt, OpenModesCreateTruncateAndAppend) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string path = dir / "f";

    // "r" never creates.
    EXPECT_EQ(fs->fopen(path.c_str(), "r"), nullptr);
    EXPECT_FALSE(FileTest::exists(path));

    // "w" creates with 0600 (less the umask) and writes.
    void* s = fs->fopen(path.c_str(), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs->fwrite("hello", 1, 5, s), 5u);
    char c;
    // The refused read must do no harm to the stream: the close below still succeeds and the five
    // buffered bytes still reach the file.
    EXPECT_EQ(fs->fread(&c, 1, 1, s), 0u); // write-only
    EXPECT_EQ(fs->fclose(s), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With a umask of 022 the result stays 0600, since that mask clears only group and other bits.
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~currentUmask());
    EXPECT_EQ(FileTest::readFile(path), "hello");

    // The permission applies only to a file the call creates.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // 0640 is not what a creating open would give, so an open that reset the permissions of an
    // existing file would show up below.
    s = fs->fopen(path.c_str(), "a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs->fwrite(" world", 1, 6, s), 6u);
    EXPECT_EQ(fs->fread(&c, 1, 1, s), 0u); // write-only
    EXPECT_EQ(fs->fclose(s), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FileTest::readFile(path), "hello world");

    // "a" appends whatever the position says.
    s = fs->fopen(path.c_str(), "ab+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs->fseek(s, 0, 0), 0);
    EXPECT_EQ(fs->fwrite("!", 1, 1, s), 1u);
    EXPECT_EQ(fs->fclose(s), 0);
    EXPECT_EQ(FileTest::readFile(path), "hello world!");

    // "rb+" reads and writes in place without truncating.
    s = fs->fopen(path.c_str(), "rb+");
    ASSERT_NE(s, nullptr);
    // Six zeroed bytes, so that the five read below end in a null character and can be compared as
    // a string.
    char buffer[6] = {};
    EXPECT_EQ(fs->fread(buffer, 1, 5, s), 5u);
    EXPECT_STREQ(buffer, "hello");
    // A move by zero from the current place looks idle, but stdio requires a positioning call
    // between a read and a write on an update stream. It leaves the position at 5, the space,
    // which the write turns into an underscore.
    EXPECT_EQ(fs->fseek(s, 0, 1), 0);
    EXPECT_EQ(fs->fwrite("_", 1, 1, s), 1u);
    EXPECT_EQ(fs->fclose(s), 0);
    EXPECT_EQ(FileTest::readFile(path), "hello_world!");

    // "w" truncates.
    s = fs->fopen(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs->fclose(s), 0);
    EXPECT_EQ(FileTest::readFile(path), "");
}

TEST(FileDefaultOpt, StreamsAreCloseOnExecAndFullyBuffered) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string path = dir / "b";
    void* s = fs->fopen(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    int fd = Olvex::Platform::streamDescriptor(s);
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the descriptor from passing to programs that the process starts.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // 16000 bytes fit in the buffer of 16384, so nothing is on disk yet. The next 1000 make 17000,
    // which overfills it, so at least one full buffer is written out. How much more goes out is
    // left open, and the flush brings the rest.
    std::string block(16000, 'x');
    EXPECT_EQ(fs->fwrite(block.data(), 1, block.size(), s), block.size());
    EXPECT_EQ(FileTest::readFile(path).size(), 0u); // still in the 16 KiB buffer
    EXPECT_EQ(fs->fwrite(block.data(), 1, 1000, s), 1000u);
    EXPECT_GE(FileTest::readFile(path).size(), 16384u); // the full buffer went out
    EXPECT_EQ(fs->fflush(s), 0);
    EXPECT_EQ(FileTest::readFile(path).size(), 17000u);
    EXPECT_EQ(fs->ftell(s), 17000);
    EXPECT_EQ(fs->fclose(s), 0);
}

TEST(FileDefaultOpt, LinesAndThirtyTwoAndSixtyFourBitPositions) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string path = dir / "big";
    void* s = fs->fopen(path.c_str(), "wb+");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(fs->fputs("one\ntwo\n", s), 0);
    // A stream that was written has to be repositioned before it is read; this seek does that as
    // well as going back to the first line.
    EXPECT_EQ(fs->fseek(s, 0, 0), 0);
    char line[16];
    // On success fgets returns the caller's own buffer. The newline is kept in the line, which
    // puts the position at 4.
    EXPECT_EQ(fs->fgets(line, sizeof line, s), line);
    EXPECT_STREQ(line, "one\n");
    EXPECT_EQ(fs->ftell(s), 4);
    EXPECT_EQ(fs->fseek(s, -1, 0), -1); // before the start
    // The refused seek has not moved the stream.
    EXPECT_EQ(fs->ftell(s), 4);
    EXPECT_EQ(fs->fseek(s, 0, 7), -1); // no such origin

    // Past 2^31 the 32-bit position is refused, not cut; the 64-bit one works.
    const int64_t far = (int64_t(3) << 30) + 5;
    // far is 3221225477, above the 32-bit maximum of 2147483647. Seeking past the end does not
    // lengthen the file; only a write there would, and none follows.
    EXPECT_EQ(fs->fseek64(s, far, 0), 0);
    EXPECT_EQ(fs->ftell64(s), far);
    EXPECT_EQ(fs->ftell(s), -1);
    EXPECT_EQ(fs->fseek64(s, -2, 1), 0);
    EXPECT_EQ(fs->ftell64(s), far - 2);
    EXPECT_EQ(fs->fseek64(s, 0, 2), 0);
    // The end is still at 8, the two lines of four characters, in spite of the far seek.
    EXPECT_EQ(fs->ftell64(s), 8);

    // Vector writes are not supported.
    char text[] = "v";
    io_vec v = {text, 1};
    // writev takes a descriptor where the other calls take the stream, so the descriptor has to be
    // fetched from the stream first.
    EXPECT_EQ(fs->writev(Olvex::Platform::streamDescriptor(s), &v, 1), -1);
    EXPECT_EQ(fs->fclose(s), 0);
    EXPECT_EQ(FileTest::readFile(path), "one\ntwo\n");
}

// The stream keeps its position itself; stdio's own ftello is the oracle
// after every step of a long mixed sequence, in each update mode.
TEST(FileDefaultOpt, PositionsAgreeWithStdioThroughMixedOperations) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    // Both files are written anew for each mode, so every round starts from the same 5000 bytes.
    // The "wb" rounds then truncate both.
    for (const char* mode : {"wb+", "rb+", "ab+", "ab", "wb", "rb"}) {
        const std::string ours = dir / "ours", theirs = dir / "theirs";
        std::string seed(5000, '\0');
        // The pattern has ten characters: four letters, a newline, a null character and four more
        // letters. The newline gives fgets places to stop, and the null character checks that the
        // position counts bytes and not the length of the text returned.
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = "line\n\0data"[i % 10];
        FileTest::writeFile(ours, seed);
        FileTest::writeFile(theirs, seed);
        void* s = fs->fopen(ours.c_str(), mode);
        FILE* f = std::fopen(theirs.c_str(), mode);
        ASSERT_NE(s, nullptr) << mode;
        ASSERT_NE(f, nullptr) << mode;
        // The generator restarts at the same value for each mode, so a failure at a given step can
        // be repeated, and that step is the same operation in every mode.
        unsigned rng = 12345;
        auto next = [&rng](unsigned n) {
            // Unsigned arithmetic wraps, as the generator needs. The low bits of such a generator
            // repeat after a short cycle, so the result is taken from bit 8 upward.
            rng = rng * 1103515245u + 12345u;
            return (rng >> 8) % n;
        };
        char a[256], b[256];
        std::string data(256, 'w');
        for (int step = 0; step < 400; ++step) {
            // n lies between 1 and 200, which fits the buffers of 256 bytes.
            unsigned op = next(8), n = 1 + next(200);
            bool okOurs = true;
            switch (op) {
            case 0: okOurs = fs->fwrite(data.data(), 1, n, s) == std::fwrite(data.data(), 1, n, f); break;
            // Items of three bytes check that the position moves by bytes and not by items: n =
            // 200 gives 66 items and 198 bytes. Below n = 3 the call asks for no items at all.
            case 1: okOurs = fs->fwrite(data.data(), 3, n / 3, s) == std::fwrite(data.data(), 3, n / 3, f); break;
            case 2: okOurs = fs->fread(a, 1, n, s) == std::fread(b, 1, n, f); break;
            case 3: okOurs = fs->fread(a, 7, n / 7, s) == std::fread(b, 7, n / 7, f); break;
            case 4: {
                int origin = int(next(3));
                // From the start the offset goes up to 5999, past the seeded 5000 bytes. From the
                // current place or the end it runs from -200 to 199, so some targets lie before
                // the start; both sides then have to refuse, and the position check after the
                // switch shows that neither moved.
                int64_t offset = origin == 0 ? int64_t(next(6000)) : int64_t(next(400)) - 200;
                int rOurs = fs->fseek64(s, offset, origin);
                int rTheirs = fseeko(f, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
                okOurs = (rOurs == 0) == (rTheirs == 0);
                break;
            }
            case 5: okOurs = (fs->fgets(a, int(n), s) == nullptr) == (std::fgets(b, int(n), f) == nullptr); break;
            case 6: okOurs = (fs->fputs("text\n", s) >= 0) == (std::fputs("text\n", f) >= 0); break;
            case 7: okOurs = (fs->fflush(s) == 0) == (std::fflush(f) == 0); break;
            }
            EXPECT_TRUE(okOurs) << mode << " step " << step << " op " << op;
            // A differing result is noted and the run goes on, but a differing position stops it,
            // since the later steps would then work at different places and fail for no reason of
            // their own.
            ASSERT_EQ(fs->ftell64(s), int64_t(ftello(f))) << mode << " step " << step << " op " << op;
            if ((op == 2 || op == 3 || op == 5) && std::ferror(f))
                std::clearerr(f); // reading a write-only stream
        }
        // Both streams are closed before the files are compared, because buffered bytes reach the
        // disk only then.
        EXPECT_EQ(fs->fclose(s), 0);
        EXPECT_EQ(std::fclose(f), 0);
        EXPECT_EQ(FileTest::readFile(ours), FileTest::readFile(theirs)) << mode;
    }
}

TEST(FileDefaultOpt, DefaultBodiesOfTheInterface) {
    NullFs fs; // overrides only the pure operations
    IFileSystem& base = fs;
    io_vec v = {nullptr, 0};
    // The interface's own writev answers 0, unlike the default file system, which answers -1. The
    // 64-bit calls below answer -1, so a back end that implements only the pure operations has no
    // 64-bit positions.
    EXPECT_EQ(base.writev(1, &v, 1), 0);
    EXPECT_EQ(base.fseek64(&fs, 10, 0), -1);
    EXPECT_EQ(base.ftell64(&fs), -1);
}

TEST(FileDefaultOpt, StatAgainstThePlatform) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string path = dir / "s";
    FileTest::writeFile(path, std::string(1234, 'q'));
    FileInfo info;
    // The filler makes a field that stat leaves unset stand out; after zeroing, a forgotten field
    // could pass for a real 0.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(fs->stat(path.c_str(), &info), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_STREQ(info.name, path.c_str());
    // Here attrib holds the platform's mode bits cut to 16. The searches further down fill the
    // same field with a different set of values, so the two must not be compared with each other.
    EXPECT_EQ(info.attrib, uint16_t(st.st_mode));
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.writeTime, int64_t(st.st_mtime));
    EXPECT_EQ(info.accessTime, int64_t(st.st_atime));
    EXPECT_EQ(info.createTime, int64_t(st.st_ctime));

    ASSERT_EQ(fs->stat(dir.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.attrib));

    // A long path keeps its first 259 characters in the name.
    std::string longPath = dir.path();
    // "/." names the same directory again, so the path can grow to 300 characters or more and
    // still exist.
    while (longPath.size() < 300)
        longPath += "/.";
    ASSERT_EQ(fs->stat(longPath.c_str(), &info), 0);
    EXPECT_EQ(std::string(info.name), longPath.substr(0, 259));

    // A failure leaves the caller's record exactly as it was.
    FileInfo before;
    // Filling first gives the padding bytes a known value too, as the memcmp below looks at the
    // whole record.
    std::memset(&before, 0x3C, sizeof before);
    std::strcpy(before.name, "caller's own");
    info = before;
    EXPECT_NE(fs->stat((dir / "missing").c_str(), &info), 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST(FileDefaultOpt, SizesBeyondFourGiBAreWhole) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string path = dir / "sparse";
    void* s = fs->fopen(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    // This is 5368709121. Cut to 32 bits it would be 1073741825, so a lost upper half cannot go
    // unnoticed. Only the final byte is written; the hole before it needs no data.
    const int64_t size = (int64_t(5) << 30) + 1;
    ASSERT_EQ(fs->fseek64(s, size - 1, 0), 0);
    ASSERT_EQ(fs->fwrite("z", 1, 1, s), 1u);
    ASSERT_EQ(fs->fclose(s), 0);
    FileInfo info = {};
    ASSERT_EQ(fs->stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.size, uint64_t(size));
    // Cleared, so that the size found by stat cannot pass for the one the search reports.
    info = {};
    int h = fs->findfirst((dir.path() + "/sparse").c_str(), &info);
    ASSERT_NE(h, -1);
    EXPECT_EQ(info.size, uint64_t(size));
    fs->findclose(h);
}

TEST(FileDefaultOpt, RenameNeverReplacesAndRemoveKeepsDirectories) {
    TempDir dir;
    IFileSystem* fs = defaultFs();
    const std::string a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
    FileTest::writeFile(a, "A");
    FileTest::writeFile(b, "B");
    // The platform's own rename would replace b silently. This one fails with EEXIST and leaves
    // both files as they were.
    EXPECT_EQ(fs->rename(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(FileTest::readFile(a), "A");
    EXPECT_EQ(FileTest::readFile(b), "B");
    EXPECT_EQ(fs->rename(a.c_str(), c.c_str()), 0);
    EXPECT_FALSE(FileTest::exists(a));
    EXPECT_EQ(FileTest::readFile(c), "A");

    EXPECT_EQ(fs->mkdir(d.c_str()), 0);
    EXPECT_EQ(fs->mkdir(d.c_str()), -1); // exists
    EXPECT_EQ(fs->rename(d.c_str(), (dir / "e").c_str()), 0); // directories rename too
    EXPECT_EQ(fs->mkdir(d.c_str()), 0);
    // POSIX rename accepts an empty directory as the target for another directory, so this refusal
    // has to come from the file system class itself.
    EXPECT_EQ(fs->rename((dir / "e").c_str(), d.c_str()), -1); // not onto an empty directory
    EXPECT_EQ(fs->remove(d.c_str()), -1); // remove is for files
    EXPECT_TRUE(FileTest::exists(d));
    FileTest::writeFile(d + "/inner", "x");
    EXPECT_EQ(fs->rmdir(d.c_str()), -1); // not empty
    EXPECT_EQ(fs->remove((d + "/inner").c_str()), 0);
    EXPECT_EQ(fs->rmdir(d.c_str()), 0);
    EXPECT_FALSE(FileTest::exists(d));
    EXPECT_EQ(fs->remove((dir / "missing").c_str()), -1);

    EXPECT_EQ(fs->access(c.c_str(), 0), 0);
    EXPECT_EQ(fs->access(c.c_str(), 2), 0);
    EXPECT_EQ(fs->access(c.c_str(), 4), 0);
    EXPECT_EQ(fs->access(c.c_str(), 6), 0);
    EXPECT_EQ(fs->access((dir / "missing").c_str(), 0), -1);
}

TEST(FileDefaultOpt, DiskSpaceAgainstStatvfs) {
    TempDir dir;
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_EQ(defaultFs()->statfs(dir.path().c_str(), &freeToCaller, &total, &totalFree), 0);
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
    // The block counts of statvfs are in units of f_frsize. The total does not change while files
    // are written, so it is compared exactly.
    EXPECT_EQ(total, uint64_t(vfs.f_blocks) * vfs.f_frsize);
    // Others write to the disk meanwhile: free space within 1 GiB.
    const double slack = double(1u << 30);
    // f_bavail leaves out the blocks reserved for privileged users and f_bfree includes them,
    // which gives the order checked below: free to the caller, then free in all, then the total.
    EXPECT_NEAR(double(freeToCaller), double(uint64_t(vfs.f_bavail) * vfs.f_frsize), slack);
    EXPECT_NEAR(double(totalFree), double(uint64_t(vfs.f_bfree) * vfs.f_frsize), slack);
    EXPECT_LE(freeToCaller, totalFree);
    EXPECT_LE(totalFree, total);
    EXPECT_EQ(defaultFs()->statfs((dir / "missing").c_str(), &freeToCaller, &total, &totalFree), -1);
}

struct Found {
    uint16_t attrib;
    uint64_t size;
};

// Runs one search from start to end and collects it by name. A pattern without a match gives an
// empty map and no handle to close. Since the map is keyed by name, an entry reported twice would
// count once.
std::map<std::string, Found> searchAll(const std::string& pattern, int* handles = nullptr) {
    std::map<std::string, Found> found;
    FileInfo info;
    int h = defaultFs()->findfirst(pattern.c_str(), &info);
    if (h == -1)
        return found;
    if (handles)
        ++*handles;
    // findfirst has already filled the record with the first entry, so it is stored before
    // findnext is asked for another.
    do
        found[info.name] = Found{info.attrib, info.size};
    while (defaultFs()->findnext(h, &info) == 0);
    EXPECT_EQ(defaultFs()->findclose(h), 0);
    return found;
}

TEST(FileDefaultOpt, SearchesMatchTheLastPartAndReportAttributes) {
    TempDir dir;
    FileTest::writeFile(dir / "a.txt", std::string(1234, 'a'));
    FileTest::writeFile(dir / "b.txt", "b");
    FileTest::writeFile(dir / "c.log", "");
    FileTest::writeFile(dir / ".hidden", "h");
    FileTest::writeFile(dir / "ro", "r");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The number of open searches is compared with this starting value at the end, which reveals a
    // handle left open by any search in between.
    const int openBefore = Olvex::Platform::openFindCount();

    auto all = searchAll(dir.path() + "/*");
    std::set<std::string> names;
    for (const auto& e : all)
        names.insert(e.first);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", ".hidden", "a.txt", "b.txt", "c.log", "ro", "sub", "pipe"}));
    // The expected attributes are 0 for an ordinary file, 0x02 for a name with a leading dot, 0x01
    // for a file without write permission, 0x10 for a directory and 0x04 for the pipe. "." and
    // ".." begin with a dot as well, yet report only 0x10.
    EXPECT_EQ(all["a.txt"].attrib, 0);
    EXPECT_EQ(all["a.txt"].size, 1234u);
    EXPECT_EQ(all["c.log"].attrib, 0);
    EXPECT_EQ(all[".hidden"].attrib, 0x02);
    EXPECT_EQ(all["ro"].attrib, 0x01);
    EXPECT_EQ(all["sub"].attrib, 0x10);
    EXPECT_EQ(all["."].attrib, 0x10);
    EXPECT_EQ(all[".."].attrib, 0x10);
    EXPECT_EQ(all["pipe"].attrib, 0x04);

    // "ro", "sub" and "pipe" contain no dot and still match, so this pattern is not taken letter
    // by letter.
    EXPECT_EQ(searchAll(dir.path() + "/*.*").size(), all.size()); // "*.*" is every entry
    auto txt = searchAll(dir.path() + "/*.txt");
    EXPECT_EQ(txt.size(), 2u);
    EXPECT_TRUE(txt.count("a.txt") && txt.count("b.txt"));
    auto one = searchAll(dir.path() + "/?.log");
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(one.count("c.log"));
    EXPECT_EQ(searchAll(dir.path() + "/A.TXT").size(), 0u); // case-sensitive
    EXPECT_EQ(searchAll(dir.path() + "/sub").size(), 1u);   // a literal name finds the entry itself

    // Nothing found, a missing directory, an empty last part: -1, record untouched.
    FileInfo before;
    std::memset(&before, 0x77, sizeof before);
    std::strcpy(before.name, "kept");
    for (std::string pattern : {dir.path() + "/*.none", dir.path() + "/missing/*", dir.path() + "/"}) {
        FileInfo info = before;
        EXPECT_EQ(defaultFs()->findfirst(pattern.c_str(), &info), -1) << pattern;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << pattern;
    }

    // The end of a search and unknown handles.
    FileInfo info;
    // "b.*" matches b.txt alone, so the first findnext on this handle is already at the end. The
    // second search, opened meanwhile, must have a handle of its own.
    int h = defaultFs()->findfirst((dir.path() + "/b.*").c_str(), &info);
    ASSERT_NE(h, -1);
    int h2 = defaultFs()->findfirst((dir.path() + "/*").c_str(), &info);
    ASSERT_NE(h2, -1);
    EXPECT_NE(h, h2);
    info = before;
    EXPECT_EQ(defaultFs()->findnext(h, &info), -1);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    // Reaching the end does not close a search. Both still count as open until the caller closes
    // them, and a second close of the same handle fails.
    EXPECT_EQ(Olvex::Platform::openFindCount(), openBefore + 2);
    EXPECT_EQ(defaultFs()->findclose(h), 0);
    EXPECT_EQ(defaultFs()->findclose(h), -1);
    EXPECT_EQ(defaultFs()->findnext(h, &info), -1);
    EXPECT_EQ(defaultFs()->findclose(h2), 0);
    EXPECT_EQ(Olvex::Platform::openFindCount(), openBefore);
    ::chmod((dir / "ro").c_str(), 0644);
}

} // namespace

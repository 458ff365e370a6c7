// Packets under the system policy (the default), over a counting memory
// operator installed before the first use: record layout, putBuffer and
// resize, external, wrapper and sub-packets, handle copies and the sizes
// that must be refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory/PacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"
#include "Zarorove/Memory/SharePacketHelper.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::kPacketRecordSize;
using MemoryTest::CountingOperator;
using MemoryTest::LogCapture;
using MemoryTest::ReleaseRecorder;

namespace {

// Configuration is once per process: this file's process runs the system
// policy over the counting operator.
const bool s_configured = CountingOperator::configure(CPacketManager::policySystem);

// 10 gives 12 and 13 gives 16; the expected capacities are computed with it.
size_t alignUp4(size_t n) { return (n + 3) & ~size_t(3); }

// Checks that one operator block holds data, extra area and record in that order, for sizes on and
// beside multiples of 4 and extra sizes on both sides of the 255 cap.
TEST(PacketSystem, RecordLayoutTable)
{
    ASSERT_TRUE(s_configured);
    ASSERT_EQ(kPacketRecordSize % 8, 0u);
    const size_t sizes[] = {0, 1, 3, 10, 12, 13, 100, 1000, 4095, 65536};
    const size_t extras[] = {0, 1, 7, 10, 128, 255, 256, 1000};
    for (size_t size : sizes) {
        for (size_t ext : extras) {
            long mallocs = CountingOperator::mallocs();
            CPacket p(size, ext);
            ASSERT_TRUE(p.valid()) << size << "/" << ext;
            EXPECT_EQ(CountingOperator::mallocs(), mallocs + 1) << "one block per packet";
            // Read straight after the creation, since a further allocation through the operator
            // would replace the value.
            const size_t block = CountingOperator::lastSize();
            const size_t keptExt = ext > 255 ? 255 : ext;
            EXPECT_EQ(p.size(), size);
            // The capacity is the size rounded up to 4 and nothing more, unlike the pool policy,
            // where the data gets the rest of the run.
            EXPECT_EQ(p.capacity(), alignUp4(size)) << size << "/" << ext;
            EXPECT_EQ(p.getExtraSize(), keptExt);
            unsigned char* data = p.getBuffer();
            ASSERT_NE(data, nullptr);
            if (keptExt == 0) {
                EXPECT_EQ(p.getExtraData(), nullptr);
            } else {
                // Size 13 with 10 extra bytes: the capacity is 16, the extra area covers bytes 16
                // to 25, and the record starts at byte 26 or later, on an aligned address.
                EXPECT_EQ(p.getExtraData(), data + p.capacity()) << "extra area right after the capacity";
            }
            // The record lies in the block, after the extra area, aligned for
            // its 64-bit count and pointers.
            const unsigned char* record = static_cast<const unsigned char*>(MemoryTest::recordOf(p));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(Olvex::Memory::OldPacketInternal), 0u)
                << size << "/" << ext;
            EXPECT_GE(record, data + p.capacity() + keptExt);
            EXPECT_LE(record + kPacketRecordSize, data + block);
            // The whole capacity and extra area are usable.
            std::memset(data, 0xAB, p.capacity());
            if (keptExt)
                std::memset(p.getExtraData(), 0xCD, keptExt);
            EXPECT_EQ(p.size(), size) << "record intact after filling data and extra area";
        }
    }
}

TEST(PacketSystem, PutBufferAndResize)
{
    unsigned char bytes[32];
    // Distinct values from 1 to 32, so a copied byte tells which source position it came from.
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    CPacket p(10, 0);
    // 10 rounded up to 4 bytes; the two spare bytes are what the first putBuffer can fill.
    EXPECT_EQ(p.capacity(), 12u);
    EXPECT_EQ(p.getExtraData(), nullptr);
    long copies = CountingOperator::copies();
    // putBuffer appends behind the current size and cuts the length to the room left: 12 - 10 = 2
    // of the 20 bytes are taken, and the size grows to 12.
    EXPECT_EQ(p.putBuffer(bytes, 20), 2u);
    EXPECT_EQ(CountingOperator::copies(), copies + 1) << "copies go through the memory operator";
    EXPECT_EQ(p.size(), 12u);
    EXPECT_EQ(p.getBuffer()[10], 1);
    EXPECT_EQ(p.getBuffer()[11], 2);
    EXPECT_EQ(p.putBuffer(bytes, 20), 0u);
    // A resize beyond the capacity is refused and leaves the size as it was; the block is not
    // enlarged.
    EXPECT_FALSE(p.resize(13));
    EXPECT_EQ(p.size(), 12u);
    // Moves the append position back to the start, so the next putBuffer writes from byte 0.
    EXPECT_TRUE(p.resize(0));
    EXPECT_EQ(p.putBuffer(bytes, 5), 5u);
    EXPECT_EQ(std::memcmp(p.getBuffer(), bytes, 5), 0);
    EXPECT_EQ(p.putBuffer(bytes, 0), 0u);
    // A length above 4 GiB is not cut to its low 32 bits.
    EXPECT_EQ(p.putBuffer(bytes, (size_t(1) << 32) + 1), 7u);
    EXPECT_EQ(p.size(), 12u);

    CPacket full(100, 0);
    EXPECT_EQ(full.size(), 100u);
    EXPECT_EQ(full.putBuffer(bytes, 1), 0u) << "a fresh packet has no room left";
}

TEST(PacketSystem, RefusedSizes)
{
    LogCapture capture;
    // SIZE_MAX and SIZE_MAX - 2 wrap to 0 when rounded up to 4. 0xFFFFFFFE and 0xFFFFFFFF fit 32
    // bits themselves but round up to 2^32, which does not.
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 2, SIZE_MAX - 300, size_t(1) << 32, 0xFFFFFFFFu, 0xFFFFFFFEu};
    for (size_t size : sizes) {
        for (size_t ext : {size_t(0), size_t(10)}) {
            LogCapture::clear();
            long mallocs = CountingOperator::mallocs();
            CPacket p(size, ext);
            EXPECT_FALSE(p.valid()) << size;
            // The refusal comes before the operator is asked, so its counter stands still.
            EXPECT_EQ(CountingOperator::mallocs(), mallocs) << "nothing allocated for " << size;
            EXPECT_EQ(LogCapture::text(),
                      MemoryTest::format("info  PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size,
                                         ext));
        }
    }
    // A memory operator that refuses gives the same line.
    CountingOperator::refuse() = true;
    LogCapture::clear();
    CPacket q(100, 0);
    // Switched back before the checks, because the operator is shared by the whole process and
    // later tests need memory from it.
    CountingOperator::refuse() = false;
    EXPECT_FALSE(q.valid());
    EXPECT_EQ(LogCapture::text(), "info  PacketInternal::create(): NO enough, need size(100) ext(0)\n");
}

// Follows two records through copies, assignments and resets: a record is freed when its last
// handle lets go, neither earlier nor twice.
TEST(PacketSystem, HandleCopiesFreeExactlyOnceAtTheRightMoment)
{
    long frees = CountingOperator::frees();
    {
        CPacket a(64, 16);
        std::memcpy(a.getBuffer(), "payload", 8);
        CPacket b(a);
        EXPECT_EQ(b.getBuffer(), a.getBuffer());
        // Drops a's reference only; b still refers to the same record.
        a.reset();
        EXPECT_FALSE(a.valid());
        a.reset(); // nothing on an invalid handle
        EXPECT_EQ(CountingOperator::frees(), frees) << "the copy keeps the record";
        EXPECT_STREQ(reinterpret_cast<char*>(b.getBuffer()), "payload");

        CPacket c;
        c = b;
        c = c; // self-assignment changes nothing
        c = b; // the same record: nothing happens
        EXPECT_TRUE(b.resize(3));
        EXPECT_EQ(c.size(), 3u) << "resize through one handle is seen through the other";
        b = CPacket(); // assigning an invalid handle releases b's reference
        EXPECT_FALSE(b.valid());
        EXPECT_EQ(CountingOperator::frees(), frees);

        CPacket d(32, 0);
        // A fresh count, because d brings a second record whose release is checked on its own.
        long before = CountingOperator::frees();
        d = c; // d's own record goes now
        EXPECT_EQ(CountingOperator::frees(), before + 1);
        // d took a reference in the assignment, so it is now the last handle of the first record.
        c.reset();
        EXPECT_EQ(CountingOperator::frees(), before + 1);
        EXPECT_EQ(d.size(), 3u);
    } // d goes: the first record is freed here
    // One free for the 32-byte packet that d gave up and one for the 64-byte packet.
    EXPECT_EQ(CountingOperator::frees(), frees + 2);

    CPacket invalid;
    EXPECT_FALSE(invalid.valid());
    EXPECT_EQ(invalid.size(), 0u);
    EXPECT_EQ(invalid.capacity(), 0u);
    EXPECT_EQ(invalid.getExtraSize(), 0u);
    EXPECT_EQ(invalid.getBuffer(), nullptr);
    EXPECT_EQ(invalid.getExtraData(), nullptr);
    // The address of the handle merely serves as a non-null source; nothing is copied from it.
    EXPECT_EQ(invalid.putBuffer(&invalid, 4), 0u);
    // Even a resize to 0 fails, since there is no record whose size could be set.
    EXPECT_FALSE(invalid.resize(0));
    CPacket copy(invalid);
    EXPECT_FALSE(copy.valid());
}

// An external packet starts with a declared size and no buffer; putBuffer then attaches the
// caller's memory. The release function runs once, when the last handle goes, and only if a buffer
// was attached.
TEST(PacketSystem, ExternalPackets)
{
    ReleaseRecorder recorder;
    int freeArg = 0;
    unsigned char buffer[100];
    {
        // Size and capacity report the declared 4096 although there is no buffer yet, so a size
        // above 0 does not mean that getBuffer() is non-null.
        CPacket p(4096u, recorder.delegate(), &freeArg, 16);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.size(), 4096u);
        EXPECT_EQ(p.capacity(), 4096u);
        EXPECT_EQ(p.getBuffer(), nullptr);
        EXPECT_EQ(p.getExtraSize(), 16u);
        ASSERT_NE(p.getExtraData(), nullptr);
        std::memset(p.getExtraData(), 0, 16);
        // A length that the 32-bit size cannot hold attaches nothing.
        EXPECT_EQ(p.putBuffer(buffer, (size_t(1) << 32) + 100), 0u);
        EXPECT_EQ(p.getBuffer(), nullptr);
        EXPECT_EQ(p.size(), 4096u);
        EXPECT_EQ(p.putBuffer(buffer, 100), 100u);
        // The same pointer comes back: the bytes were attached, not copied, so the buffer has to
        // stay valid while the packet uses it.
        EXPECT_EQ(p.getBuffer(), buffer);
        // The size becomes the attached length in place of the declared one.
        EXPECT_EQ(p.size(), 100u);
        CPacket q(p);
        p.reset();
        EXPECT_EQ(recorder.count(), 0u);
    }
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls[0].first, &freeArg);
    // The release function gets the caller's argument and the declared 4096, not the buffer and
    // not the attached 100.
    EXPECT_EQ(recorder.calls[0].second, 4096u);

    // Never attached: the release function is not called.
    {
        CPacket p(4096u, recorder.delegate(), &freeArg, 0);
        EXPECT_EQ(p.getExtraData(), nullptr);
    }
    EXPECT_EQ(recorder.count(), 1u);
    // An empty release function is never called.
    {
        CPacket p(64u, Olvex::Sorvo::TFunction2<void, void*, size_t>(), &freeArg, 300);
        EXPECT_EQ(p.getExtraSize(), 255u);
        // With a buffer attached, the end of the scope reaches the point where a release function
        // would be called.
        p.putBuffer(buffer, 10);
    }
}

// A wrapper packet uses the caller's buffer from the start and has no extra area; its release
// function gets the buffer itself.
TEST(PacketSystem, WrapperPackets)
{
    ReleaseRecorder recorder;
    unsigned char buffer[64];
    {
        CPacket p(buffer, 64, recorder.delegate());
        EXPECT_EQ(p.size(), 64u);
        EXPECT_EQ(p.capacity(), 64u);
        EXPECT_EQ(p.getBuffer(), buffer);
        EXPECT_EQ(p.getExtraData(), nullptr);
        EXPECT_EQ(p.getExtraSize(), 0u);
        EXPECT_TRUE(p.resize(10));
        // Appends at byte 10 and makes the size 14; the source starts at byte 32, so the two
        // ranges of the buffer do not overlap.
        EXPECT_EQ(p.putBuffer(buffer + 32, 4), 4u);
        CPacket q = p;
        p.reset();
        EXPECT_EQ(recorder.count(), 0u);
    }
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls[0].first, buffer);
    // 10 from the resize plus 4 appended bytes, not the 64 given at creation.
    EXPECT_EQ(recorder.calls[0].second, 14u) << "called with the current size";
    {
        CPacket p(buffer, 64, Olvex::Sorvo::TFunction2<void, void*, size_t>());
        EXPECT_TRUE(p.valid());
    }
    LogCapture capture;
    CPacket huge(buffer, size_t(1) << 32, recorder.delegate());
    EXPECT_FALSE(huge.valid()) << "4 GiB does not fit the 32-bit size";
    // The refused wrapper did not call the release function, so the buffer remains the caller's to
    // release.
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(PacketSystem, SubPacketRanges)
{
    LogCapture capture;
    CPacket huge(100, 0);
    // A range is valid when offset < 100 and size <= 100 - offset. So {0, 0} passes, while {100,
    // 0} fails although it asks for no bytes. SIZE_MAX + 1 wraps to 0, so a test of the plain sum
    // would let the two SIZE_MAX rows through.
    struct { size_t offset, size; bool valid; } table[] = {
        {0, 100, true}, {0, 0, true}, {99, 1, true}, {50, 50, true}, {99, 2, false}, {100, 0, false},
        {50, 51, false}, {SIZE_MAX, 1, false}, {1, SIZE_MAX, false}, {101, 0, false},
    };
    for (const auto& row : table) {
        LogCapture::clear();
        CPacket sub(huge, row.offset, row.size, 8);
        EXPECT_EQ(sub.valid(), row.valid) << row.offset << "+" << row.size;
        if (row.valid) {
            // The sub-packet points into the larger packet's data; nothing is copied.
            EXPECT_EQ(sub.getBuffer(), huge.getBuffer() + row.offset);
            EXPECT_EQ(sub.size(), row.size);
            // The capacity ends with the sub-packet's own range, so putBuffer cannot run on into
            // the bytes behind it.
            EXPECT_EQ(sub.capacity(), row.size);
            EXPECT_EQ(sub.getExtraSize(), 8u);
            EXPECT_NE(sub.getExtraData(), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(MemoryTest::recordOf(sub)) % 8, 0u);
        } else {
            EXPECT_NE(LogCapture::text().find(MemoryTest::format(
                          "PacketInternal::create() offset or size is invalid!! huge_size(%zu), offset(%zu), size(%zu)\n",
                          size_t(100), row.offset, row.size)),
                      std::string::npos)
                << LogCapture::text();
            EXPECT_EQ(LogCapture::text().rfind("warn  [Src/Memory/PacketInternal:150] tid:", 0), 0u);
        }
    }
    // A sub-packet keeps the larger packet alive.
    long frees = CountingOperator::frees();
    CPacket sub(huge, 10, 20, 300);
    EXPECT_EQ(sub.getExtraSize(), 255u);
    huge.reset();
    EXPECT_EQ(CountingOperator::frees(), frees);
    // The data is still writable although the handle it was made from is gone.
    std::memset(sub.getBuffer(), 1, sub.size());
    // A sub-packet can be the source of another; the original block then lives on after the
    // handles huge and sub are both reset.
    CPacket subOfSub(sub, 5, 5, 0);
    sub.reset();
    EXPECT_EQ(CountingOperator::frees(), frees);
    subOfSub.reset();
    // One counted free for three packets: the records of the sub-packets do not go back through
    // the counting operator, the original block does.
    EXPECT_EQ(CountingOperator::frees(), frees + 1);

    // Of an invalid handle, and of an external packet without a buffer yet.
    LogCapture::clear();
    CPacket none;
    // An invalid handle counts as size 0, so offset 0 is already outside it.
    EXPECT_FALSE(CPacket(none, 0, 0, 0).valid());
    EXPECT_NE(LogCapture::text().find("huge_size(0), offset(0), size(0)"), std::string::npos);
    // Declared before the external packet and so destroyed after it: the release at the end of the
    // test still finds its recorder.
    ReleaseRecorder recorder;
    CPacket external(256u, recorder.delegate(), NULL, 0);
    LogCapture::clear();
    // The range fits the declared 256 bytes, but there is no memory to point into until putBuffer
    // attaches some.
    EXPECT_FALSE(CPacket(external, 0, 16, 0).valid());
    EXPECT_NE(LogCapture::text().find("huge_size(256), offset(0), size(16)"), std::string::npos);
    unsigned char bytes[256];
    external.putBuffer(bytes, 256);
    CPacket view(external, 16, 16, 0);
    EXPECT_EQ(view.getBuffer(), bytes + 16);
}

// Both conversions return a handle on the same data, and the returned handle holds its own
// reference: the packet is freed when copy is reset, not when p goes. Invalid handles come back
// invalid.
TEST(PacketSystem, SharePacketHelper)
{
    Olvex::Memory::CSharePacketHelper* helper = Olvex::Memory::CSharePacketHelper::instance();
    ASSERT_EQ(helper, Olvex::Memory::CSharePacketHelper::instance());
    long frees = CountingOperator::frees();
    CPacket copy;
    {
        CPacket p(16, 0);
        copy = helper->toDescribePacket(p);
        EXPECT_EQ(copy.getBuffer(), p.getBuffer());
        EXPECT_EQ(helper->toOriginalPacket(p).getBuffer(), p.getBuffer());
    }
    EXPECT_EQ(CountingOperator::frees(), frees);
    EXPECT_TRUE(copy.valid());
    copy.reset();
    EXPECT_EQ(CountingOperator::frees(), frees + 1);
    EXPECT_FALSE(helper->toDescribePacket(CPacket()).valid());
    EXPECT_FALSE(helper->toOriginalPacket(CPacket()).valid());
    EXPECT_FALSE(helper->initSharePacket(NULL));
}

// Without a pool the manager reports zero sizes and a null pool buffer, and its malloc goes to the
// memory operator.
TEST(PacketSystem, ManagerUnderTheSystemPolicy)
{
    CPacketManager* pm = CPacketManager::instance();
    EXPECT_EQ(pm->getBufferSize(), 0u);
    EXPECT_EQ(pm->getFreeSize(), 0u);
    EXPECT_EQ(pm->getPoolBuffer(), nullptr);
    long mallocs = CountingOperator::mallocs();
    void* p = pm->malloc(100);
    EXPECT_EQ(CountingOperator::mallocs(), mallocs + 1);
    char text[] = "hello";
    // Six bytes: the five letters and the terminating zero that the string comparison needs.
    EXPECT_EQ(pm->memcpy(p, text, 6), p);
    EXPECT_STREQ(static_cast<char*>(p), "hello");
    pm->free(p);
    LogCapture capture;
    pm->dumpNodes();
    EXPECT_EQ(LogCapture::text(), "info  CPacketManager dump: SYS Policy\n");
}

} // namespace

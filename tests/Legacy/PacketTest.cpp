// The previous generation's packets under the system policy, over a memory
// operator that counts its calls (so each packet's one free is seen).
// test-needs: Memory Utils
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory/MemoryTestSupport.h"
#include "Zarorove/Legacy/Packet.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"

using MemoryTest::CountingOperator;
using MemoryTest::LogCapture;

namespace {

const bool s_configured = CountingOperator::configure(Olvex::Memory::CPacketManager::policySystem);

bool allBytes(const unsigned char* p, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != value)
            return false;
    return true;
}

TEST(LegacyPacket, SizesHeaderAndLength) {
    ASSERT_TRUE(s_configured);
    ::CPacket packet(100);
    ASSERT_TRUE(packet.Valid());
    EXPECT_FALSE(packet.Invalid());
    EXPECT_EQ(100u, packet.GetLength());
    EXPECT_EQ(100u, packet.GetSize());
    EXPECT_EQ(0u, packet.GetLeft());
    EXPECT_EQ(128u, packet.GetHeaderSize());
    unsigned char* header = packet.GetHeader();
    ASSERT_NE(nullptr, header);
    ASSERT_NE(nullptr, packet.GetBuffer());
    // The header lies outside the data.
    EXPECT_TRUE(header >= packet.GetBuffer() + 100 || header + 128 <= packet.GetBuffer());
    std::memset(header, 0xA5, 128);
    packet.ClearHeader();
    EXPECT_TRUE(allBytes(header, 128, 0));

    EXPECT_EQ(1u, packet.SetLength(50));
    EXPECT_EQ(50u, packet.GetLength());
    EXPECT_EQ(50u, packet.GetLeft());
    EXPECT_EQ(0u, packet.SetLength(101));
    EXPECT_EQ(50u, packet.GetLength());
    // A length beyond 32 bits is not cut to a small one.
    EXPECT_EQ(0u, packet.SetLength(0x100000000ul + 10));
    EXPECT_EQ(50u, packet.GetLength());

    // PutBuffer appends up to the capacity.
    std::vector<unsigned char> bytes(80, 0x3C);
    EXPECT_EQ(50u, packet.PutBuffer(bytes.data(), bytes.size()));
    EXPECT_EQ(100u, packet.GetLength());
    EXPECT_TRUE(allBytes(packet.GetBuffer() + 50, 50, 0x3C));
    EXPECT_EQ(0u, packet.PutBuffer(bytes.data(), bytes.size()));

    const ::CPacket& constant = packet;
    EXPECT_TRUE(constant.Valid());
    EXPECT_FALSE(constant.Invalid());
}

TEST(LegacyPacket, OversizedRequestsLeaveTheObjectEmpty) {
    LogCapture capture;
    // 2^31 and up is negative as a 32-bit size; 2^32 + 100 must not become a
    // packet of 100 bytes.
    const unsigned long sizes[] = {0x80000000ul, 0xFFFFFFFFul, 0x100000000ul + 100, ~0ul};
    for (unsigned long size : sizes) {
        LogCapture::clear();
        const long mallocs = CountingOperator::mallocs();
        ::CPacket packet(size);
        EXPECT_FALSE(packet.Valid()) << size;
        EXPECT_TRUE(packet.Invalid()) << size;
        EXPECT_EQ(nullptr, packet.GetBuffer()) << size;
        EXPECT_EQ(0u, packet.GetSize()) << size;
        EXPECT_EQ(mallocs, CountingOperator::mallocs()) << size;
        EXPECT_TRUE(LogCapture::contains("PacketInternal::create(): NO enough")) << size << LogCapture::text();
    }
    // The largest accepted size is still a 31-bit one (not allocated here).
}

TEST(LegacyPacket, EmptyObjects) {
    ::CPacket empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_TRUE(empty.Invalid());
    EXPECT_EQ(0u, empty.GetSize());
    EXPECT_EQ(0u, empty.GetLength());
    EXPECT_EQ(0u, empty.GetLeft());
    EXPECT_EQ(nullptr, empty.GetBuffer());
    EXPECT_EQ(nullptr, empty.GetHeader());
    EXPECT_EQ(0u, empty.GetHeaderSize());
    unsigned char byte = 1;
    EXPECT_EQ(0u, empty.PutBuffer(&byte, 1));
    EXPECT_EQ(0u, empty.SetLength(0));
    empty.ClearHeader();

    Olvex::Memory::CPacket converted = empty;
    EXPECT_FALSE(converted.valid());

    ::CPacket fromInvalid{Olvex::Memory::CPacket()};
    EXPECT_TRUE(fromInvalid.Invalid());
    ::CPacket copyOfEmpty(empty);
    EXPECT_TRUE(copyOfEmpty.Invalid());

    // Assigning an empty object empties a full one, and its packet goes.
    const long frees = CountingOperator::frees();
    ::CPacket full(10);
    ASSERT_TRUE(full.Valid());
    full = empty;
    EXPECT_TRUE(full.Invalid());
    EXPECT_EQ(frees + 1, CountingOperator::frees());
}

TEST(LegacyPacket, CopiesShareTheBytesAndFreeOnce) {
    const long frees = CountingOperator::frees();
    ::CPacket* first = new ::CPacket(16);
    ASSERT_TRUE(first->Valid());
    for (int i = 0; i < 16; ++i)
        first->GetBuffer()[i] = static_cast<unsigned char>(i * 7);
    ::CPacket copy(*first);
    EXPECT_EQ(first->GetBuffer(), copy.GetBuffer());
    delete first;
    EXPECT_EQ(frees, CountingOperator::frees());
    ASSERT_TRUE(copy.Valid());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<unsigned char>(i * 7), copy.GetBuffer()[i]);

    // Assignment between two full objects: the target's own packet goes,
    // and both then share one.
    ::CPacket other(8);
    other = copy;
    EXPECT_EQ(frees + 1, CountingOperator::frees());
    EXPECT_EQ(copy.GetBuffer(), other.GetBuffer());
    other = other; // self-assignment keeps it
    EXPECT_TRUE(other.Valid());
    EXPECT_EQ(copy.GetBuffer(), other.GetBuffer());

    // Assignment into an empty object makes a new share.
    ::CPacket late;
    late = copy;
    EXPECT_EQ(copy.GetBuffer(), late.GetBuffer());

    // Through the current handle and back.
    Olvex::Memory::CPacket current = copy;
    EXPECT_EQ(copy.GetBuffer(), current.getBuffer());
    ::CPacket back(current);
    EXPECT_EQ(copy.GetBuffer(), back.GetBuffer());
    EXPECT_EQ(128u, back.GetHeaderSize());

    copy = ::CPacket();
    other = ::CPacket();
    late = ::CPacket();
    back = ::CPacket();
    EXPECT_EQ(frees + 1, CountingOperator::frees());
    current.reset();
    EXPECT_EQ(frees + 2, CountingOperator::frees());
}

struct ReleaseRecord {
    int calls = 0;
    void* arg = nullptr;
    size_t size = 0;
    void release(void* a, size_t n) {
        ++calls;
        arg = a;
        size = n;
    }
};

TEST(LegacyPacket, ExternalBuffer) {
    ReleaseRecord record;
    unsigned char storage[64];
    {
        ::CPacket packet(64u, Olvex::Sorvo::TFunction2<void, void*, size_t>(&ReleaseRecord::release, &record),
                         storage);
        ASSERT_TRUE(packet.Valid());
        EXPECT_EQ(64u, packet.GetSize());
        EXPECT_EQ(128u, packet.GetHeaderSize());
        EXPECT_NE(nullptr, packet.GetHeader());
        EXPECT_EQ(64u, packet.PutBuffer(storage, 64));
        EXPECT_EQ(storage, packet.GetBuffer());
        EXPECT_EQ(64u, packet.GetLength());
        EXPECT_EQ(0u, packet.GetLeft());
        ::CPacket copy(packet);
        (void)copy;
    }
    EXPECT_EQ(1, record.calls);
    EXPECT_EQ(static_cast<void*>(storage), record.arg);
    EXPECT_EQ(64u, record.size);

    // Attached with more bytes than announced: no room left, not a wrapped count.
    ReleaseRecord other;
    ::CPacket over(16u, Olvex::Sorvo::TFunction2<void, void*, size_t>(&ReleaseRecord::release, &other), storage);
    ASSERT_TRUE(over.Valid());
    over.PutBuffer(storage, 32);
    EXPECT_EQ(0u, over.GetLeft());
}

TEST(LegacyPacket, ManagerForwardsToTheCurrentOne) {
    IPacketManager* manager = IPacketManager::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, IPacketManager::instance());
    Olvex::Memory::CPacketManager* current = Olvex::Memory::CPacketManager::instance();
    EXPECT_EQ(current->getBufferSize(), manager->getBufferSize());
    EXPECT_EQ(0u, manager->getBufferSize()); // no pool under the system policy
    EXPECT_EQ(0u, manager->getFreeSize());
    LogCapture capture;
    manager->dumpNodes();
    EXPECT_TRUE(LogCapture::contains("CPacketManager dump: SYS Policy\n")) << LogCapture::text();
}

} // namespace

// The packet-memory interface as a program sees it: through the shared
// library and its public headers only.
// test-link: shared
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Zarorove/Memory.h"

using namespace Olvex::Memory;

namespace {

// Takes a short path through packets, a buffer and a block pool, checking addresses, sizes and the
// end of ownership. Shares and sub-packets must point into the packet's own bytes, not at copies.
// Owner stands at the end of a wrapped packet's life: it logs the size handed to each release
// call, so the test can inspect it once the packet is gone.
struct Owner {
    std::vector<size_t> released;
    void release(void*, size_t size) { released.push_back(size); }
};

TEST(MemoryExportedSurface, PacketsBufferPoolAndHelper)
{
    CPacketManager* manager = CPacketManager::instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getBufferSize(), 0u) << "the default policy has no pool";

    CPacket packet(100, 16);
    ASSERT_TRUE(packet.valid());
    EXPECT_EQ(packet.capacity(), 100u);
    EXPECT_EQ(packet.getExtraSize(), 16u);
    CPacket share = CSharePacketHelper::instance()->toDescribePacket(packet);
    EXPECT_EQ(share.getBuffer(), packet.getBuffer());
    CPacket sub(packet, 10, 20, 0);
    EXPECT_EQ(sub.getBuffer(), packet.getBuffer() + 10);

    Owner owner;
    unsigned char bytes[32] = {};
    {
        CPacket wrapper(bytes, sizeof bytes,
                        Olvex::Sorvo::TFunction2<void, void*, size_t>(&Owner::release, &owner));
        // The callback gets the current size, so 8 is expected, not the 32 it was built with.
        wrapper.resize(8);
    }
    ASSERT_EQ(owner.released.size(), 1u);
    EXPECT_EQ(owner.released[0], 8u);

    CBuffer buffer;
    EXPECT_EQ(buffer.putBuffer(bytes, 32), 32u);
    EXPECT_EQ(buffer.size(), 32u);

    Detail::CMemPool pool(16, 4);
    void* block = pool.malloc();
    EXPECT_NE(block, nullptr);
    pool.free(block);
    EXPECT_EQ(pool.malloc(), block);
}

} // namespace

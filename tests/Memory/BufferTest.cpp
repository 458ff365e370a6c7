// CBuffer against std::vector<unsigned char> on random operations, the
// growth-step cases, appends from the buffer's own bytes, and sizes whose
// sums overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Buffer.h"

using Olvex::Memory::CBuffer;
using MemoryTest::LogCapture;

namespace {

// Pins down the size, capacity and contents CBuffer reports after each call: hand-picked sizes
// first, then a seeded random run against a model, then sizes near SIZE_MAX. The random run
// predicts the capacity as well as the bytes, so it restates the growth rule through roundUp
// instead of asking the buffer. roundUp(250, 100) is 349 / 100 * 100 = 300, while a step of 0
// leaves the size exact. A refused request must leave size, capacity and bytes as they were.
size_t roundUp(size_t n, size_t step) { return step == 0 ? n : (n + step - 1) / step * step; }

TEST(Buffer, NewBufferAndTheGrowthStep)
{
    CBuffer b;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.getBuffer(), nullptr);
    EXPECT_EQ(b.putBuffer(NULL, 0), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.getBuffer(), nullptr);

    CBuffer s;
    // With no block yet, setting the step allocates one step at once, so 100 bytes exist before
    // any are in use.
    s.setIncreasedSize(100);
    EXPECT_EQ(s.capacity(), 100u);
    EXPECT_EQ(s.size(), 0u);
    unsigned char bytes[300];
    for (int i = 0; i < 300; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(s.putBuffer(bytes, 10), 10u);
    EXPECT_EQ(s.capacity(), 100u);
    EXPECT_EQ(s.putBuffer(bytes + 10, 95), 95u);
    EXPECT_EQ(s.capacity(), 200u);
    EXPECT_EQ(s.size(), 105u);
    EXPECT_EQ(std::memcmp(s.getBuffer(), bytes, 105), 0);
    s.resize(250);
    EXPECT_EQ(s.capacity(), 300u);
    EXPECT_EQ(s.size(), 250u);
    EXPECT_EQ(std::memcmp(s.getBuffer(), bytes, 105), 0) << "growth keeps the bytes in use";

    CBuffer r;
    r.setIncreasedSize(64);
    // 1000 is no multiple of 64; a rounded reserve would give 1024.
    r.reserve(1000);
    EXPECT_EQ(r.capacity(), 1000u) << "reserve takes no step";
    r.resize(10);
    // Read after resize(10), since getBuffer() gives null while the size is 0, whatever the
    // capacity.
    unsigned char* before = r.getBuffer();
    r.reserve(500);
    r.resize(900);
    EXPECT_EQ(r.getBuffer(), before) << "no growth, no move";
    EXPECT_EQ(r.size(), 900u);
    r.resize(3);
    EXPECT_EQ(r.capacity(), 1000u) << "shrinking keeps the capacity";
    r.reset();
    EXPECT_EQ(r.capacity(), 0u);
    EXPECT_EQ(r.putBuffer(bytes, 7), 7u);
    EXPECT_EQ(r.capacity(), 7u);
    // This append has to grow, from 7 to 8; a step of 64 left over from before reset() would give
    // 64.
    EXPECT_EQ(r.putBuffer(bytes, 1), 1u);
    EXPECT_EQ(r.capacity(), 8u) << "a fresh block has step 0 again";
}

TEST(Buffer, AppendFromItsOwnBytesWhileGrowing)
{
    CBuffer b;
    unsigned char bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<unsigned char>(i * 3);
    b.putBuffer(bytes, 64);
    // The block must be exactly full, or the next append would fit and not replace it.
    ASSERT_EQ(b.capacity(), 64u);
    // The source is the buffer's own block, which the growth replaces.
    EXPECT_EQ(b.putBuffer(b.getBuffer(), 64), 64u);
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(std::memcmp(b.getBuffer(), bytes, 64), 0);
    EXPECT_EQ(std::memcmp(b.getBuffer() + 64, bytes, 64), 0);
    // And without growth, overlapping the end.
    b.reserve(1000);
    // The source ends at offset 128, right where the new bytes start. Offset 100 lies 36 bytes
    // into the second copy of the pattern, hence bytes + 36 below.
    EXPECT_EQ(b.putBuffer(b.getBuffer() + 100, 28), 28u);
    EXPECT_EQ(std::memcmp(b.getBuffer() + 128, bytes + 36, 28), 0);
}

TEST(Buffer, RandomOperationsAgainstAVector)
{
    std::mt19937 rng(7);
    for (int run = 0; run < 20; ++run) {
        CBuffer b;
        std::vector<unsigned char> model;
        // The model's view of the allocation. hasBlock is kept apart from capacity because a
        // request for 0 bytes also counts as making a block: a later setIncreasedSize() then only
        // stores the step and the capacity stays 0.
        size_t capacity = 0;
        size_t step = 0;
        bool hasBlock = false;
        for (int op = 0; op < 400; ++op) {
            switch (rng() % 10) {
            case 0: case 1: case 2: case 3: { // append fresh bytes
                size_t len = rng() % 300;
                // One spare byte keeps data() non-null when len is 0; it is never appended.
                std::vector<unsigned char> data(len + 1);
                for (auto& x : data)
                    x = static_cast<unsigned char>(rng());
                ASSERT_EQ(b.putBuffer(data.data(), len), len);
                if (!hasBlock) {
                    capacity = len;
                    step = 0;
                    hasBlock = true;
                } else if (capacity - model.size() < len) {
                    // With step 50, capacity 150 and 120 bytes in use, 40 more need 160 and give
                    // 200.
                    capacity = roundUp(model.size() + len, step);
                }
                model.insert(model.end(), data.begin(), data.begin() + len);
                break;
            }
            case 4: { // append from the buffer's own bytes
                if (model.empty())
                    break;
                size_t from = rng() % model.size();
                size_t len = rng() % (model.size() - from + 1);
                // Copied first, because a vector may not insert a range of its own elements.
                std::vector<unsigned char> copy(model.begin() + from, model.begin() + from + len);
                ASSERT_EQ(b.putBuffer(b.getBuffer() + from, len), len);
                if (capacity - model.size() < len)
                    capacity = roundUp(model.size() + len, step);
                model.insert(model.end(), copy.begin(), copy.end());
                break;
            }
            case 5: { // resize; fill the grown bytes so that they are known
                size_t n = rng() % 1500;
                size_t old = model.size();
                b.resize(n);
                if (!hasBlock) {
                    capacity = n;
                    step = 0;
                    hasBlock = true;
                } else if (n > capacity) {
                    capacity = roundUp(n, step);
                }
                model.resize(n);
                // The vector zeroes its new elements, but nothing is assumed about the buffer's,
                // so both get the same random bytes. After a shrink the loop does not run.
                for (size_t i = old; i < n; ++i) {
                    model[i] = static_cast<unsigned char>(rng());
                    b.getBuffer()[i] = model[i];
                }
                break;
            }
            case 6: { // reserve
                size_t n = rng() % 2000;
                b.reserve(n);
                if (!hasBlock) {
                    capacity = n;
                    step = 0;
                    hasBlock = true;
                } else if (n > capacity) {
                    capacity = n;
                }
                break;
            }
            case 7: { // growth step
                size_t s = rng() % 200;
                b.setIncreasedSize(s);
                // Only a buffer with no block allocates here; otherwise the new step waits for the
                // next growth by append or resize.
                if (!hasBlock) {
                    capacity = s;
                    hasBlock = true;
                }
                step = s;
                break;
            }
            case 8:
                if (rng() % 4 == 0) {
                    b.reset();
                    model.clear();
                    capacity = 0;
                    step = 0;
                    hasBlock = false;
                }
                break;
            default:
                break;
            }
            ASSERT_EQ(b.size(), model.size()) << "run " << run << " op " << op;
            ASSERT_EQ(b.capacity(), capacity) << "run " << run << " op " << op;
            // An empty buffer gives null even when it holds capacity, so memcmp is kept to the
            // other branch.
            if (model.empty()) {
                ASSERT_EQ(b.getBuffer(), nullptr);
            } else {
                ASSERT_EQ(std::memcmp(b.getBuffer(), model.data(), model.size()), 0) << "run " << run << " op " << op;
            }
        }
    }
}

TEST(Buffer, OverflowingSizesAreRefusedLikeAFailedAllocation)
{
    LogCapture capture;
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        CBuffer b;
        EXPECT_EQ(b.putBuffer(bytes, SIZE_MAX), 0u);
        EXPECT_EQ(LogCapture::text(), "info   CBuffer putbuffer Malloc fail:\n");
        EXPECT_EQ(b.capacity(), 0u);
    }
    {
        CBuffer b;
        b.putBuffer(bytes, 8);
        // Cleared so that text() below holds the message of the next call alone.
        LogCapture::clear();
        // 8 + (SIZE_MAX - 4) wraps to 3, which would seem to fit in the capacity of 8.
        EXPECT_EQ(b.putBuffer(bytes, SIZE_MAX - 4), 0u) << "size + len overflows";
        EXPECT_EQ(LogCapture::text(), "info  CBuffer putbuffer ReMalloc fail:\n");
        EXPECT_EQ(b.size(), 8u);
        EXPECT_EQ(b.capacity(), 8u);
        EXPECT_EQ(std::memcmp(b.getBuffer(), bytes, 8), 0);

        b.setIncreasedSize(64);
        LogCapture::clear();
        // The size itself is representable, but the next multiple of 64 above it would be SIZE_MAX
        // + 1.
        b.resize(SIZE_MAX - 10); // rounding up to the step overflows
        EXPECT_EQ(LogCapture::text(), "info   CBuffer resize ReMalloc fail:\n");
        EXPECT_EQ(b.size(), 8u);
        LogCapture::clear();
        b.reserve(SIZE_MAX - 1);
        EXPECT_EQ(LogCapture::text(), "info   CBuffer reserve Malloc fail:\n");
        EXPECT_EQ(b.capacity(), 8u);
    }
    {
        CBuffer b;
        LogCapture::clear();
        b.resize(SIZE_MAX);
        EXPECT_EQ(LogCapture::text(), "info   CBuffer resize Malloc fail:\n");
        LogCapture::clear();
        b.reserve(SIZE_MAX - 2);
        EXPECT_EQ(LogCapture::text(), "info   CBuffer reserve Malloc fail:\n");
        LogCapture::clear();
        b.setIncreasedSize(SIZE_MAX);
        EXPECT_EQ(LogCapture::text(), "info   CBuffer setIncreasedSize Malloc fail:\n");
        EXPECT_EQ(b.capacity(), 0u);
        // The buffer stays usable after the refusals. The second append must grow, as only growth
        // would show a stored step.
        EXPECT_EQ(b.putBuffer(bytes, 3), 3u);
        EXPECT_EQ(b.capacity(), 3u);
        EXPECT_EQ(b.putBuffer(bytes, 1), 1u);
        EXPECT_EQ(b.capacity(), 4u) << "the refused step was not stored";
    }
}

} // namespace

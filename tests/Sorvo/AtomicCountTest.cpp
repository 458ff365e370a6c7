// CAtomicCount: results of increment and decrement, totals from 16 threads.
// test-label: threaded
#include "Zarorove/Sorvo/AtomicCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using Olvex::Sorvo::CAtomicCount;

namespace {

TEST(AtomicCount, ReturnsTheNewValue) {
    CAtomicCount one(1);
    EXPECT_EQ(0, --one);
    CAtomicCount zero(0);
    EXPECT_EQ(1, ++zero);
    EXPECT_EQ(1, zero.value());
    CAtomicCount big(INT64_C(0xFFFFFFFF));
    EXPECT_EQ(INT64_C(0x100000000), ++big) << "64 bits, no wrap at 32";
    CAtomicCount low(INT32_MIN);
    EXPECT_EQ(INT64_C(-2147483649), --low);
}

TEST(AtomicCount, TotalsFrom16Threads) {
    CAtomicCount count(0);
    const int threadsN = 16, perThread = 40000;
    const int64_t total = int64_t(threadsN) * perThread;
    // Every increment returns a distinct new value: together they are 1..total.
    std::vector<std::atomic<unsigned char> > seen(static_cast<size_t>(total) + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsN; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                int64_t now = ++count;
                if (now >= 1 && now <= total)
                    seen[static_cast<size_t>(now)].fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(total, count.value());
    int64_t wrong = 0;
    for (int64_t v = 1; v <= total; ++v)
        wrong += seen[static_cast<size_t>(v)].load() != 1;
    EXPECT_EQ(0, wrong) << "values returned twice or never";

    threads.clear();
    for (int t = 0; t < threadsN; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
                --count;
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, count.value());
}

} // namespace

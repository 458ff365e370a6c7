// A 64-bit counter with interlocked increment and decrement.
#ifndef ZAROROVE_SORVO_ATOMICCOUNT_H
#define ZAROROVE_SORVO_ATOMICCOUNT_H

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

/// A 64-bit counter; increment and decrement are atomic read-modify-write
/// operations with full ordering and return the new value; value() reads
/// without ordering. The reference count of components and packets.
class CAtomicCount {
public:
    CAtomicCount(int64_t value = 0) : m_value(value) {}

    int64_t operator++() { return m_value.fetch_add(1, std::memory_order_seq_cst) + 1; }
    int64_t operator--() { return m_value.fetch_sub(1, std::memory_order_seq_cst) - 1; }
    int64_t value() const { return m_value.load(std::memory_order_relaxed); }

private:
    CAtomicCount(const CAtomicCount&) = delete;
    CAtomicCount& operator=(const CAtomicCount&) = delete;

    std::atomic<int64_t> m_value;
};

static_assert(sizeof(CAtomicCount) == 8, "CAtomicCount holds one 64-bit value");

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_ATOMICCOUNT_H

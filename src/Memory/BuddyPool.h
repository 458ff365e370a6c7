// The buddy page pool behind the pool policies of the packet manager.
//
// The pool lays n pages of 2^s bytes over a base address and hands out runs
// of 2^k contiguous pages, each beginning at a page index that is a multiple
// of 2^k. A freed run merges with its free buddy (the run of the same order at
// index XOR 2^k) as far as it can. One circular doubly linked free list per
// order; a run is always taken from, and put at, the front of its list.
//
// The page's node records the run state in `order`:
//   k + 1  first page of a free run of order k, linked in list k
//   0      inner page of a run, or a node unlinked from its list
//   -(k+1) first page of a handed-out run of order k
//
// Costs that do not grow with the pool: a bit mask of the lists that hold a
// run finds the smallest list to take from in one step, the free pages are
// counted as runs come and go, and the undoing of the latest allocation is
// deferred (see m_pendingOrder below), so that a run taken and given back again
// and again, the packet made and released in a loop, costs no split and no
// merge however many orders lie above it. Every figure and every list that
// can be read (the free size, the dump, the nodes) is the one that splitting
// and merging at once would leave: each reader settles a deferred release
// before it looks.
#ifndef ZAROROVE_MEMORY_BUDDYPOOL_H
#define ZAROROVE_MEMORY_BUDDYPOOL_H

#include <cstddef>
#include <cstdint>

#include "Memory/PoolLock.h"
#include "Zarorove/Sorvo/Error.h"

namespace Olvex {
namespace Memory {

/// Index of the highest set bit of a 32-bit value; 0 for 0 and 1. Halves the
/// search range: 16, 8, 4, 2, 1 bits.
inline unsigned int highestBit(uint32_t x)
{
    unsigned int r = 0;
    if (x >= (1u << 16)) { x >>= 16; r += 16; }
    if (x >= (1u << 8)) { x >>= 8; r += 8; }
    if (x >= (1u << 4)) { x >>= 4; r += 4; }
    if (x >= (1u << 2)) { x >>= 2; r += 2; }
    if (x >= (1u << 1)) { r += 1; }
    return r;
}

/// The same for a 64-bit value (the order of a request is computed in 64 bits
/// so that a request above 4 GiB pages never folds into a small order).
inline unsigned int highestBit64(uint64_t x)
{
    uint32_t high = static_cast<uint32_t>(x >> 32);
    return high != 0 ? 32 + highestBit(high) : highestBit(static_cast<uint32_t>(x));
}

/// The record of one page, and of one list head.
struct BufferNode {
    uint32_t id;         ///< the page index
    int32_t order;       ///< the run state, see above
    unsigned char* page; ///< the page's address; NULL for a list head
    BufferNode* pre;     ///< previous node in its free list
    BufferNode* next;    ///< next node in its free list
};

/// The pool's state fills one cache line (the lock, the counters and the
/// geometry that every allocation and release read), apart from its owner's
/// other fields, which every packet operation reads without taking the lock.
class alignas(64) CBuddyPool {
public:
    CBuddyPool();
    /// Frees the node and list arrays; the pages themselves belong to the caller.
    ~CBuddyPool();

    /// Lays pageCount pages of 2^pageShift bytes over base and lists them as
    /// free runs, the largest at page 0. pageShift must be at least 1. The node
    /// and list arrays come from the runtime heap; a failed allocation is
    /// reported by the standard assertion.
    void build(unsigned char* base, uint32_t pageCount, uint32_t pageShift);

    /// A run that holds *size bytes, or NULL ("CPacket No Free Space" logged).
    /// On success *size becomes the run's size in bytes.
    inline void* allocate(size_t* size);
    /// Takes back a run that allocate handed out. NULL is ignored. A pointer
    /// that is not the first page of a handed-out run is a broken precondition
    /// reported through the assertion routine.
    inline void release(void* p);

    /// Free bytes of the pool.
    size_t freeSize();
    /// True when every page is free.
    bool allFree();
    /// When every page is free, frees the node and list arrays and leaves an
    /// empty pool (every later request fails) and returns true; otherwise
    /// changes nothing and returns false.
    bool releaseIfAllFree();
    /// Logs every free list at level info.
    void dumpFreeList();

    /// True when p lies in [base, base + pages).
    bool contains(const void* p) const
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        uintptr_t b = reinterpret_cast<uintptr_t>(m_base);
        return m_base != 0 && a >= b && a - b < (static_cast<uintptr_t>(m_pageCount) << m_pageShift);
    }

    unsigned char* base() const { return m_base; }
    uint32_t pageCount() const { return m_pageCount; }
    uint32_t pageShift() const { return m_pageShift; }
    uint32_t orderCount() const { return m_orderCount; }
    size_t managementSize() const
    {
        return (static_cast<size_t>(m_pageCount) + m_orderCount) * sizeof(BufferNode);
    }

    /// Holds the pool's lock for a look at its nodes and lists (tests,
    /// dumps), with the lists as splitting and merging at once leave them.
    class Inspection {
    public:
        explicit Inspection(CBuddyPool& pool) : m_pool(pool)
        {
            m_pool.m_lock.lock();
            m_pool.settle();
        }
        ~Inspection() { m_pool.m_lock.unlock(); }

    private:
        Inspection(const Inspection&) = delete;
        Inspection& operator=(const Inspection&) = delete;
        CBuddyPool& m_pool;
    };

    /// Inspection for tests and dumps: the caller holds an Inspection while
    /// it walks, or is the only thread that uses the pool. Each call first
    /// settles a deferred release, so the nodes read as after an immediate
    /// merge.
    const BufferNode* node(uint32_t i)
    {
        settle();
        return &m_nodes[i];
    }
    const BufferNode* listHead(uint32_t k)
    {
        settle();
        return &m_freeLists[k];
    }

private:
    CBuddyPool(const CBuddyPool&) = delete;
    CBuddyPool& operator=(const CBuddyPool&) = delete;

    /// No run: m_recent when the latest change was not an allocation.
    static const uint32_t kNoRun = 0xFFFFFFFFu;

    /// The smallest order whose run holds size bytes, in 64 bits: a request
    /// of 0 bytes wraps to the largest value and, like any request above the
    /// largest run, has no order below m.
    unsigned int orderFor(size_t size) const
    {
        const uint64_t units = (static_cast<uint64_t>(size) - 1) >> (m_pageShift - 1);
        return units <= 1 ? 0 : 63 - static_cast<unsigned int>(__builtin_clzll(units));
    }
    unsigned char* pageOf(uint32_t index) const { return m_base + (static_cast<size_t>(index) << m_pageShift); }

    /// Takes the lock and returns true; or returns false, taking nothing,
    /// when the calling thread holds it already for dumpFreeList, whose log
    /// lines may run print hooks that make or drop packets. The caller then
    /// works under the dump's hold (as a recursive lock would let it), and
    /// defers no release: the dump goes on walking the lists.
    bool enter() { return __builtin_expect(m_lock.tryAcquire(), 1) || enterContended(); }
    __attribute__((noinline)) bool enterContended();
    void leave(bool held)
    {
        if (held)
            m_lock.unlock();
    }
    /// enter() and leave() for a scope.
    class Hold;

    /// The parts of allocate and release beyond the deferred run. Called
    /// after enter(); they leave.
    void* allocateLocked(unsigned int k, size_t* size, bool held);
    void releaseLocked(uint32_t index, bool held);
    /// Merges a deferred release into the lists; the lock is held.
    void settle()
    {
        if (m_pendingOrder != 0)
            settlePending();
    }
    void settlePending();

    void listRemove(BufferNode* node);
    void listInsert(BufferNode* node, uint32_t k);
    uint32_t splitBlock(uint32_t from, uint32_t to);
    void mergeBlock(uint32_t index, uint32_t o);
    static uint32_t buddyIndex(uint32_t index, uint32_t o) { return index ^ (1u << (o - 1)); }
    static uint32_t parentIndex(uint32_t index, uint32_t o) { return index & ~(1u << (o - 1)); }

    CPoolLock m_lock;
    uint32_t m_nonEmpty;  ///< bit k set while list k holds a run
    uint32_t m_freePages; ///< free pages, the deferred run included
    /// The run that the latest change of the lists handed out, or kNoRun:
    /// its release would give back exactly the lists before its allocation.
    uint32_t m_recent;
    /// A release of that run, deferred: m_pendingOrder is its order + 1 (0
    /// when none is deferred), m_pendingIndex its first page. Its node reads
    /// 0 (neither handed out nor listed, so that a second release is caught)
    /// and its pages count as free. The lists are those that its allocation
    /// left; an allocation of the same order takes it back as they are, and
    /// anything else first merges it (settle) as its release would have.
    uint32_t m_pendingOrder;
    uint32_t m_pendingIndex;
    uint32_t m_pageShift;
    uint32_t m_pageCount;
    uint32_t m_orderCount;
    unsigned char* m_base;
    BufferNode* m_nodes;
    BufferNode* m_freeLists;
};

static_assert(sizeof(CBuddyPool) == 64, "the pool's state is one cache line");

inline void* CBuddyPool::allocate(size_t* size)
{
    const unsigned int k = orderFor(*size);
    const bool held = enter();
    if (m_pendingOrder == k + 1) {
        // The run whose release was deferred: handing it out again leaves
        // the lists as they are.
        const uint32_t index = m_pendingIndex;
        m_pendingOrder = 0;
        m_nodes[index].order = -static_cast<int32_t>(k + 1);
        m_freePages -= 1u << k;
        m_recent = index;
        leave(held);
        *size = static_cast<size_t>(1) << (k + m_pageShift);
        return pageOf(index);
    }
    return allocateLocked(k, size, held);
}

inline void CBuddyPool::release(void* p)
{
    if (p == 0)
        return;
    // Checked in the full pointer width: a pointer far outside the pool must
    // not fold into a valid-looking 32-bit index.
    intptr_t diff = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_base));
    intptr_t id = diff >> m_pageShift;
    if (__builtin_expect(!(id >= 0), 0))
        Olvex::Sorvo::Detail::assertionFailed("id >= 0", __PRETTY_FUNCTION__, "Src/Memory/Packet", 469);
    if (__builtin_expect(!(id < static_cast<intptr_t>(m_pageCount)), 0))
        Olvex::Sorvo::Detail::assertionFailed("id < m_pageCount", __PRETTY_FUNCTION__, "Src/Memory/Packet", 470);
    if (__builtin_expect(!((diff & ((static_cast<intptr_t>(1) << m_pageShift) - 1)) == 0), 0))
        Olvex::Sorvo::Detail::assertionFailed("(offset & (pageSize - 1)) == 0", __PRETTY_FUNCTION__,
                                              "Src/Memory/Packet", 471);
    const uint32_t index = static_cast<uint32_t>(id);
    const bool held = enter();
    if (m_recent == index && m_pendingOrder == 0 && held) {
        // The run that the latest change handed out (so its node reads
        // -(k + 1)): its merge would restore the lists as they were before,
        // and is deferred.
        BufferNode& node = m_nodes[index];
        const uint32_t o = static_cast<uint32_t>(-node.order);
        node.order = 0;
        m_pendingOrder = o;
        m_pendingIndex = index;
        m_freePages += 1u << (o - 1);
        m_recent = kNoRun;
        m_lock.unlock();
        return;
    }
    releaseLocked(index, held);
}

} // namespace Memory
} // namespace Olvex

#endif

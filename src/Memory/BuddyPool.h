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
// A freed run that merges into its lower buddy keeps its negative value,
// although its page is then inside a free run; only positive values are
// compared with a run's order, so it is never taken for a free run. What a
// release accepts is therefore kept apart, in a bit per page set while the
// page begins a handed-out run: a second release of a run, or a release of a
// page inside one, finds its bit clear, whatever the node's order says.
//
// Costs that do not grow with the pool. A bit mask of the lists that hold a
// run finds the smallest list to take from in one step, and the free pages
// are counted as runs come and go. A split does not link its lower halves one
// by one: it records them as one chain (the run it split, and the lowest
// order it went down to), whose half of order L is the front of list L; a
// half is linked into its list only when that list gets another run in front
// of it. A merge that meets the lowest half of a chain meets every half above
// it as its next buddy, and takes the whole chain at once. So a request and a
// release cost the same however many orders the pool has, the packet made and
// released in a loop included. And a release of the run that the latest
// change handed out is deferred (see m_pendingOrder below): a request of the
// same order then takes it back with no split at all.
//
// Every figure and every list that can be read (the free size, the dump, the
// nodes) is the one that splitting and merging at once, linking each half,
// would leave: each reader first settles a deferred release and links what
// the chains hold.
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

/// The state that every request and release reads and writes (the lock, the
/// masks, the counters and the geometry) fills the pool's first cache line,
/// apart from its owner's other fields, which every packet operation reads
/// without taking the lock; the chains follow it.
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
    /// that is not the first page of a handed-out run (a run released twice
    /// included) is a broken precondition reported through the assertion
    /// routine.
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

    unsigned char* base() const { return m_base; }
    uint32_t pageCount() const { return m_pageCount; }
    uint32_t pageShift() const { return m_pageShift; }
    uint32_t orderCount() const { return m_orderCount; }
    /// The node records (pages and list heads), the figure of the set-up
    /// line; the handed-out bits, one per page, come on top.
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
    /// settles, so the nodes and lists read as after splitting and merging at
    /// once.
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

    /// The smallest order whose run holds size bytes, in 64 bits: a request
    /// of 0 bytes wraps to the largest value and, like any request above the
    /// largest run, has no order below m.
    unsigned int orderFor(size_t size) const
    {
        const uint64_t units = (static_cast<uint64_t>(size) - 1) >> (m_pageShift - 1);
        return units <= 1 ? 0 : 63 - static_cast<unsigned int>(__builtin_clzll(units));
    }
    unsigned char* pageOf(uint32_t index) const { return m_base + (static_cast<size_t>(index) << m_pageShift); }

    /// The bits of the pages that begin a handed-out run, one per page, in
    /// the words that follow the node array in its block. A deferred release
    /// leaves its run's bit set until it settles (so that handing the run
    /// out again changes nothing): that run is not handed out although its
    /// bit is set.
    uint64_t* handedOutWords() const { return reinterpret_cast<uint64_t*>(m_nodes + m_pageCount); }
    bool isHandedOut(uint32_t index) const
    {
        return ((handedOutWords()[index >> 6] >> (index & 63)) & 1u) != 0 &&
               !(m_pendingOrder != 0 && index == m_recent);
    }
    void markHandedOut(uint32_t index) { handedOutWords()[index >> 6] |= static_cast<uint64_t>(1) << (index & 63); }
    void clearHandedOut(uint32_t index)
    {
        handedOutWords()[index >> 6] &= ~(static_cast<uint64_t>(1) << (index & 63));
    }

    /// No run: m_recent when the latest change was not an allocation.
    static const uint32_t kNoRun = 0xFFFFFFFFu;

    /// Takes the lock and returns true; or returns false, taking nothing,
    /// when the calling thread holds it already for dumpFreeList, whose log
    /// lines may run print hooks that make or drop packets. The caller then
    /// works under the dump's hold (as a recursive lock would let it), defers
    /// nothing and settles before it leaves: the dump goes on walking the
    /// lists.
    bool enter() { return __builtin_expect(m_lock.tryAcquire(), 1) || enterContended(); }
    __attribute__((noinline)) bool enterContended();
    void leave(bool held)
    {
        if (held)
            m_lock.unlock();
        else
            settle();
    }
    /// enter() and leave() for a scope.
    class Hold;

    /// The parts of allocate and release beyond the deferred run. Called
    /// after enter(); they leave.
    void* allocateLocked(unsigned int k, size_t* size, bool held);
    void releaseLocked(uint32_t index, bool held);
    /// Merges a deferred release into the lists and links what the chains
    /// hold: the lists are then those that splitting and merging at once
    /// leave.
    void settle()
    {
        settleRelease();
        if (m_chainTops != 0)
            linkAllChains();
    }
    /// Merges a deferred release into the lists (which may leave chains).
    void settleRelease()
    {
        if (m_pendingOrder != 0)
            settlePending();
    }
    void settlePending();

    // The lists. Every operation below runs under the lock.
    /// Links node at the front of list k.
    void linkFront(BufferNode* node, uint32_t k);
    /// Puts node at the front of list k, behind nothing: a chain's half
    /// there is linked first.
    void listInsert(BufferNode* node, uint32_t k);
    /// Unlinks a linked node.
    void listRemove(BufferNode* node);
    /// Takes the front run of list `from` and hands out its top 2^to pages,
    /// leaving the lower halves to lists from - 1 down to to as a chain.
    uint32_t splitBlock(uint32_t from, uint32_t to);
    /// Frees the run of order o - 1 at index, merging it with its free
    /// buddies.
    void mergeBlock(uint32_t index, uint32_t o);
    static uint32_t buddyIndex(uint32_t index, uint32_t o) { return index ^ (1u << (o - 1)); }
    static uint32_t parentIndex(uint32_t index, uint32_t o) { return index & ~(1u << (o - 1)); }

    // The chains. The chain whose highest half has order hi is m_chains[hi];
    // it came from splitting the run of order hi + 1 at `first`, and its
    // halves have orders `low` to hi: the half of order L begins at page
    // first + 2^(hi+1) - 2^(L+1) and is the front of list L, ahead of any
    // linked node. The chains cover disjoint orders (a split goes down only
    // through empty lists).
    struct Chain {
        uint32_t first;
        uint32_t low;
    };
    /// hi of the chain that holds the half of order L (m_chained has bit L).
    uint32_t chainOf(uint32_t L) const { return L + static_cast<uint32_t>(__builtin_ctz(m_chainTops >> L)); }
    uint32_t halfIndex(uint32_t hi, uint32_t L) const { return m_chains[hi].first + (2u << hi) - (2u << L); }
    /// Takes the half of order L out of its chain (which may leave two
    /// chains) and returns its first page; its node is left unlinked.
    uint32_t takeHalf(uint32_t L);
    /// Links every half of every chain into its list.
    void linkAllChains();

    CPoolLock m_lock;
    uint32_t m_linked;    ///< bit k set while list k has a linked node
    uint32_t m_chained;   ///< bit k set while a chain holds a half of order k
    uint32_t m_chainTops; ///< bit hi set for each chain
    uint32_t m_freePages; ///< free pages, a deferred run's included
    /// The run that the latest change of the lists handed out, or kNoRun.
    uint32_t m_recent;
    /// 0, or the order + 1 of m_recent when its release is deferred: its
    /// release would give back exactly the lists before its allocation, so
    /// they stay as its allocation left them, and so do its node and its
    /// bit (a second release is caught all the same, see isHandedOut), while
    /// its pages count as free. A request of the same order takes it back as
    /// it is; anything else first merges it (settleRelease).
    uint32_t m_pendingOrder;
    uint32_t m_pageShift;
    uint32_t m_pageCount;
    uint32_t m_orderCount;
    unsigned char* m_base;
    BufferNode* m_nodes;
    BufferNode* m_freeLists;
    Chain m_chains[32];
};

static_assert(sizeof(CBuddyPool) == 64 + 32 * 8, "the pool's hot state is one cache line, the chains follow");

inline void* CBuddyPool::allocate(size_t* size)
{
    const unsigned int k = orderFor(*size);
    const bool held = enter();
    if (m_pendingOrder == k + 1) {
        // The run whose release was deferred: handing it out again leaves
        // the lists, its node and its bit as they are.
        const uint32_t index = m_recent;
        m_pendingOrder = 0;
        m_freePages -= 1u << k;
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
        const uint32_t o = static_cast<uint32_t>(-m_nodes[index].order);
        m_pendingOrder = o;
        m_freePages += 1u << (o - 1);
        m_lock.unlock();
        return;
    }
    releaseLocked(index, held);
}

} // namespace Memory
} // namespace Olvex

#endif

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
#ifndef ZAROROVE_MEMORY_BUDDYPOOL_H
#define ZAROROVE_MEMORY_BUDDYPOOL_H

#include <cstddef>
#include <cstdint>

#include "Zarorove/Sorvo/Mutex.h"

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

class CBuddyPool {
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
    void* allocate(size_t* size);
    /// Takes back a run that allocate handed out. NULL is ignored. A pointer
    /// that is not the first page of a handed-out run is a broken precondition
    /// reported through the assertion routine.
    void release(void* p);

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

    /// Inspection for tests and dumps. The caller holds lock() while it walks.
    const BufferNode* node(uint32_t i) const { return &m_nodes[i]; }
    const BufferNode* listHead(uint32_t k) const { return &m_freeLists[k]; }
    Olvex::Sorvo::CMutex& lock() { return m_mutex; }

private:
    CBuddyPool(const CBuddyPool&) = delete;
    CBuddyPool& operator=(const CBuddyPool&) = delete;

    void listRemove(BufferNode* node);
    void listInsert(BufferNode* node, uint32_t k);
    uint32_t splitBlock(uint32_t from, uint32_t to);
    void mergeBlock(uint32_t index);
    static uint32_t buddyIndex(uint32_t index, uint32_t o) { return index ^ (1u << (o - 1)); }
    static uint32_t parentIndex(uint32_t index, uint32_t o) { return index & ~(1u << (o - 1)); }

    unsigned char* m_base;
    BufferNode* m_nodes;
    uint32_t m_pageShift;
    BufferNode* m_freeLists;
    uint32_t m_pageCount;
    uint32_t m_orderCount;
    Olvex::Sorvo::CMutex m_mutex;
};

} // namespace Memory
} // namespace Olvex

#endif

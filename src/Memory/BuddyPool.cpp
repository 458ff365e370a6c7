// The buddy page pool.
#include "Memory/BuddyPool.h"

#include <cstdlib>
#include <cstring>

#include "Sorvo/StandardAssert.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"

namespace Olvex {
namespace Memory {

namespace {

const char* const kSourceName = "Src/Memory/Packet";

/// The pool whose dumpFreeList runs on this thread, holding its lock.
thread_local const CBuddyPool* t_dumping = NULL;

/// Marks a pool as dumping on this thread for a scope.
class DumpMark {
public:
    explicit DumpMark(const CBuddyPool* pool) : m_outer(t_dumping) { t_dumping = pool; }
    ~DumpMark() { t_dumping = m_outer; }

private:
    DumpMark(const DumpMark&) = delete;
    DumpMark& operator=(const DumpMark&) = delete;
    const CBuddyPool* m_outer;
};

} // namespace

class CBuddyPool::Hold {
public:
    explicit Hold(CBuddyPool& pool) : m_pool(pool), m_held(pool.enter()) {}
    ~Hold() { m_pool.leave(m_held); }

private:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    CBuddyPool& m_pool;
    const bool m_held;
};

bool CBuddyPool::enterContended()
{
    if (t_dumping == this)
        return false;
    m_lock.lockContended();
    return true;
}

CBuddyPool::CBuddyPool()
    : m_linked(0), m_chained(0), m_chainTops(0), m_freePages(0), m_recent(kNoRun), m_pendingOrder(0),
      m_pageShift(0), m_pageCount(0), m_orderCount(0), m_base(0), m_nodes(0), m_freeLists(0)
{
}

CBuddyPool::~CBuddyPool()
{
    std::free(m_freeLists);
    std::free(m_nodes);
}

void CBuddyPool::build(unsigned char* base, uint32_t pageCount, uint32_t pageShift)
{
    m_base = base;
    m_pageCount = pageCount;
    m_pageShift = pageShift;
    m_orderCount = highestBit(pageCount) + 1;

    // The nodes, then the words of the handed-out bits (at least one, so
    // that a NULL result always means the heap refused), all clear.
    const size_t words = pageCount / 64 + 1;
    m_nodes = static_cast<BufferNode*>(std::malloc(pageCount * sizeof(BufferNode) + words * sizeof(uint64_t)));
    ZAROROVE_STANDARD_CHECK(NULL != m_nodes, kSourceName, 209);
    std::memset(handedOutWords(), 0, words * sizeof(uint64_t));
    m_freeLists = static_cast<BufferNode*>(std::malloc(m_orderCount * sizeof(BufferNode)));
    ZAROROVE_STANDARD_CHECK(NULL != m_freeLists, kSourceName, 211);

    for (uint32_t i = 0; i < pageCount; ++i) {
        BufferNode& n = m_nodes[i];
        n.id = i;
        n.order = 0;
        n.page = base + (static_cast<size_t>(i) << pageShift);
        n.pre = 0;
        n.next = 0;
    }

    // The runs are the set bits of n, the largest beginning at page 0.
    m_linked = 0;
    m_chained = 0;
    m_chainTops = 0;
    uint32_t r = pageCount;
    uint32_t j = 0;
    for (uint32_t k = m_orderCount; k-- > 0;) {
        uint32_t c = r >> k;
        BufferNode& head = m_freeLists[k];
        head.id = 0;
        head.order = static_cast<int32_t>(k + 1);
        head.page = 0;
        head.pre = &head;
        head.next = &head;
        r -= c << k;
        for (uint32_t i = 0; i < c; ++i) {
            BufferNode* node = &m_nodes[j];
            // Append in address order: link before the head.
            node->order = static_cast<int32_t>(k + 1);
            node->next = &head;
            node->pre = head.pre;
            head.pre->next = node;
            head.pre = node;
            m_linked |= 1u << k;
            j += 1u << k;
        }
    }
    m_freePages = pageCount;
    m_recent = kNoRun;
    m_pendingOrder = 0;
}

// ---------------------------------------------------------------------------
// Lists and chains

void CBuddyPool::linkFront(BufferNode* node, uint32_t k)
{
    BufferNode* head = &m_freeLists[k];
    node->order = static_cast<int32_t>(k + 1);
    node->pre = head;
    node->next = head->next;
    head->next->pre = node;
    head->next = node;
    m_linked |= 1u << k;
}

void CBuddyPool::listInsert(BufferNode* node, uint32_t k)
{
    // A chain's half is the front of its list: linked first, it stays
    // right behind the new node.
    if (m_chained & (1u << k))
        linkFront(&m_nodes[takeHalf(k)], k);
    linkFront(node, k);
}

void CBuddyPool::listRemove(BufferNode* node)
{
    // Only a linked run is ever unlinked: its order tells its list.
    const uint32_t k = static_cast<uint32_t>(node->order - 1);
    node->order = 0;
    node->pre->next = node->next;
    node->next->pre = node->pre;
    const BufferNode* head = &m_freeLists[k];
    if (head->next == head)
        m_linked &= ~(1u << k);
}

uint32_t CBuddyPool::takeHalf(uint32_t L)
{
    const uint32_t hi = chainOf(L);
    Chain& chain = m_chains[hi];
    const uint32_t index = chain.first + (2u << hi) - (2u << L);
    const uint32_t low = chain.low;
    m_chained &= ~(1u << L);
    if (L == hi)
        m_chainTops &= ~(1u << hi);
    else
        chain.low = L + 1;
    if (L > low) {
        // The halves below L come from splitting L's buddy, the run of
        // order L that begins right after L's half.
        Chain& below = m_chains[L - 1];
        below.first = index + (1u << L);
        below.low = low;
        m_chainTops |= 1u << (L - 1);
    }
    return index;
}

void CBuddyPool::linkAllChains()
{
    while (m_chainTops != 0) {
        const uint32_t hi = static_cast<uint32_t>(__builtin_ctz(m_chainTops));
        const Chain chain = m_chains[hi];
        m_chainTops &= ~(1u << hi);
        for (uint32_t L = chain.low; L <= hi; ++L) {
            m_chained &= ~(1u << L);
            linkFront(&m_nodes[chain.first + (2u << hi) - (2u << L)], L);
        }
    }
}

uint32_t CBuddyPool::splitBlock(uint32_t from, uint32_t to)
{
    // The front run of list `from`: a chain's half, or the first linked node.
    uint32_t index;
    if (m_chained & (1u << from)) {
        index = takeHalf(from);
    } else {
        BufferNode* first = m_freeLists[from].next;
        index = first->id;
        listRemove(first);
    }
    if (from > to) {
        // Lists to .. from - 1 are empty: the lower halves become their fronts.
        Chain& chain = m_chains[from - 1];
        chain.first = index;
        chain.low = to;
        m_chainTops |= 1u << (from - 1);
        m_chained |= (1u << from) - (1u << to);
        index += (1u << from) - (1u << to);
    }
    m_nodes[index].order = -static_cast<int32_t>(to + 1);
    markHandedOut(index);
    return index;
}

void CBuddyPool::mergeBlock(uint32_t index, uint32_t o)
{
    // o is the released run's order + 1.
    while (o < m_orderCount) {
        const uint32_t L = o - 1;
        const uint32_t b = buddyIndex(index, o);
        if (m_chained & (1u << L)) {
            const uint32_t hi = chainOf(L);
            if (m_chains[hi].low == L && halfIndex(hi, L) == b) {
                // The chain's lowest half is the buddy, and each half above
                // is the buddy of what the merge has made so far: the whole
                // chain merges, back into the run it was split from.
                m_chained &= ~((2u << hi) - (1u << L));
                m_chainTops &= ~(1u << hi);
                index = m_chains[hi].first;
                o = hi + 2;
                continue;
            }
        }
        if (b >= m_pageCount || m_nodes[b].order != static_cast<int32_t>(o))
            break;
        listRemove(&m_nodes[b]);
        index = parentIndex(index, o);
        ++o;
    }
    listInsert(&m_nodes[index], o - 1);
}

// ---------------------------------------------------------------------------
// Requests and releases

void CBuddyPool::settlePending()
{
    const uint32_t o = m_pendingOrder;
    m_pendingOrder = 0;
    clearHandedOut(m_recent);
    mergeBlock(m_recent, o);
    m_recent = kNoRun;
}

void* CBuddyPool::allocateLocked(unsigned int k, size_t* size, bool held)
{
    settleRelease();
    // The smallest order not below k whose list holds a run.
    const uint32_t fit = k < 32 ? (m_linked | m_chained) >> k : 0;
    if (fit == 0) {
        leave(held);
        Olvex::Sorvo::logInfo("CPacket No Free Space\n");
        return 0;
    }
    const uint32_t index = splitBlock(k + static_cast<uint32_t>(__builtin_ctz(fit)), k);
    m_freePages -= 1u << k;
    m_recent = index;
    leave(held);
    *size = static_cast<size_t>(1) << (k + m_pageShift);
    return pageOf(index);
}

void CBuddyPool::releaseLocked(uint32_t index, bool held)
{
    // A broken release is reported with the lock given back: the report's
    // log lines may run print hooks that use the pool.
    if (!(m_nodes != NULL)) {
        leave(held);
        Olvex::Sorvo::Detail::assertionFailed("m_nodes != NULL", __PRETTY_FUNCTION__, kSourceName, 473);
    }
    // Only the first page of a handed-out run may come back. Its bit is
    // cleared as soon as it is read, so a second release of the same run, or
    // a release of a page inside a run, is caught here, also where a node
    // still holds the negative order of a run that merged into its lower
    // buddy. The node keeps its order: the merge rewrites it only when the
    // run heads what it merges into.
    if (!isHandedOut(index)) {
        leave(held);
        Olvex::Sorvo::Detail::assertionFailed("isHandedOut(id)", __PRETTY_FUNCTION__, kSourceName, 472);
    }
    clearHandedOut(index);
    const uint32_t o = static_cast<uint32_t>(-m_nodes[index].order);
    // A deferred release came first and merges first.
    settleRelease();
    m_freePages += 1u << (o - 1);
    m_recent = kNoRun;
    mergeBlock(index, o);
    leave(held);
}

size_t CBuddyPool::freeSize()
{
    uint32_t pages;
    {
        Hold hold(*this);
        pages = m_freePages;
    }
    return static_cast<size_t>(pages) << m_pageShift;
}

bool CBuddyPool::releaseIfAllFree()
{
    Hold hold(*this);
    if (m_nodes == NULL || m_freePages != m_pageCount)
        return false;
    settle();
    std::free(m_freeLists);
    std::free(m_nodes);
    m_freeLists = NULL;
    m_nodes = NULL;
    m_orderCount = 0;
    m_linked = 0;
    m_chained = 0;
    m_chainTops = 0;
    m_freePages = 0;
    m_recent = kNoRun;
    return true;
}

bool CBuddyPool::allFree()
{
    return freeSize() == (static_cast<size_t>(m_pageCount) << m_pageShift);
}

void CBuddyPool::dumpFreeList()
{
    Hold hold(*this);
    settle();
    DumpMark mark(this);
    for (uint32_t k = 0; k < m_orderCount; ++k) {
        const BufferNode* head = &m_freeLists[k];
        Olvex::Sorvo::logInfo("BufferList id:%d, order(%d) head(%p), headpre(%p)next(%p)\n", static_cast<int>(k),
                              head->order, static_cast<const void*>(head), static_cast<const void*>(head->pre),
                              static_cast<const void*>(head->next));
        int pos = 0;
        for (const BufferNode* n = head->next; n != head; n = n->next, ++pos)
            Olvex::Sorvo::logInfo("bufflist(%d)id: %d, realIdx(%d)self(%p)order(%d) pre(%p), next(%p)\n",
                                  static_cast<int>(k), pos, static_cast<int>(n->id), static_cast<const void*>(n),
                                  n->order, static_cast<const void*>(n->pre), static_cast<const void*>(n->next));
    }
}

} // namespace Memory
} // namespace Olvex

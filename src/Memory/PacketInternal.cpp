// Packet records: creation by kind, the slot operations and the last release.
#include "Memory/PacketInternal.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Memory/PacketManagerInternal.h"
#include "Platform/ThreadId.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"

namespace Olvex {
namespace Memory {

namespace {

const char* const kSourceName = "Src/Memory/PacketInternal";

/// Sizes and capacities are 32-bit fields: a packet holds less than 4 GiB.
const size_t kMaxPacketBytes = 0xFFFFFFFFu;

int tid() { return static_cast<int>(Olvex::Platform::currentThreadId()); }

/// Bytes added to a block so that the record, placed at the block's end and
/// rounded down to its own alignment, never reaches into the extra area. The
/// parts of a block are multiples of the configured alignment, and blocks
/// from the memory operator and the runtime heap are aligned for any object,
/// so only an alignment below the record's needs them.
size_t recordSlack(const PacketManagerInternal* pm)
{
    return pm->alignment() >= kPacketRecordAlign ? 0 : kPacketRecordAlign - pm->alignment();
}

/// The record's place: the last R bytes before end, rounded down to the
/// record's alignment.
void* recordPlace(unsigned char* end)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(end) - kPacketRecordSize;
    return reinterpret_cast<void*>(at & ~static_cast<uintptr_t>(kPacketRecordAlign - 1));
}

size_t clampExtraSize(size_t extSize)
{
    return extSize > PacketInternal::kMaxExtraSize ? PacketInternal::kMaxExtraSize : extSize;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

// A normal record is made for every packet created, so it sets only the
// fields that are read for its kind: the parent, the delegates and the
// external release argument belong to other kinds and stay unset.
OldPacketInternal::OldPacketInternal(unsigned char* buffer, size_t size, size_t capacity, void* extra,
                                     size_t extSize)
    : m_refCount(1), m_buffer(buffer), m_size(static_cast<uint32_t>(size)),
      m_capacity(static_cast<uint32_t>(capacity)), m_extraData(extra), m_extraSize(static_cast<uint8_t>(extSize)),
      m_kind(kindNormal), m_external(false)
{
}

OldPacketInternal::OldPacketInternal(unsigned int capacity, void* extra, size_t extSize, PacketFreeProc freeProc,
                                     void* freeArg)
    : m_refCount(1), m_buffer(NULL), m_size(capacity), m_capacity(capacity), m_extraData(extra),
      m_extraSize(static_cast<uint8_t>(extSize)), m_kind(kindNormal), m_parent(NULL), m_freeProc(),
      m_external(true), m_externalFreeProc(freeProc), m_externalFreeArg(freeArg)
{
}

OldPacketInternal::OldPacketInternal(CPacket* parent, unsigned char* buffer, size_t size, void* extra,
                                     size_t extSize)
    : m_refCount(1), m_buffer(buffer), m_size(static_cast<uint32_t>(size)), m_capacity(static_cast<uint32_t>(size)),
      m_extraData(extra), m_extraSize(static_cast<uint8_t>(extSize)), m_kind(kindSub), m_parent(parent),
      m_freeProc(), m_external(false), m_externalFreeProc(), m_externalFreeArg(NULL)
{
}

OldPacketInternal::OldPacketInternal(void* buffer, size_t size, PacketFreeProc freeProc)
    : m_refCount(1), m_buffer(static_cast<unsigned char*>(buffer)), m_size(static_cast<uint32_t>(size)),
      m_capacity(static_cast<uint32_t>(size)), m_extraData(NULL), m_extraSize(0), m_kind(kindWrapper),
      m_parent(NULL), m_freeProc(freeProc), m_external(false), m_externalFreeProc(), m_externalFreeArg(NULL)
{
}

void OldPacketInternal::releaseOwned()
{
    if (m_external) {
        std::free(m_extraData);
        if (m_buffer != NULL && !m_externalFreeProc.empty())
            m_externalFreeProc(m_externalFreeArg, m_capacity);
        return;
    }
    switch (m_kind) {
    case kindSub:
        delete m_parent;
        break;
    case kindWrapper:
        if (!m_freeProc.empty())
            m_freeProc(m_buffer, m_size);
        break;
    default:
        break;
    }
}

void OldPacketInternal::destroy()
{
    // The common cases first and short: a normal packet under the system
    // policy over the default memory operator, or under the pool policy. Its
    // block (data first, the record inside) goes straight back to the
    // runtime heap or the pool. A normal record owns nothing else (its
    // destructor does nothing), so returning the block is all that ends it.
    if (!m_external && m_kind == kindNormal) {
        PacketManagerInternal* pm = PacketManagerInternal::engine();
        if (pm->systemHeap()) {
            std::free(m_buffer);
            return;
        }
        if (pm->poolSizeLimit() != 0) {
            pm->pool().release(m_buffer);
            return;
        }
    }
    destroyOther();
}

void OldPacketInternal::destroyOther()
{
    if (m_external) {
        this->~OldPacketInternal();
        std::free(this);
        return;
    }
    switch (m_kind) {
    case kindNormal: {
        PacketManagerInternal* pm = PacketManagerInternal::engine();
        if (PacketManagerInternal::getPolicy() == CPacketManager::policyPoolData) {
            unsigned char* data = m_buffer;
            void* header = m_extraData;
            this->~OldPacketInternal();
            if (data != NULL)
                pm->free(data);
            std::free(header);
        } else {
            // The block begins at the data, and the record lies inside it.
            unsigned char* block = m_buffer;
            this->~OldPacketInternal();
            pm->free(block);
        }
        break;
    }
    case kindSub: {
        void* header = m_extraData;
        this->~OldPacketInternal();
        std::free(header);
        break;
    }
    case kindWrapper:
        this->~OldPacketInternal();
        std::free(this);
        break;
    default:
        Olvex::Sorvo::Detail::assertionFailedMsg("false", "PacketInternal::destroy(): unreachable!\n",
                                                 __PRETTY_FUNCTION__, kSourceName, 214);
    }
}

size_t OldPacketInternal::putBuffer(void* p, size_t len)
{
    if (m_external) {
        // Attaches the caller's buffer; nothing is copied. The size is a
        // 32-bit field: a length of 4 GiB or more would be recorded cut, so
        // it is refused and nothing is attached.
        if (len > kMaxPacketBytes)
            return 0;
        m_buffer = static_cast<unsigned char*>(p);
        m_size = static_cast<uint32_t>(len);
        return len;
    }
    // Appends after the bytes in use, up to the capacity. The room is
    // compared with the whole length: a length above 4 GiB is not cut.
    size_t room = m_size < m_capacity ? m_capacity - m_size : 0;
    size_t n = len < room ? len : room;
    if (n > 0) {
        PacketManagerInternal::engine()->memcpy(m_buffer + m_size, p, n);
        m_size += static_cast<uint32_t>(n);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Creation

namespace {

/// Logs that no block came for a normal packet under policy 1 or 2.
__attribute__((noinline, cold)) PacketInternal* noBlock(size_t size, size_t extSize)
{
    Olvex::Sorvo::logInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size, extSize);
    return NULL;
}

/// A normal packet by any policy, refusals included.
__attribute__((noinline)) PacketInternal* createByPolicy(PacketManagerInternal* pm, size_t size, size_t extSize)
{
    extSize = clampExtraSize(extSize);
    if (pm == NULL) { // first use during exit, after the exit handlers ran
        Olvex::Sorvo::logInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size, extSize);
        return NULL;
    }
    const int policy = PacketManagerInternal::getPolicy();
    const size_t header = pm->alignUp(extSize + kPacketRecordSize);

    switch (policy) {
    case CPacketManager::policySystem:
    case CPacketManager::policyPool: {
        // A size of 4 GiB or more does not fit the 32-bit fields, and one near
        // SIZE_MAX would wrap the block size: refuse both.
        if (size > kMaxPacketBytes || pm->alignUp(size) > kMaxPacketBytes) {
            Olvex::Sorvo::logInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size, extSize);
            return NULL;
        }
        const size_t slack = policy == CPacketManager::policySystem ? recordSlack(pm) : 0;
        size_t total = pm->alignUp(size) + header + slack;
        unsigned char* block = static_cast<unsigned char*>(pm->malloc(&total));
        if (block == NULL)
            return noBlock(size, extSize);
        const size_t capacity = total - header - slack;
        return new (recordPlace(block + total)) OldPacketInternal(block, size, capacity, block + capacity, extSize);
    }
    case CPacketManager::policyPoolData: {
        if (size > kMaxPacketBytes) {
            Olvex::Sorvo::logInfo("PacketInternal::create(): 2 NO enough, need size(%zu) ext(%zu)\n", size, extSize);
            return NULL;
        }
        size_t dataSize = size;
        unsigned char* data = NULL;
        if (size > 0) {
            data = static_cast<unsigned char*>(pm->malloc(&dataSize));
            if (data == NULL) {
                Olvex::Sorvo::logInfo("PacketInternal::create(): 2 NO enough, need size(%zu) ext(%zu)\n", size,
                                      extSize);
                return NULL;
            }
        }
        const size_t headerBytes = header + recordSlack(pm);
        unsigned char* block = static_cast<unsigned char*>(std::malloc(headerBytes));
        if (block == NULL) {
            if (data != NULL)
                pm->free(data);
            Olvex::Sorvo::logError("[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n",
                                   kSourceName, 123, tid(), header);
            return NULL;
        }
        return new (recordPlace(block + headerBytes)) OldPacketInternal(data, size, dataSize, block, extSize);
    }
    default:
        Olvex::Sorvo::logDebug("tracepoint: %s, %d.\n", kSourceName, 132);
        return NULL;
    }
}

/// The heap block of a normal packet: the capacity, then the extra area and
/// the record (rounded up to the alignment), with the block's end rounded up
/// to the record's alignment so that the record lies exactly at the end. The
/// last rounding adds bytes only when an alignment below the record's left
/// the end off it.
inline size_t heapBlockBytes(const PacketManagerInternal* pm, size_t size, size_t extSize)
{
    return (pm->alignUp(size) + pm->alignUp(extSize + kPacketRecordSize) + kPacketRecordAlign - 1) &
           ~(kPacketRecordAlign - 1);
}

} // namespace

PacketInternal* PacketInternal::create(size_t size, size_t extSize)
{
    PacketManagerInternal* pm = PacketManagerInternal::engine();
    // The common case first and short: the system policy over the default
    // memory operator, a block straight from the runtime heap. Everything
    // else, refused sizes and clamped extra sizes included, takes the
    // general path.
    if (__builtin_expect(pm != NULL && size < pm->heapSizeLimit() && extSize <= kMaxExtraSize, 1)) {
        const size_t capacity = pm->alignUp(size);
        const size_t total = heapBlockBytes(pm, size, extSize);
        unsigned char* block = static_cast<unsigned char*>(std::malloc(total));
        if (block == NULL)
            return noBlock(size, extSize);
        return new (block + total - kPacketRecordSize)
            OldPacketInternal(block, size, capacity, block + capacity, extSize);
    }
    // Next the pool policy: the block is a run straight from the pool, laid
    // out as createByPolicy lays it.
    if (pm != NULL && size < pm->poolSizeLimit() && extSize <= kMaxExtraSize) {
        const size_t header = pm->alignUp(extSize + kPacketRecordSize);
        size_t total = pm->alignUp(size) + header;
        unsigned char* block = static_cast<unsigned char*>(pm->pool().allocate(&total));
        if (block == NULL)
            return noBlock(size, extSize);
        const size_t capacity = total - header;
        return new (recordPlace(block + total)) OldPacketInternal(block, size, capacity, block + capacity, extSize);
    }
    return createByPolicy(pm, size, extSize);
}

PacketInternal* PacketInternal::create(const CPacket& huge, size_t offset, size_t size, size_t extSize)
{
    const size_t hugeSize = huge.size();
    // An external packet whose buffer is not attached yet has a size but no
    // bytes to look at: refused like a range outside the packet.
    if (!(offset < hugeSize && size <= hugeSize - offset) || huge.getBuffer() == NULL) {
        Olvex::Sorvo::logWarn("[%s:%d] tid:%d, PacketInternal::create() offset or size is invalid!! huge_size(%zu), "
                              "offset(%zu), size(%zu)\n",
                              kSourceName, 150, tid(), hugeSize, offset, size);
        return NULL;
    }
    extSize = clampExtraSize(extSize);
    PacketManagerInternal* pm = PacketManagerInternal::engine();
    const size_t header = pm != NULL ? pm->alignUp(extSize + kPacketRecordSize) : 0;
    const size_t headerBytes = header + (pm != NULL ? recordSlack(pm) : 0);
    unsigned char* block = pm != NULL ? static_cast<unsigned char*>(std::malloc(headerBytes)) : NULL;
    CPacket* parent = block != NULL ? new (std::nothrow) CPacket(huge) : NULL;
    if (parent == NULL) {
        std::free(block);
        Olvex::Sorvo::logError("[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n", kSourceName,
                               159, tid(), header);
        return NULL;
    }
    return new (recordPlace(block + headerBytes))
        OldPacketInternal(parent, huge.getBuffer() + offset, size, block, extSize);
}

PacketInternal* PacketInternal::createExternal(unsigned int capacity, size_t extSize, PacketFreeProc freeProc,
                                               void* freeArg)
{
    PacketManagerInternal::engine();
    extSize = clampExtraSize(extSize);
    // The extra area is taken even for an extra size of 0 (one byte then, so
    // that a NULL result always means the heap refused).
    void* extra = std::malloc(extSize > 0 ? extSize : 1);
    void* record = extra != NULL ? std::malloc(kPacketRecordSize) : NULL;
    if (record == NULL) {
        std::free(extra);
        Olvex::Sorvo::logError("[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n", kSourceName,
                               177, tid(), extra == NULL ? extSize : kPacketRecordSize);
        return NULL;
    }
    return new (record) OldPacketInternal(capacity, extra, extSize, freeProc, freeArg);
}

PacketInternal* PacketInternal::createWrapper(void* buffer, size_t size, PacketFreeProc freeProc)
{
    PacketManagerInternal::engine();
    if (size > kMaxPacketBytes) {
        Olvex::Sorvo::logInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size,
                              static_cast<size_t>(0));
        return NULL;
    }
    void* record = std::malloc(kPacketRecordSize);
    if (record == NULL) {
        Olvex::Sorvo::logError("[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n", kSourceName,
                               195, tid(), kPacketRecordSize);
        return NULL;
    }
    return new (record) OldPacketInternal(buffer, size, freeProc);
}

// ---------------------------------------------------------------------------
// The handle

CPacket::CPacket() : m_internal(NULL) {}

CPacket::CPacket(size_t size, size_t extSize) : m_internal(PacketInternal::create(size, extSize)) {}

CPacket::CPacket(unsigned int capacity, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc, void* freeArg,
                 size_t extSize)
    : m_internal(PacketInternal::createExternal(capacity, extSize, freeProc, freeArg))
{
}

CPacket::CPacket(void* buffer, size_t size, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc)
    : m_internal(PacketInternal::createWrapper(buffer, size, freeProc))
{
}

CPacket::CPacket(const CPacket& huge, size_t offset, size_t size, size_t extSize)
    : m_internal(PacketInternal::create(huge, offset, size, extSize))
{
}

CPacket::CPacket(const CPacket& other) : m_internal(other.m_internal)
{
    if (m_internal != NULL)
        m_internal->addRef();
}

CPacket::~CPacket()
{
    if (m_internal != NULL)
        m_internal->release();
}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (m_internal != other.m_internal) {
        // Take the new reference before giving the old one back, so that a
        // record reachable only through the old one stays alive meanwhile.
        PacketInternal* old = m_internal;
        m_internal = other.m_internal;
        if (m_internal != NULL)
            m_internal->addRef();
        if (old != NULL)
            old->release();
    }
    return *this;
}

void CPacket::reset()
{
    if (m_internal != NULL) {
        PacketInternal* old = m_internal;
        m_internal = NULL;
        old->release();
    }
}

size_t CPacket::size() const { return m_internal != NULL ? m_internal->size() : 0; }

size_t CPacket::capacity() const { return m_internal != NULL ? m_internal->capacity() : 0; }

unsigned char* CPacket::getBuffer() const { return m_internal != NULL ? m_internal->getBuffer() : NULL; }

size_t CPacket::putBuffer(void* buffer, size_t len)
{
    return m_internal != NULL ? m_internal->putBuffer(buffer, len) : 0;
}

bool CPacket::resize(size_t size) { return m_internal != NULL ? m_internal->resize(size) : false; }

void* CPacket::getExtraData() const { return m_internal != NULL ? m_internal->getExtraData() : NULL; }

size_t CPacket::getExtraSize() const { return m_internal != NULL ? m_internal->getExtraSize() : 0; }

} // namespace Memory
} // namespace Olvex

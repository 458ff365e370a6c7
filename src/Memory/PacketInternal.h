// Packet records: the reference-counted record behind every CPacket.
//
// One implementation, OldPacketInternal, serves four kinds of packet:
//   normal     memory from the packet manager by its policy; the record lies
//              inside that memory (or, under policy 3, in a heap header block)
//   sub-packet a view into a larger packet, kept alive through m_parent
//   wrapper    a buffer the caller owns, released through m_freeProc
//   external   a buffer attached later with putBuffer, released through
//              m_externalFreeProc
//
// Layout of a normal packet under policies 1 and 2 (B = block bytes,
// R = sizeof(OldPacketInternal), H = alignUp(extSize + R)):
//   [ data: capacity B - H | extra area: extSize | slack | record: R ]
// The record's place is rounded down to its own alignment inside the slack,
// so its 64-bit count and pointers are aligned whatever the pool alignment.
#ifndef ZAROROVE_MEMORY_PACKETINTERNAL_H
#define ZAROROVE_MEMORY_PACKETINTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Sorvo/Function.h"

namespace Olvex {
namespace Memory {

typedef Olvex::Sorvo::TFunction2<void, void*, size_t> PacketFreeProc;

struct PacketInternal {
    virtual void destroy() = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual size_t putBuffer(void* p, size_t len) = 0;
    virtual unsigned char* getBuffer() = 0;
    virtual size_t size() = 0;
    virtual bool resize(size_t n) = 0;
    virtual size_t capacity() = 0;
    virtual void* getExtraData() = 0;
    virtual size_t getExtraSize() = 0;

    /// A normal packet by the policy, or NULL.
    static PacketInternal* create(size_t size, size_t extSize);
    /// A sub-packet of size bytes at offset in huge, or NULL.
    static PacketInternal* create(const CPacket& huge, size_t offset, size_t size, size_t extSize);
    /// An external-buffer packet, or NULL.
    static PacketInternal* createExternal(unsigned int capacity, size_t extSize, PacketFreeProc freeProc,
                                          void* freeArg);
    /// A wrapper of the caller's buffer, or NULL.
    static PacketInternal* createWrapper(void* buffer, size_t size, PacketFreeProc freeProc);

    /// The largest extra size; a larger request is clamped to it.
    static const size_t kMaxExtraSize = 255;

protected:
    PacketInternal() {}
    ~PacketInternal() {}
};

struct OldPacketInternal final : PacketInternal {
    enum Kind : uint8_t { kindNormal = 0, kindSub = 1, kindWrapper = 2 };

    /// normal
    OldPacketInternal(unsigned char* buffer, size_t size, size_t capacity, void* extra, size_t extSize);
    /// external
    OldPacketInternal(unsigned int capacity, void* extra, size_t extSize, PacketFreeProc freeProc, void* freeArg);
    /// sub-packet; parent is a heap CPacket that shares the larger packet
    OldPacketInternal(CPacket* parent, unsigned char* buffer, size_t size, void* extra, size_t extSize);
    /// wrapper
    OldPacketInternal(void* buffer, size_t size, PacketFreeProc freeProc);
    /// Releases what the record owns by its kind: an external record's
    /// extra area and buffer, a sub-packet's parent, a wrapper's buffer. A
    /// normal record owns nothing beyond its block, which destroy() returns.
    ~OldPacketInternal()
    {
        if (m_external || m_kind != kindNormal)
            releaseOwned();
    }

    void destroy() override;
    void addRef() override { m_refCount.fetch_add(1, std::memory_order_seq_cst); }
    /// Gives one reference back and destroys the record with the last one.
    ///
    /// A holder that reads a count of 1 holds the only reference: every other
    /// handle is gone, and none can appear, since a reference is only ever
    /// added by copying a handle that holds one, and this holder's handle is
    /// not used by another thread at the same time. It then skips the atomic
    /// decrement. The read is an acquire: the decrements that brought the
    /// count to 1 are releases, so everything their threads did with the
    /// record and its data happens before the destruction here.
    void release() override
    {
        if (m_refCount.load(std::memory_order_acquire) == 1 ||
            m_refCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
            destroy();
    }
    size_t putBuffer(void* p, size_t len) override;
    unsigned char* getBuffer() override { return m_buffer; }
    size_t size() override { return m_size; }
    bool resize(size_t n) override
    {
        if (n > m_capacity)
            return false;
        m_size = static_cast<uint32_t>(n);
        return true;
    }
    size_t capacity() override { return m_capacity; }
    void* getExtraData() override { return m_extraSize > 0 ? m_extraData : NULL; }
    size_t getExtraSize() override { return m_extraSize; }

private:
    void releaseOwned();
    /// destroy() for every record but a normal one on the runtime heap.
    __attribute__((noinline)) void destroyOther();

public:
    /// The reference count: 64-bit, starting at 1; increments and decrements
    /// are atomic with full ordering (as CAtomicCount's), and release() also
    /// reads it with acquire ordering.
    std::atomic<int64_t> m_refCount;
    unsigned char* m_buffer;
    uint32_t m_size;
    uint32_t m_capacity;
    void* m_extraData;
    uint8_t m_extraSize;
    uint8_t m_kind;
    CPacket* m_parent; ///< sub-packets only; not set for a normal record
    // The two delegates are constructed only by the kinds that use them: a
    // normal record, made for every packet created, would otherwise write
    // 96 bytes that nothing reads. Each anonymous union has one member, so
    // the layout is that of a plain member; delegates need no destruction.
    union {
        PacketFreeProc m_freeProc; ///< wrappers only
    };
    bool m_external;
    union {
        PacketFreeProc m_externalFreeProc; ///< external records only
    };
    void* m_externalFreeArg; ///< external records only
};

static_assert(sizeof(OldPacketInternal) % alignof(OldPacketInternal) == 0, "record size is a multiple of its alignment");
static_assert(sizeof(std::atomic<int64_t>) == 8 && std::atomic<int64_t>::is_always_lock_free,
              "the count is one lock-free 64-bit value");
static_assert(std::is_trivially_destructible<PacketFreeProc>::value,
              "a delegate that was never constructed needs no destruction");

/// R: the bytes of one packet record.
constexpr size_t kPacketRecordSize = sizeof(OldPacketInternal);
/// The alignment of a record's place.
constexpr size_t kPacketRecordAlign = alignof(OldPacketInternal);

} // namespace Memory
} // namespace Olvex

#endif

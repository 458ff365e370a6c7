// The packet manager's engine: the policy functions, the pool and its lock.
#ifndef ZAROROVE_MEMORY_PACKETMANAGERINTERNAL_H
#define ZAROROVE_MEMORY_PACKETMANAGERINTERNAL_H

#include <atomic>
#include <cstddef>

#include "Memory/BuddyPool.h"
#include "Sorvo/Singleton.h"
#include "Zarorove/Memory/PacketManager.h"

namespace Olvex {
namespace Memory {

// Cache-line aligned and padded: every packet operation on every thread reads
// the engine, so no heap neighbour that a thread writes may share its lines.
struct alignas(64) PacketManagerInternal {
    typedef CPacketManager::Policy Policy;
    typedef CPacketManager::MemoryOperator MemoryOperator;
    typedef CPacketManager::PoolParameter PoolParameter;

    typedef void* (*MallocFn)(PacketManagerInternal*, size_t* size);
    typedef void (*FreeFn)(PacketManagerInternal*, void* p);
    typedef void* (*MemcpyFn)(PacketManagerInternal*, void* dst, const void* src, size_t n);

    /// The engine, built on the first call (which closes configuration).
    /// Kept at exit: packets released after the exit handlers (a program's
    /// static CPacket, a thread still running) still reach their policy
    /// functions through it; only the pool is given back, when it is unused.
    /// NULL when first asked for during exit, after the handlers ran, and on
    /// the building thread while the engine is being built (from the memory
    /// operator's allocate function that the pool's set-up calls).
    static PacketManagerInternal* instance()
    {
        return Olvex::Sorvo::LazySingleton<PacketManagerInternal, Olvex::Sorvo::SingletonExit::keepObject>::instance(
            "Src/Memory/Packet", "Olvex::Memory::PacketManagerInternal::instance", 162);
    }
    /// The engine for the packet paths, built on the first call like
    /// instance(). Once built it costs one acquire load of a pointer that
    /// lies on a cache line of its own: every packet operation on every
    /// thread reads it, and it is written only when the engine is first
    /// reached this way. NULL only when first asked for during exit.
    static PacketManagerInternal* engine()
    {
        PacketManagerInternal* pm = s_engine.pointer.load(std::memory_order_acquire);
        return pm != NULL ? pm : engineFirstUse();
    }
    /// Stores the settings while configuration is open; see CPacketManager::config.
    static void config(Policy policy, MemoryOperator* memop, PoolParameter* param);

    static int getPolicy() { return s_policy; }

    /// n rounded up to a multiple of the alignment.
    size_t alignUp(size_t n) const { return (n + m_alignment - 1) & ~(m_alignment - 1); }
    size_t alignment() const { return m_alignment; }
    /// True under the system policy over the default memory operator: the
    /// blocks of normal packets then come from the runtime heap directly.
    bool systemHeap() const { return m_systemHeap; }
    /// Under systemHeap(), the sizes below this fit a packet's 32-bit fields
    /// once rounded up to the alignment; 0 otherwise. One comparison then
    /// tells whether a normal packet takes the runtime-heap path.
    size_t heapSizeLimit() const { return m_heapSizeLimit; }
    /// The same for the pool policy, whose normal packets are whole pool
    /// runs: the sizes below this take the direct pool path; 0 under every
    /// other policy.
    size_t poolSizeLimit() const { return m_poolSizeLimit; }

    void* malloc(size_t* size) { return m_mallocFn(this, size); }
    void free(void* p) { m_freeFn(this, p); }
    void* memcpy(void* dst, const void* src, size_t n) { return m_memcpyFn(this, dst, src, n); }

    unsigned char* getPoolBuffer() const { return m_pOriginBuffer; }
    size_t getBufferSize();
    size_t getFreeSize();
    void dumpNodes();

    /// The pool; empty unless the policy is 2 or 3.
    CBuddyPool& pool() { return m_pool; }

    /// The process-wide settings. They are plain settings made before other
    /// threads use packet memory; the flag is atomic only so that a late
    /// config on another thread reads it soundly.
    static int s_policy;
    static std::atomic<bool> s_configurable;
    static PoolParameter s_poolParameter;
    static MemoryOperator& memoryOperator();

    struct alignas(64) EngineSlot {
        std::atomic<PacketManagerInternal*> pointer;
    };
    static_assert(sizeof(EngineSlot) == 64, "the engine pointer fills its cache line");
    static EngineSlot s_engine;
    static PacketManagerInternal* engineFirstUse();

    PacketManagerInternal();
    ~PacketManagerInternal();
    /// Logs the set-up lines once the engine is published (called by the
    /// singleton on the building thread, outside the creation lock), so that
    /// a log printer that makes packets finds the engine at once.
    void onPublished();
    /// Returns the pool's memory, but only when every page is free: packets
    /// that outlive the exit handler (a program's static CPacket) keep their
    /// pages, and later requests fail.
    void releasePoolAtExit();

    // The system set over the runtime heap directly, installed when the
    // memory operator is the default one (saves the delegate calls).
    static void* Heap_Malloc(PacketManagerInternal* self, size_t* size);
    static void Heap_Free(PacketManagerInternal* self, void* p);
    static void* Heap_Memcpy(PacketManagerInternal* self, void* dst, const void* src, size_t n);
    static void* System_Malloc(PacketManagerInternal* self, size_t* size);
    static void System_Free(PacketManagerInternal* self, void* p);
    static void* System_Memcpy(PacketManagerInternal* self, void* dst, const void* src, size_t n);
    static void* Pool_Malloc(PacketManagerInternal* self, size_t* size);
    static void Pool_Free(PacketManagerInternal* self, void* p);
    static void* Pool_Memcpy(PacketManagerInternal* self, void* dst, const void* src, size_t n);

    unsigned char* m_pOriginBuffer; ///< the pool's raw block from the memory operator
    /// Pages, nodes, free lists and the lock, on a cache line of their own:
    /// allocations and releases write it, while the fields below are only
    /// read after the build.
    CBuddyPool m_pool;
    size_t m_alignment;             ///< a power of two, the unit of alignUp
    MallocFn m_mallocFn;
    FreeFn m_freeFn;
    MemcpyFn m_memcpyFn;
    bool m_systemHeap;              ///< see systemHeap()
    size_t m_heapSizeLimit;         ///< see heapSizeLimit()
    size_t m_poolSizeLimit;         ///< see poolSizeLimit()
    MemoryOperator m_memop;         ///< the memory operator, fixed at the build

private:
    PacketManagerInternal(const PacketManagerInternal&) = delete;
    PacketManagerInternal& operator=(const PacketManagerInternal&) = delete;
};

} // namespace Memory
} // namespace Olvex

#endif

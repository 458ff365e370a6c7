// The packet manager: where the memory of packets comes from.
//
// One process-wide policy, chosen once before the first use of packet memory,
// selects between blocks from a replaceable memory operator (by default the
// runtime heap) and blocks from a buddy pool of fixed-size pages carved out of
// one large block taken from that operator.
#ifndef ZAROROVE_MEMORY_PACKETMANAGER_H
#define ZAROROVE_MEMORY_PACKETMANAGER_H

#include <cstddef>

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Function.h"

namespace Olvex {
namespace Memory {

struct PacketManagerInternal;

class ZAROROVE_API CPacketManager {
public:
    /// The allocation policy, passed as a 32-bit integer.
    enum Policy : int {
        policySystem = 1,   ///< every block from the memory operator (the default)
        policyPool = 2,     ///< a normal packet's whole block is one pool run
        policyPoolData = 3, ///< a normal packet's data is one pool run, its header from the heap
        policyDisabled = 4  ///< no pool, and normal packets cannot be created
    };

    /// The three memory functions behind the system policy and the pool's raw block.
    struct MemoryOperator {
        Olvex::Sorvo::TFunction1<void*, size_t> malloc;
        Olvex::Sorvo::TFunction1<void, void*> free;
        Olvex::Sorvo::TFunction3<void*, void*, const void*, size_t> memcpy;

        MemoryOperator() {}
        MemoryOperator(const MemoryOperator& other)
            : malloc(other.malloc), free(other.free), memcpy(other.memcpy) {}
        MemoryOperator& operator=(const MemoryOperator& other) {
            malloc = other.malloc;
            free = other.free;
            memcpy = other.memcpy;
            return *this;
        }
    };

    /// The pool geometry. Sizes inside the pool are 32-bit quantities: the
    /// total size and the alignment stay below 2^31.
    struct PoolParameter {
        size_t totalSize = 2097152; ///< bytes of pool pages
        size_t chunkSize = 1024;    ///< bytes of one page (at least 1024, divides the total)
        size_t alignSize = 4;       ///< alignment of the parts of packet blocks (at least 4)
    };

    /// Sets the policy, the memory operator and the pool geometry. Takes
    /// effect only before the first use of packet memory; later calls log a
    /// warning and change nothing. A policy outside 1 to 4 and a NULL pointer
    /// leave the corresponding setting unchanged.
    static void config(Policy policy, MemoryOperator* memop, PoolParameter* param);

    /// The manager, created on first use (which closes configuration).
    static CPacketManager* instance();

    ~CPacketManager();

    /// A block of at least size bytes by the policy, or NULL.
    void* malloc(size_t size);
    /// Returns a block that malloc handed out.
    void free(void* p);
    /// Copies n bytes; returns the copy's result (the destination).
    void* memcpy(void* dst, const void* src, size_t n);

    /// The pool's raw block; NULL when no pool exists.
    unsigned char* getPoolBuffer();
    /// The pool's bytes under policies 2 and 3, otherwise 0.
    size_t getBufferSize();
    /// The pool's free bytes under policies 2 and 3, otherwise 0.
    size_t getFreeSize();
    /// Logs the free lists (policy 2) or the system policy line (1 and 3).
    void dumpNodes();

private:
    struct Creator;
    friend struct Creator;

    CPacketManager();
    CPacketManager(const CPacketManager&) = delete;
    CPacketManager& operator=(const CPacketManager&) = delete;

    PacketManagerInternal* m_internal;
};

} // namespace Memory
} // namespace Olvex

#endif // ZAROROVE_MEMORY_PACKETMANAGER_H

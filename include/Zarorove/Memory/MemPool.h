// A pool of fixed-size blocks carved from chunks, with a free list under a lock.
#ifndef ZAROROVE_MEMORY_MEMPOOL_H
#define ZAROROVE_MEMORY_MEMPOOL_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Memory {
namespace Detail {

struct MemPoolInternal;

class ZAROROVE_API CMemPool {
public:
    /// Blocks of max(8, blockSize) bytes, count blocks per chunk. count must be
    /// at least 1 and the block size times count below 2^32.
    CMemPool(unsigned int blockSize, unsigned int count);
    /// Frees every chunk; blocks still in use become invalid. Takes no lock.
    ~CMemPool();

    /// One block; never NULL.
    void* malloc();
    /// Returns a block of this pool's malloc; NULL is ignored.
    void free(void* block);

private:
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    MemPoolInternal* m_internal;
};

} // namespace Detail
} // namespace Memory
} // namespace Olvex

#endif // ZAROROVE_MEMORY_MEMPOOL_H

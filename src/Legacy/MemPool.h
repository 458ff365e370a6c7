// The previous generation's block pool and integer logarithm. Internal.
#ifndef ZAROROVE_SRC_LEGACY_MEMPOOL_H
#define ZAROROVE_SRC_LEGACY_MEMPOOL_H

struct MemPoolInternal;

/// A pool of fixed-size blocks over Olvex::Memory::Detail::CMemPool (blocks
/// of at least 8 bytes, `count` blocks per chunk); malloc and free take the
/// pool's lock.
class CMemPool {
public:
    CMemPool(unsigned int blockSize, unsigned int count);
    /// Frees the pool with every chunk; blocks still in use become invalid.
    ~CMemPool();

    void* malloc();
    /// NULL is ignored.
    void free(void* block);

private:
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    MemPoolInternal* m_internal;
};

/// The index of the highest set bit of x; 0 for 0 and 1.
int floorLog2(unsigned int x);

#endif // ZAROROVE_SRC_LEGACY_MEMPOOL_H

#include "Legacy/MemPool.h"

#include "Zarorove/Memory/MemPool.h"

#include <cstddef>

struct MemPoolInternal {
    Olvex::Memory::Detail::CMemPool* m_pool;
};

CMemPool::CMemPool(unsigned int blockSize, unsigned int count) : m_internal(new MemPoolInternal) {
    m_internal->m_pool = new Olvex::Memory::Detail::CMemPool(blockSize, count);
}

CMemPool::~CMemPool() {
    delete m_internal->m_pool;
    delete m_internal;
    m_internal = NULL;
}

void* CMemPool::malloc() { return m_internal->m_pool->malloc(); }

void CMemPool::free(void* block) { m_internal->m_pool->free(block); }

int floorLog2(unsigned int x) {
    int r = 0;
    while (x > 1) {
        x >>= 1;
        ++r;
    }
    return r;
}

// Detail::CMemPool: fixed-size blocks carved from chunks, a LIFO free list
// under the pool's lock. A chunk is two pointers (its first block, the
// previous chunk) followed by count blocks. A free block's first
// pointer-sized word links to the next free block; blocks need not be
// pointer-aligned (any size of 8 or more), so the link is read and written
// bytewise.
#include "Zarorove/Memory/MemPool.h"

#include <cstdint>
#include <cstring>

#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Mutex.h"

namespace Olvex {
namespace Memory {
namespace Detail {

struct MemPoolInternal {
    unsigned char* m_chunks;  ///< the newest chunk, or NULL
    uint32_t m_blockSize;     ///< max(8, requested size)
    uint32_t m_blockCount;    ///< blocks per chunk
    unsigned char* m_freeList; ///< the first free block, or NULL
    Olvex::Sorvo::CMutex m_mutex;
};

namespace {

const char* const kSourceName = "Src/Memory/MemPool";

unsigned char* readLink(const unsigned char* block)
{
    unsigned char* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void writeLink(unsigned char* block, unsigned char* next) { std::memcpy(block, &next, sizeof next); }

const size_t kChunkHeader = 2 * sizeof(void*);

} // namespace

CMemPool::CMemPool(unsigned int blockSize, unsigned int count) : m_internal(NULL)
{
    const uint64_t size = blockSize < 8 ? 8 : blockSize;
    ZAROROVE_ASSERT(count >= 1 && size * count < 0x100000000ull, kSourceName, 38);
    m_internal = new MemPoolInternal;
    m_internal->m_chunks = NULL;
    m_internal->m_blockSize = static_cast<uint32_t>(size);
    m_internal->m_blockCount = count;
    m_internal->m_freeList = NULL;
}

CMemPool::~CMemPool()
{
    unsigned char* chunk = m_internal->m_chunks;
    while (chunk != NULL) {
        unsigned char* previous;
        std::memcpy(&previous, chunk + sizeof(void*), sizeof previous);
        delete[] chunk;
        chunk = previous;
    }
    delete m_internal;
    m_internal = NULL;
}

void* CMemPool::malloc()
{
    MemPoolInternal* p = m_internal;
    Olvex::Sorvo::CGuard guard(p->m_mutex);
    if (p->m_freeList == NULL) {
        const uint32_t bytes = p->m_blockSize * p->m_blockCount;
        unsigned char* chunk = new unsigned char[kChunkHeader + bytes];
        unsigned char* first = chunk + kChunkHeader;
        std::memcpy(chunk, &first, sizeof first);
        std::memcpy(chunk + sizeof(void*), &p->m_chunks, sizeof p->m_chunks);
        p->m_chunks = chunk;
        for (uint32_t i = 0; i < p->m_blockCount; ++i) {
            unsigned char* block = first + static_cast<size_t>(i) * p->m_blockSize;
            writeLink(block, i + 1 < p->m_blockCount ? block + p->m_blockSize : NULL);
        }
        p->m_freeList = first;
    }
    unsigned char* block = p->m_freeList;
    p->m_freeList = readLink(block);
    return block;
}

void CMemPool::free(void* block)
{
    if (block == NULL)
        return;
    MemPoolInternal* p = m_internal;
    Olvex::Sorvo::CGuard guard(p->m_mutex);
    writeLink(static_cast<unsigned char*>(block), p->m_freeList);
    p->m_freeList = static_cast<unsigned char*>(block);
}

} // namespace Detail
} // namespace Memory
} // namespace Olvex

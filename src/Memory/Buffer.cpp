// CBuffer: a growable byte buffer in one runtime-heap block whose header
// (BufferInternal) sits at the block's start, the data right behind it.
#include "Zarorove/Memory/Buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Zarorove/Sorvo/Log.h"

namespace Olvex {
namespace Memory {

struct BufferInternal {
    void* m_buffer;          ///< the block's own address, what gets freed
    size_t m_size;           ///< bytes in use
    size_t m_capacity;       ///< data bytes the block holds
    size_t m_increasedSize;  ///< growth step; 0: grow to exactly what is needed

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

const size_t kHeaderBytes = sizeof(BufferInternal);

/// A new block of the header plus capacity bytes; NULL when the heap refuses
/// or the byte count would overflow.
BufferInternal* newBlock(size_t capacity)
{
    if (capacity > SIZE_MAX - kHeaderBytes)
        return NULL;
    void* block = std::malloc(kHeaderBytes + capacity);
    if (block == NULL)
        return NULL;
    BufferInternal* h = static_cast<BufferInternal*>(block);
    h->m_buffer = block;
    h->m_size = 0;
    h->m_capacity = capacity;
    h->m_increasedSize = 0;
    return h;
}

/// n rounded up to a multiple of step (n itself for step 0); false on overflow.
bool roundUp(size_t n, size_t step, size_t* out)
{
    if (step == 0) {
        *out = n;
        return true;
    }
    size_t rem = n % step;
    if (rem == 0) {
        *out = n;
        return true;
    }
    if (n > SIZE_MAX - (step - rem))
        return false;
    *out = n + (step - rem);
    return true;
}

/// Grows the block of h to capacity C. The header and the bytes in use carry
/// over (realloc may extend the block in place, or move it and copy); on
/// failure h is left exactly as it was and NULL comes back.
BufferInternal* grow(BufferInternal* h, size_t capacity)
{
    if (capacity > SIZE_MAX - kHeaderBytes)
        return NULL;
    void* block = std::realloc(h->m_buffer, kHeaderBytes + capacity);
    if (block == NULL)
        return NULL;
    BufferInternal* grown = static_cast<BufferInternal*>(block);
    grown->m_buffer = block;
    grown->m_capacity = capacity;
    return grown;
}

} // namespace

CBuffer::CBuffer() : m_internal(NULL) {}

CBuffer::~CBuffer() { reset(); }

size_t CBuffer::putBuffer(unsigned char* data, size_t len)
{
    if (m_internal == NULL) {
        BufferInternal* h = newBlock(len);
        if (h == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer putbuffer Malloc fail:\n");
            return 0;
        }
        if (len != 0)
            std::memcpy(h->data(), data, len);
        h->m_size = len;
        m_internal = h;
        return len;
    }
    BufferInternal* h = m_internal;
    if (h->m_capacity - h->m_size < len) {
        size_t capacity = 0;
        if (len > SIZE_MAX - h->m_size || !roundUp(h->m_size + len, h->m_increasedSize, &capacity)) {
            Olvex::Sorvo::logInfo("CBuffer putbuffer ReMalloc fail:\n");
            return 0;
        }
        // data may point into this buffer's own bytes, which the growth may
        // move: keep its offset and read it from the grown block.
        const uintptr_t from = reinterpret_cast<uintptr_t>(data);
        const uintptr_t begin = reinterpret_cast<uintptr_t>(h->data());
        const bool own = from >= begin && from < begin + h->m_size;
        const size_t offset = own ? static_cast<size_t>(from - begin) : 0;
        BufferInternal* grown = grow(h, capacity);
        if (grown == NULL) {
            Olvex::Sorvo::logInfo("CBuffer putbuffer ReMalloc fail:\n");
            return 0;
        }
        const unsigned char* source = own ? grown->data() + offset : data;
        std::memmove(grown->data() + grown->m_size, source, len);
        grown->m_size += len;
        m_internal = grown;
        return len;
    }
    if (len != 0)
        std::memmove(h->data() + h->m_size, data, len);
    h->m_size += len;
    return len;
}

unsigned char* CBuffer::getBuffer() const
{
    return m_internal != NULL && m_internal->m_size != 0 ? m_internal->data() : NULL;
}

size_t CBuffer::size() const { return m_internal != NULL ? m_internal->m_size : 0; }

size_t CBuffer::capacity() const { return m_internal != NULL ? m_internal->m_capacity : 0; }

void CBuffer::resize(size_t size)
{
    if (m_internal == NULL) {
        BufferInternal* h = newBlock(size);
        if (h == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer resize Malloc fail:\n");
            return;
        }
        h->m_size = size;
        m_internal = h;
        return;
    }
    BufferInternal* h = m_internal;
    if (size > h->m_capacity) {
        size_t capacity = 0;
        BufferInternal* grown = roundUp(size, h->m_increasedSize, &capacity) ? grow(h, capacity) : NULL;
        if (grown == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer resize ReMalloc fail:\n");
            return;
        }
        m_internal = h = grown;
    }
    h->m_size = size;
}

void CBuffer::reserve(size_t capacity)
{
    if (m_internal == NULL) {
        BufferInternal* h = newBlock(capacity);
        if (h == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer reserve Malloc fail:\n");
            return;
        }
        m_internal = h;
        return;
    }
    if (capacity > m_internal->m_capacity) {
        BufferInternal* grown = grow(m_internal, capacity);
        if (grown == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer reserve Malloc fail:\n");
            return;
        }
        m_internal = grown;
    }
}

void CBuffer::reset()
{
    if (m_internal != NULL) {
        std::free(m_internal->m_buffer);
        m_internal = NULL;
    }
}

void CBuffer::setIncreasedSize(size_t step)
{
    if (m_internal == NULL) {
        BufferInternal* h = newBlock(step);
        if (h == NULL) {
            Olvex::Sorvo::logInfo(" CBuffer setIncreasedSize Malloc fail:\n");
            return;
        }
        m_internal = h;
    }
    m_internal->m_increasedSize = step;
}

} // namespace Memory
} // namespace Olvex

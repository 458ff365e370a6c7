// A growable byte buffer in one runtime-heap block, with an optional growth step.
#ifndef ZAROROVE_MEMORY_BUFFER_H
#define ZAROROVE_MEMORY_BUFFER_H

#include <cstddef>

#include "Zarorove/Export.h"

namespace Olvex {
namespace Memory {

struct BufferInternal;

class ZAROROVE_API CBuffer {
public:
    /// A buffer without a block.
    CBuffer();
    /// Frees the block, if there is one.
    ~CBuffer();

    /// Appends len bytes, growing first when the room is smaller than len.
    /// Returns len, or 0 when a needed block cannot be had (the buffer is then
    /// left as it was). data may lie inside this buffer's own bytes.
    size_t putBuffer(unsigned char* data, size_t len);
    /// The first data byte; NULL while there is no block or the size is 0.
    unsigned char* getBuffer() const;
    size_t size() const;
    size_t capacity() const;
    /// Sets the size, growing first when it exceeds the capacity. Bytes gained
    /// by growth are not initialised.
    void resize(size_t size);
    /// Grows to at least this capacity, without the growth step.
    void reserve(size_t capacity);
    /// Frees the block.
    void reset();
    /// Sets the growth step; with no block yet, first makes one of capacity step.
    void setIncreasedSize(size_t step);

private:
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    BufferInternal* m_internal;
};

} // namespace Memory
} // namespace Olvex

#endif // ZAROROVE_MEMORY_BUFFER_H

// Reference-counted packets: the packet type of the whole library.
//
// A CPacket is a small handle to a packet record. Copying the handle shares
// the record and counts one more reference; destroying or resetting it gives
// that reference back; the record and its memory go with the last reference.
// A handle without a record is invalid, and every accessor of an invalid
// handle answers 0, NULL or false.
#ifndef ZAROROVE_MEMORY_PACKET_H
#define ZAROROVE_MEMORY_PACKET_H

#include <cstddef>

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Function.h"

namespace Olvex {
namespace Memory {

struct PacketInternal;

class ZAROROVE_API CPacket {
public:
    /// An invalid handle. Touches nothing else.
    CPacket();
    /// A normal packet of size bytes with an extra area of extSize bytes
    /// (at most 255), from the packet manager by its policy.
    CPacket(size_t size, size_t extSize);
    /// A packet over an external buffer attached later with putBuffer. On the
    /// last release freeProc(freeArg, capacity) runs, provided a buffer was
    /// attached and freeProc is set.
    CPacket(unsigned int capacity, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc,
            void* freeArg, size_t extSize);
    /// A wrapper of the caller's buffer with size and capacity size. On the
    /// last release freeProc(buffer, current size) runs when it is set.
    CPacket(void* buffer, size_t size, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc);
    /// A view of size bytes of huge from offset on; keeps huge's record alive.
    /// Invalid unless offset < huge.size() and size <= huge.size() - offset.
    CPacket(const CPacket& huge, size_t offset, size_t size, size_t extSize);
    /// Shares other's record.
    CPacket(const CPacket& other);

    virtual ~CPacket();

    /// Shares other's record, giving this handle's own one back.
    CPacket& operator=(const CPacket& other);
    /// Gives the record back; the handle becomes invalid.
    void reset();

    bool valid() const { return m_internal != 0; }
    size_t size() const;
    size_t capacity() const;
    unsigned char* getBuffer() const;
    /// Appends up to the capacity and returns the bytes taken; for an
    /// external-buffer packet attaches buffer and returns len.
    size_t putBuffer(void* buffer, size_t len);
    /// Sets the size; false above the capacity.
    bool resize(size_t size);
    /// The extra area; NULL when the extra size is 0.
    void* getExtraData() const;
    size_t getExtraSize() const;

private:
    PacketInternal* m_internal;
};

} // namespace Memory
} // namespace Olvex

#endif // ZAROROVE_MEMORY_PACKET_H

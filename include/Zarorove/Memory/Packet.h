// Reference-counted packets: the packet type of the whole library.
//
// A CPacket is a small handle to a packet record. Copying the handle shares
// the record and counts one more reference; destroying or resetting it gives
// that reference back; the record and its memory go with the last reference.
// A handle without a record is invalid, and every accessor of an invalid
// handle answers 0, NULL or false.
//
// Threads: the reference count is atomic, so handles that share one record
// may be copied, assigned, reset and destroyed on different threads at once.
// Nothing else is guarded: one CPacket object must not be used by two
// threads at once, and while one thread changes a record's bytes or size
// (writing to getBuffer(), putBuffer, resize) no other thread may use them,
// even through a handle of its own. The last
// release frees the memory, and calls a release function where the packet
// has one, on the thread that drops the last reference.
//
// Creating a packet of any kind starts the packet manager, which closes its
// configuration: CPacketManager::config comes first.
//
// Failure: a creating constructor that cannot make its packet leaves the
// handle invalid (valid() is false); it throws nothing and sets no error code.
// When the pool is exhausted (policyPool, policyPoolData) the log says so at
// level info ("CPacket No Free Space" and a "PacketInternal::create(): ...
// NO enough" line). Under policyDisabled the normal
// packet constructor always gives an invalid handle; wrappers,
// external-buffer packets and their sub-packets still work.
//
// Sizes, capacities and lengths are 32-bit inside a packet: a size of 4 GiB
// or more gives an invalid handle. The extra area is at most 255 bytes: a
// larger extSize is taken as 255 (getExtraSize() tells what was kept).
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
    /// (at most 255), from the packet manager by its policy. The packet starts
    /// full: size() == size, with capacity() >= size (the block is rounded
    /// up to the alignment or the pool's run). putBuffer appends after the
    /// bytes in use, so it takes at most capacity() - size() bytes, often 0,
    /// until resize lowers the size: call resize(0) to fill it from the start.
    CPacket(size_t size, size_t extSize);
    /// A packet over an external buffer attached later with putBuffer. On the
    /// last release freeProc(freeArg, capacity) runs, provided a buffer was
    /// attached and freeProc is set.
    CPacket(unsigned int capacity, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc,
            void* freeArg, size_t extSize);
    /// A wrapper of the caller's buffer with size and capacity size. On the
    /// last release freeProc(buffer, current size) runs when it is set.
    CPacket(void* buffer, size_t size, Olvex::Sorvo::TFunction2<void, void*, size_t> freeProc);
    /// A view of size bytes of huge from offset on, with size and capacity
    /// size and an extra area of its own; it shares huge's bytes (no copy)
    /// and keeps huge's record alive until the view goes. Invalid unless
    /// offset < huge.size() and size <= huge.size() - offset (a warning is
    /// logged), and for an external-buffer packet without its buffer yet.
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

// The previous generation's packets and packet manager, kept for programs
// written against the older library.
//
// A ::CPacket is a handle that owns one Olvex::Memory::CPacket of its own
// and forwards to it; copies share the packet's record (and so its bytes)
// exactly as copies of the current handle do. Every packet a ::CPacket makes
// gets a header: the extra area of the current packet, of the size that
// IPacketManager::config sets (128 bytes unless configured; 0 to 255).
//
//   IPacketManager::config(1048576, 1024, 64); // before the first packet
//   ::CPacket packet(100);
//   if (packet.Valid()) {
//       std::memcpy(packet.GetBuffer(), data, 100);
//       packet.ClearHeader();
//   }
//
// A ::CPacket object is used by one thread at a time; handles that share a
// record may live on different threads.
#ifndef ZAROROVE_LEGACY_PACKET_H
#define ZAROROVE_LEGACY_PACKET_H

#include "Zarorove/Export.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Sorvo/Function.h"

#include <cstddef>

class ZAROROVE_API CPacket {
public:
    /// No packet: Invalid() is true.
    CPacket();
    /// A packet of `size` bytes in use (and at least that capacity) with a
    /// header of the configured size. Sizes are signed 32-bit quantities in
    /// this interface: a size above 0x7FFFFFFF is refused, and the object
    /// then holds no packet (after the packet layer's log line).
    CPacket(unsigned long size);
    /// A packet over an external buffer that PutBuffer attaches later, of
    /// capacity `size`; on the last release proc(buf, size) runs, provided a
    /// buffer was attached.
    CPacket(unsigned int size, Olvex::Sorvo::TFunction2<void, void*, size_t> proc, void* buf);
    /// Shares other's packet, when it has one.
    CPacket(const ::CPacket& other);
    /// Shares packet's record, when it is valid.
    CPacket(const Olvex::Memory::CPacket& packet);
    /// Gives the packet's reference back.
    ~CPacket();

    /// Shares other's packet, or holds none when other holds none.
    ::CPacket& operator=(const ::CPacket& other);

    bool Valid() { return m_internal != NULL; }
    bool Valid() const { return m_internal != NULL; }
    bool Invalid() { return m_internal == NULL; }
    bool Invalid() const { return m_internal == NULL; }

    /// The capacity; 0 without a packet.
    unsigned long GetSize() const;
    /// The bytes in use; 0 without a packet.
    unsigned long GetLength() const;
    /// Capacity less the bytes in use; 0 without a packet.
    unsigned long GetLeft() const;
    /// The bytes; NULL without a packet.
    unsigned char* GetBuffer() const;
    /// Appends up to the capacity and returns the bytes taken; an
    /// external-buffer packet attaches `buffer` and returns `len`. 0 without
    /// a packet.
    unsigned long PutBuffer(void* buffer, unsigned long len);
    /// Sets the bytes in use: 1, or 0 when `len` exceeds the capacity or
    /// there is no packet.
    unsigned long SetLength(unsigned long len);
    /// The header; NULL when its size is 0 or there is no packet.
    unsigned char* GetHeader() const;
    /// The header's size; 0 without a packet.
    unsigned long GetHeaderSize() const;
    /// Fills the header with zero bytes.
    void ClearHeader();

    /// A current handle sharing the packet's record; an invalid handle when
    /// there is no packet.
    operator Olvex::Memory::CPacket() const;

private:
    Olvex::Memory::CPacket* m_internal;
};

/// The previous generation's packet-manager interface.
class ZAROROVE_API IPacketManager {
public:
    IPacketManager() {}
    IPacketManager(const IPacketManager&) {}
    IPacketManager& operator=(const IPacketManager&) { return *this; }
    virtual ~IPacketManager() {}

    /// The pool's bytes (see Olvex::Memory::CPacketManager::getBufferSize).
    virtual size_t getBufferSize() = 0;
    /// The pool's free bytes.
    virtual size_t getFreeSize() = 0;
    /// Logs the pool's free lists or the policy line.
    virtual void dumpNodes() = 0;

    /// The process-wide manager, created on first use. Creating it does not
    /// create the current packet manager; its operations do. Null only when
    /// first asked for while the process exits.
    static IPacketManager* instance();

    /// Sets the header size of later ::CPacket packets (kept to 0..255),
    /// then configures the current packet manager with the pool-data policy
    /// (3) and a pool of `totalSize` bytes in pages of `chunkSize` bytes,
    /// alignment 4. The header size changes even when the packet manager has
    /// already been used and so refuses (with its warning) the rest.
    static void config(int totalSize, int chunkSize, int headerSize);
};

#endif // ZAROROVE_LEGACY_PACKET_H

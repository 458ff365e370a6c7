// Hands back shared copies of packets.
#ifndef ZAROROVE_MEMORY_SHAREPACKETHELPER_H
#define ZAROROVE_MEMORY_SHAREPACKETHELPER_H

#include "Zarorove/Export.h"
#include "Zarorove/Memory/Packet.h"

namespace Olvex {
namespace Memory {

/// Argument of CSharePacketHelper::initSharePacket; nothing reads it.
struct BaseArg {
};

class ZAROROVE_API CSharePacketHelper {
public:
    /// One static object that exists from load to unload.
    static CSharePacketHelper* instance();

    /// A copy of packet, sharing its record.
    CPacket toDescribePacket(const CPacket& packet);
    /// A copy of packet, sharing its record.
    CPacket toOriginalPacket(const CPacket& packet);
    /// Always false.
    bool initSharePacket(BaseArg* arg);

    CSharePacketHelper& operator=(const CSharePacketHelper&) { return *this; }
};

} // namespace Memory
} // namespace Olvex

#endif // ZAROROVE_MEMORY_SHAREPACKETHELPER_H

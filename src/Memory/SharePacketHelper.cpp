// CSharePacketHelper: hands back shared copies of packets.
#include "Zarorove/Memory/SharePacketHelper.h"

namespace Olvex {
namespace Memory {

namespace {
// Constant-initialised: exists from load to unload, no lazy creation.
CSharePacketHelper s_sharePacketHelper;
} // namespace

CSharePacketHelper* CSharePacketHelper::instance() { return &s_sharePacketHelper; }

CPacket CSharePacketHelper::toDescribePacket(const CPacket& packet) { return packet; }

CPacket CSharePacketHelper::toOriginalPacket(const CPacket& packet) { return packet; }

bool CSharePacketHelper::initSharePacket(BaseArg*) { return false; }

} // namespace Memory
} // namespace Olvex

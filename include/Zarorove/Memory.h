// Umbrella header: everything of Olvex::Memory: packet memory.
#ifndef ZAROROVE_MEMORY_H
#define ZAROROVE_MEMORY_H

#include "Zarorove/Export.h"
#include "Zarorove/Memory/PacketManager.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/Buffer.h"
#include "Zarorove/Memory/MemPool.h"
#include "Zarorove/Memory/SharePacketHelper.h"

#endif

// Packet create/release under the pool-data policy (data from the buddy
// pool, header from the heap), beside malloc/free with a counter and a
// shared_ptr over malloc.
#include "Memory/PacketBenchCases.h"

namespace {
const bool s_registered = [] {
    Olvex::Memory::CPacketManager::PoolParameter param;
    param.totalSize = 16 * 1024 * 1024;
    Olvex::Memory::CPacketManager::config(Olvex::Memory::CPacketManager::policyPoolData, NULL, &param);
    PacketBench::registerPacketCases("pooldata", false);
    return true;
}();
} // namespace

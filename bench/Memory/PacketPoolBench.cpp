// Packet create/release under the pool policy (whole blocks from the buddy
// pool), beside malloc/free with a counter, a shared_ptr over malloc and a
// shared_ptr over one Poco::MemoryPool shared by the case's threads.
#include "Memory/PacketBenchCases.h"

namespace {
const bool s_registered = [] {
    // 16 MiB: room for 8 threads with a 128 KiB run each and the live batches.
    Olvex::Memory::CPacketManager::PoolParameter param;
    param.totalSize = 16 * 1024 * 1024;
    Olvex::Memory::CPacketManager::config(Olvex::Memory::CPacketManager::policyPool, NULL, &param);
    PacketBench::registerPacketCases("pool", false, true);
    return true;
}();
} // namespace

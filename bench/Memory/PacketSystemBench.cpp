// Packet create/release under the system policy (the default), beside
// malloc/free with a counter and a shared_ptr over malloc; handle copies beside
// std::shared_ptr copies.
#include "Memory/PacketBenchCases.h"

namespace {
const bool s_registered = [] {
    Olvex::Memory::CPacketManager::config(Olvex::Memory::CPacketManager::policySystem, NULL, NULL);
    PacketBench::registerPacketCases("system", true);
    return true;
}();
} // namespace

// The packet-memory part of the demo: packets under the configured policy, a
// sub-packet, a packet shared between two threads, and the pool's free lists.
// Called from demo.cpp's main before anything else uses packet memory
// (the policy is chosen once per process).
#ifndef ZAROROVE_EXAMPLES_MEMORYDEMO_H
#define ZAROROVE_EXAMPLES_MEMORYDEMO_H

#include <cstdio>
#include <cstring>
#include <thread>

#include "Zarorove/Memory.h"
#include "Zarorove/Sorvo/Log.h"

inline void runMemoryDemo()
{
    using Olvex::Memory::CPacket;
    using Olvex::Memory::CPacketManager;

    std::printf("\n== Packet memory ==\n");
    // A pool of 256 pages of 1024 bytes; whole packets are pool runs.
    CPacketManager::PoolParameter param;
    param.totalSize = 256 * 1024;
    CPacketManager::config(CPacketManager::policyPool, NULL, &param);
    Olvex::Sorvo::setPrintLogLevel(4); // show the manager's info lines

    CPacketManager* manager = CPacketManager::instance();
    std::printf("pool: %zu bytes, %zu free\n", manager->getBufferSize(), manager->getFreeSize());

    CPacket packet(3000, 32); // 3000 bytes of data, a 32-byte extra area
    const char text[] = "hello from a pooled packet";
    packet.resize(0);
    packet.putBuffer(const_cast<char*>(text), sizeof text);
    std::printf("packet: size %zu, capacity %zu, extra %zu bytes; %zu bytes of the pool free\n", packet.size(),
                packet.capacity(), packet.getExtraSize(), manager->getFreeSize());

    CPacket sub(packet, 13, 6, 0); // a view of "pooled"
    std::printf("sub-packet: \"%.*s\" (%zu bytes, shares the packet's memory)\n", static_cast<int>(sub.size()),
                reinterpret_cast<const char*>(sub.getBuffer()), sub.size());

    // Another thread gets its own handle to the same packet and writes into it.
    std::thread worker([copy = CPacket(packet)]() mutable {
        std::memcpy(copy.getBuffer(), "HELLO", 5);
    });
    worker.join();
    std::printf("after the worker: \"%s\"\n", reinterpret_cast<const char*>(packet.getBuffer()));

    manager->dumpNodes();
    packet.reset();
    std::printf("packet released; the sub-packet keeps it: %zu bytes free\n", manager->getFreeSize());
    sub.reset();
    std::printf("sub-packet released: %zu bytes free\n", manager->getFreeSize());
    Olvex::Sorvo::setPrintLogLevel(3);
}

#endif

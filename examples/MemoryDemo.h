// The packet-memory part of the demo: a pool of pages, a pooled packet with
// its size and capacity, filling it, a sub-packet that shares its bytes, a
// copy used by another thread, and the pool's free space at each step.
// `dump` adds the pool's free lists (zarorove-demo --dump).
// Called from demo.cpp's main before anything else uses packet memory
// (the policy is chosen once per process).
#ifndef ZAROROVE_EXAMPLES_MEMORYDEMO_H
#define ZAROROVE_EXAMPLES_MEMORYDEMO_H

#include <cstdio>
#include <cstring>
#include <thread>

#include "Zarorove/Memory.h"
#include "Zarorove/Sorvo/Log.h"

inline void runMemoryDemo(bool dump)
{
    using Olvex::Memory::CPacket;
    using Olvex::Memory::CPacketManager;

    std::printf("\n== Packet memory ==\n");
    // A pool of 256 pages of 1024 bytes; a whole packet is one run of pages.
    CPacketManager::PoolParameter param;
    param.totalSize = 256 * 1024;
    param.chunkSize = 1024;
    CPacketManager::config(CPacketManager::policyPool, NULL, &param);
    if (dump)
        Olvex::Sorvo::setPrintLogLevel(4); // the manager's info lines and its dump

    CPacketManager* manager = CPacketManager::instance();
    const size_t freeAtStart = manager->getFreeSize();
    std::printf("pool: %zu bytes in pages of %zu bytes, %zu free\n", manager->getBufferSize(), param.chunkSize,
                freeAtStart);

    CPacket packet(3000, 32); // 3000 bytes of data and a 32-byte extra area
    std::printf("packet of 3000 bytes: size %zu, capacity %zu, extra area %zu bytes; it took %zu bytes of the "
                "pool, %zu free\n",
                packet.size(), packet.capacity(), packet.getExtraSize(), freeAtStart - manager->getFreeSize(),
                manager->getFreeSize());

    // A new packet is full (size 3000): putBuffer appends after the bytes in
    // use, so resize(0) comes first to fill it from the start.
    const char text[] = "hello from a pooled packet";
    packet.resize(0);
    size_t taken = packet.putBuffer(const_cast<char*>(text), sizeof text);
    std::printf("after resize(0), putBuffer took %zu bytes: size %zu, capacity %zu\n", taken, packet.size(),
                packet.capacity());

    // A sub-packet is a view of the packet's bytes, not a copy.
    CPacket sub(packet, 13, 6, 0);
    std::printf("sub-packet at offset 13: \"%.*s\", size %zu; the pool still has %zu bytes free\n",
                static_cast<int>(sub.size()), reinterpret_cast<const char*>(sub.getBuffer()), sub.size(),
                manager->getFreeSize());
    std::memcpy(sub.getBuffer(), "POOLED", 6);
    std::printf("written through the sub-packet, read through the packet: \"%s\"\n",
                reinterpret_cast<const char*>(packet.getBuffer()));

    // Another thread gets its own handle to the same packet and writes into
    // it; the join orders its write before the read below.
    std::thread worker([copy = CPacket(packet)]() mutable { std::memcpy(copy.getBuffer(), "HELLO", 5); });
    worker.join();
    std::printf("written by another thread through its copy: \"%s\"\n",
                reinterpret_cast<const char*>(packet.getBuffer()));

    if (dump)
        manager->dumpNodes();
    packet.reset();
    std::printf("packet released; the sub-packet keeps its memory: %zu bytes free\n", manager->getFreeSize());
    sub.reset();
    std::printf("sub-packet released: %zu bytes free\n", manager->getFreeSize());
    Olvex::Sorvo::setPrintLogLevel(3);
}

#endif

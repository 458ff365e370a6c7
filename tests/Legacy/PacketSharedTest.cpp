// The previous generation's packets through the shared library: what it
// exports works, and the previous generation's other classes stay inside it.
// test-link: shared
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "Zarorove/Legacy.h"

namespace {

TEST(LegacyPacketShared, PacketsThroughTheLibrary) {
    ::CPacket packet(100);
    ASSERT_TRUE(packet.Valid());
    EXPECT_EQ(100u, packet.GetLength());
    EXPECT_EQ(128u, packet.GetHeaderSize());
    std::memset(packet.GetBuffer(), 7, 100);
    ::CPacket copy;
    copy = packet;
    EXPECT_EQ(packet.GetBuffer(), copy.GetBuffer());
    Olvex::Memory::CPacket current = copy;
    EXPECT_EQ(100u, current.size());
    IPacketManager* manager = IPacketManager::instance();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(0u, manager->getBufferSize());
}

TEST(LegacyPacketShared, UnexportedClassesStayHidden) {
    const char* const hidden[] = {
        "_Z14hookFileSystemPKcPK16FSOperationTable", // ::hookFileSystem
        "_ZN5CFileC1Ev",                              // ::CFile
        "_ZN9CFileFindC1Ev",                          // ::CFileFind
        "_ZN10CSemaphoreC1Ej",                        // ::CSemaphore
        "_ZN8CMemPoolC1Ejj",                          // ::CMemPool
        "_Z9floorLog2j",
        "_Z10exitThreadPv",
        "_Z13runSystemCallPKc",
        "_Z11Gb2312TUtf8PcPhi", // a character-set forwarder
        "_ZN14CPacketManager9dumpNodesEv",
        "_ZN12CFSOperation5fopenEPKcS1_",
        "_ZN13CThreadDrivedC1EP7CThreadPKciii",
        "_ZN13CTimerManager8instanceEv",
        "_ZN7CThreadC1EPKciii",
        "_ZN6CTimerC1EPKc",
    };
    for (const char* name : hidden)
        EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, name)) << name;
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "_ZN14IPacketManager8instanceEv"));
}

} // namespace

// Receivers and delegates that use packet memory while the packet manager is
// being built: a log printer or print hook that makes a packet for each text
// it gets (the set-up lines of the first use reach it), and a memory operator
// whose allocate function asks for the packet manager while it hands out the
// pool's block. The build is once per process, so every scenario runs in a
// fresh child process with an alarm: a hang ends the child and fails the
// test instead of stalling the run.
// test-label: threaded
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"
#include "Zarorove/Memory/Packet.h"
#include "Zarorove/Memory/PacketManager.h"
#include "Zarorove/Sorvo/Log.h"
#include "common/Eventually.h"

using Olvex::Memory::CPacket;
using Olvex::Memory::CPacketManager;
using Olvex::Memory::PacketManagerInternal;
using MemoryTest::ChildChecks;

namespace {

struct PacketManagerReentry : ::testing::Test {
    PacketManagerReentry() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define IN_CHILD(...)                                                                                                  \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            alarm(120);                                                                                                \
            ChildChecks c;                                                                                             \
            __VA_ARGS__;                                                                                               \
            c.finish();                                                                                                \
        },                                                                                                             \
        ::testing::ExitedWithCode(0), "")

// What a receiver that makes packets saw. It is called on the thread that
// first uses packet memory; the first time, it also waits until another
// thread has made a packet, which that thread can do only when nothing
// holds the packet manager's creation locks while the receivers run.
struct PacketReceiver {
    static std::string& text() { static std::string s; return s; }
    static std::atomic<int>& calls() { static std::atomic<int> n(0); return n; }
    static std::atomic<int>& invalid() { static std::atomic<int> n(0); return n; }
    static std::atomic<CPacketManager*>& manager() { static std::atomic<CPacketManager*> m(NULL); return m; }
    static std::atomic<bool>& printing() { static std::atomic<bool> b(false); return b; }
    static std::atomic<bool>& otherDone() { static std::atomic<bool> b(false); return b; }
    static std::atomic<bool>& otherWaited() { static std::atomic<bool> b(false); return b; }

    static void receive(const char* line)
    {
        text() += line;
        CPacket p(16, 0);
        if (!p.valid())
            ++invalid();
        else
            std::memset(p.getBuffer(), 7, 16);
        CPacketManager* pm = CPacketManager::instance();
        CPacketManager* expected = NULL;
        if (pm == NULL || (!manager().compare_exchange_strong(expected, pm) && expected != pm))
            ++invalid();
        if (calls()++ == 0) {
            printing() = true;
            otherWaited() = TestCommon::eventually([] { return otherDone().load(); }, 1000, 10);
        }
    }
    static void printer(const char* line) { receive(line); }
    static bool hook(const char* line)
    {
        receive(line);
        return true;
    }

    // Receivers on, at level 6, without time and colour: the texts are the
    // level word and the message.
    static void install(bool asHook)
    {
        Olvex::Sorvo::PrintOptions options = {};
        options.hideTime = 1;
        options.noColor = 1;
        Olvex::Sorvo::setPrintOptions(options);
        Olvex::Sorvo::setPrintLogLevel(6);
        if (asHook)
            Olvex::Sorvo::attachPrint(Olvex::Sorvo::TFunction1<bool, char const*>(&hook));
        else
            Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&printer));
    }
};

// The thread that makes a packet while the first user's receiver runs.
struct OtherThread {
    std::thread thread;
    std::atomic<bool> valid{false};
    OtherThread()
        : thread([this] {
              if (!TestCommon::eventually([] { return PacketReceiver::printing().load(); }, 3000, 10))
                  return;
              CPacket p(32, 0);
              valid = p.valid();
              PacketReceiver::otherDone() = true;
          })
    {
    }
};

enum FirstUse { firstPacket, firstInstance };

// The first use of packet memory in the process; true when it worked.
bool useFirst(FirstUse use)
{
    if (use == firstPacket) {
        CPacket first(10, 0);
        return first.valid();
    }
    return CPacketManager::instance() != NULL;
}

// The checks of a first use under `policy` with the receivers installed.
void firstUseWithReceivers(ChildChecks& c, CPacketManager::Policy policy, bool asHook, FirstUse use)
{
    CPacketManager::config(policy, NULL, NULL);
    PacketReceiver::install(asHook);
    OtherThread other;
    const bool firstValid = useFirst(use);
    other.thread.join();
    Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
    Olvex::Sorvo::detachPrint(Olvex::Sorvo::TFunction1<bool, char const*>(&PacketReceiver::hook));
    Olvex::Sorvo::setPrintLogLevel(3);

    CHILD_CHECK(c, firstValid);
    // The set-up lines were printed, and the receiver's packets and its view
    // of the packet manager were good from the first line on.
    const std::string& text = PacketReceiver::text();
    if (policy == CPacketManager::policySystem)
        CHILD_CHECK(c, text == "info  CPacketManager: System Policy\n");
    else
        CHILD_CHECK(c, text.rfind("info  CPacketManager: malloc total(2097152) pagesize(1024)blockCount (2048) ", 0) ==
                           0 &&
                       text.find("info                  AddrRange(") != std::string::npos);
    CHILD_CHECK(c, PacketReceiver::calls() >= 1);
    CHILD_CHECK(c, PacketReceiver::invalid() == 0);
    CHILD_CHECK(c, PacketReceiver::manager().load() == CPacketManager::instance());
    // Another thread made its packet while the receiver ran.
    CHILD_CHECK(c, PacketReceiver::otherWaited().load());
    CHILD_CHECK(c, other.valid.load());
    if (policy != CPacketManager::policySystem)
        CHILD_CHECK(c, CPacketManager::instance()->getFreeSize() == 2097152);
}

TEST_F(PacketManagerReentry, ReceiversThatMakePacketsDuringTheFirstUse)
{
    const CPacketManager::Policy policies[] = {CPacketManager::policySystem, CPacketManager::policyPool,
                                               CPacketManager::policyPoolData};
    for (CPacketManager::Policy policy : policies)
        for (bool asHook : {false, true})
            for (FirstUse use : {firstPacket, firstInstance}) {
                SCOPED_TRACE(::testing::Message() << "policy " << policy << (asHook ? ", a hook" : ", the printer")
                                                  << (use == firstPacket ? ", a packet first" : ", instance() first"));
                IN_CHILD(firstUseWithReceivers(c, policy, asHook, use));
            }
}

// A memory operator whose allocate function uses the packet manager: while
// it hands out the pool's block on the building thread, the packet manager
// is not there yet (it gets no facade, no engine and invalid packets); it
// neither waits for itself nor builds a second one, and the build goes on.
struct AskingOperator {
    static std::atomic<int>& calls() { static std::atomic<int> n(0); return n; }
    static std::atomic<int>& sawManager() { static std::atomic<int> n(0); return n; }
    static void* doMalloc(size_t n)
    {
        if (calls()++ == 0) {
            CPacket p(16, 0);
            if (p.valid() || CPacketManager::instance() != NULL || PacketManagerInternal::instance() != NULL)
                ++sawManager();
        }
        return std::malloc(n);
    }
    static void configure(CPacketManager::Policy policy)
    {
        CPacketManager::MemoryOperator op = MemoryTest::CountingOperator::make();
        op.malloc = Olvex::Sorvo::TFunction1<void*, size_t>(&doMalloc);
        CPacketManager::config(policy, &op, NULL);
    }
};

TEST_F(PacketManagerReentry, AMemoryOperatorThatAsksForThePacketManagerWhileThePoolIsMade)
{
    for (CPacketManager::Policy policy : {CPacketManager::policyPool, CPacketManager::policyPoolData})
        for (FirstUse use : {firstPacket, firstInstance}) {
            SCOPED_TRACE(::testing::Message() << "policy " << policy
                                              << (use == firstPacket ? ", a packet first" : ", instance() first"));
            IN_CHILD({
                AskingOperator::configure(policy);
                CHILD_CHECK(c, useFirst(use));
                CHILD_CHECK(c, AskingOperator::calls() == 1);
                CHILD_CHECK(c, AskingOperator::sawManager() == 0);
                CPacketManager* pm = CPacketManager::instance();
                CHILD_CHECK(c, pm != NULL && pm == CPacketManager::instance());
                CHILD_CHECK(c, pm != NULL && pm->getFreeSize() == 2097152);
                CPacket later(100, 0);
                CHILD_CHECK(c, later.valid());
            });
        }
}

} // namespace

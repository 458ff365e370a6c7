// The packet manager: configuration, the engine with its policy functions,
// and the exported facade.
#include "Memory/PacketManagerInternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Sorvo/StandardAssert.h"
#include "Platform/ThreadId.h"
#include "Sorvo/Singleton.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Mutex.h"

namespace Olvex {
namespace Memory {

namespace {

const char* const kSourceName = "Src/Memory/Packet";

void* defaultMalloc(size_t n) { return std::malloc(n); }
void defaultFree(void* p) { std::free(p); }
void* defaultMemcpy(void* dst, const void* src, size_t n)
{
    // memcpy never gets a null pointer: a copy of 0 bytes is skipped.
    return n != 0 ? std::memcpy(dst, src, n) : dst;
}

CPacketManager::MemoryOperator makeDefaultMemoryOperator()
{
    CPacketManager::MemoryOperator op;
    op.malloc = Olvex::Sorvo::TFunction1<void*, size_t>(&defaultMalloc);
    op.free = Olvex::Sorvo::TFunction1<void, void*>(&defaultFree);
    op.memcpy = Olvex::Sorvo::TFunction3<void*, void*, const void*, size_t>(&defaultMemcpy);
    return op;
}

int tid() { return static_cast<int>(Olvex::Platform::currentThreadId()); }

/// The sizes below this fit a packet's 32-bit fields once rounded up to the
/// alignment: alignUp(n) <= 2^32 - 1 exactly when n <= 2^32 - alignment.
size_t fieldSizeLimit(size_t alignment) { return (static_cast<size_t>(1) << 32) - alignment + 1; }

} // namespace

int PacketManagerInternal::s_policy = CPacketManager::policySystem;
std::atomic<bool> PacketManagerInternal::s_configurable(true);
CPacketManager::PoolParameter PacketManagerInternal::s_poolParameter;

PacketManagerInternal::EngineSlot PacketManagerInternal::s_engine = {{NULL}};

__attribute__((noinline)) PacketManagerInternal* PacketManagerInternal::engineFirstUse()
{
    PacketManagerInternal* pm = instance();
    if (pm != NULL)
        s_engine.pointer.store(pm, std::memory_order_release);
    return pm;
}

CPacketManager::MemoryOperator& PacketManagerInternal::memoryOperator()
{
    // Made on first use, so that a config from another file's static
    // constructor finds it ready whatever the order of initialisation.
    static CPacketManager::MemoryOperator s_memoryOperator = makeDefaultMemoryOperator();
    return s_memoryOperator;
}

namespace {
// Made at load so that config from a static constructor sees the default.
struct DefaultMemoryOperatorAtLoad {
    DefaultMemoryOperatorAtLoad() { PacketManagerInternal::memoryOperator(); }
} s_defaultMemoryOperatorAtLoad;
} // namespace

void PacketManagerInternal::config(Policy policy, MemoryOperator* memop, PoolParameter* param)
{
    if (!s_configurable.load(std::memory_order_acquire)) {
        Olvex::Sorvo::logWarn("[%s:%d] tid:%d, PacketManagerInternal::config() failured: Packet Manager has been "
                              "configured!\n",
                              kSourceName, 327, tid());
        return;
    }
    if (policy >= CPacketManager::policySystem && policy <= CPacketManager::policyDisabled)
        s_policy = policy;
    if (param != NULL) {
        ZAROROVE_ASSERT(param->chunkSize >= 1024 && param->chunkSize > 0 && param->totalSize % param->chunkSize == 0,
                        kSourceName, 338);
        ZAROROVE_ASSERT(param->alignSize >= 4, kSourceName, 339);
        // Sizes inside the pool are 32-bit quantities.
        ZAROROVE_ASSERT(param->totalSize < 0x80000000u && param->chunkSize < 0x80000000u, kSourceName, 340);
        ZAROROVE_ASSERT(param->alignSize < 0x80000000u, kSourceName, 341);
        s_poolParameter = *param;
    }
    if (memop != NULL) {
        ZAROROVE_ASSERT(!memop->malloc.empty() && !memop->free.empty() && !memop->memcpy.empty(), kSourceName, 345);
        memoryOperator() = *memop;
    }
}

namespace {
void poolExitHandler();
} // namespace

PacketManagerInternal::PacketManagerInternal()
    : m_pOriginBuffer(NULL), m_alignment(0), m_mallocFn(&System_Malloc), m_freeFn(&System_Free),
      m_memcpyFn(&System_Memcpy), m_systemHeap(false), m_heapSizeLimit(0), m_poolSizeLimit(0)
{
    s_configurable.store(false, std::memory_order_release);
    m_memop = memoryOperator();
    const CPacketManager::MemoryOperator standard = makeDefaultMemoryOperator();
    if (m_memop.malloc == standard.malloc && m_memop.free == standard.free && m_memop.memcpy == standard.memcpy) {
        m_mallocFn = &Heap_Malloc;
        m_freeFn = &Heap_Free;
        m_memcpyFn = &Heap_Memcpy;
    }
    m_alignment = static_cast<size_t>(1) << highestBit(static_cast<uint32_t>(s_poolParameter.alignSize));

    switch (s_policy) {
    case CPacketManager::policyPool:
    case CPacketManager::policyPoolData: {
        m_mallocFn = &Pool_Malloc;
        m_freeFn = &Pool_Free;
        m_memcpyFn = &Pool_Memcpy;
        const size_t total = s_poolParameter.totalSize;
        const size_t chunk = s_poolParameter.chunkSize;
        const uint32_t n = static_cast<uint32_t>(total / chunk);
        m_pOriginBuffer = static_cast<unsigned char*>(m_memop.malloc((static_cast<size_t>(n) + 1) * chunk));
        ZAROROVE_STANDARD_CHECK(NULL != m_pOriginBuffer, kSourceName, 203);
        const uint32_t shift = highestBit(static_cast<uint32_t>(chunk));
        unsigned char* base = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<uintptr_t>(m_pOriginBuffer) + chunk - 1) & ~static_cast<uintptr_t>(chunk - 1));
        m_pool.build(base, n, shift);
        if (s_policy == CPacketManager::policyPool)
            m_poolSizeLimit = fieldSizeLimit(m_alignment);
        // Gives the pool back at exit when no page is in use any more. A
        // failed registration only leaves the pool to the process's end.
        std::atexit(&poolExitHandler);
        break;
    }
    case CPacketManager::policySystem:
        m_systemHeap = m_mallocFn == &Heap_Malloc;
        if (m_systemHeap)
            m_heapSizeLimit = fieldSizeLimit(m_alignment);
        break;
    default:
        break;
    }
}

void PacketManagerInternal::onPublished()
{
    switch (s_policy) {
    case CPacketManager::policyPool:
    case CPacketManager::policyPoolData: {
        const size_t total = s_poolParameter.totalSize;
        Olvex::Sorvo::logInfo("CPacketManager: malloc total(%zu) pagesize(%zu)blockCount (%d) "
                              "ManagermentSize(%zu)\n",
                              total, s_poolParameter.chunkSize, static_cast<int>(m_pool.pageCount()),
                              m_pool.managementSize());
        Olvex::Sorvo::logInfo("                AddrRange(%p-%p)\n", static_cast<void*>(m_pool.base()),
                              static_cast<void*>(m_pool.base() + total));
        break;
    }
    case CPacketManager::policySystem:
        Olvex::Sorvo::logInfo("CPacketManager: System Policy\n");
        break;
    default:
        break;
    }
}

PacketManagerInternal::~PacketManagerInternal()
{
    releasePoolAtExit();
}

void PacketManagerInternal::releasePoolAtExit()
{
    // The pool goes back only when every page is free; otherwise packets
    // still live (a static CPacket of the program, another thread still
    // running) and the pool is left for the process to end.
    if (m_pOriginBuffer != NULL && m_pool.releaseIfAllFree()) {
        unsigned char* raw = m_pOriginBuffer;
        m_pOriginBuffer = NULL;
        m_memop.free(raw);
    }
}

namespace {

void poolExitHandler()
{
    PacketManagerInternal::instance()->releasePoolAtExit();
}

} // namespace

void* PacketManagerInternal::Heap_Malloc(PacketManagerInternal*, size_t* size)
{
    return std::malloc(*size);
}

void PacketManagerInternal::Heap_Free(PacketManagerInternal*, void* p)
{
    std::free(p);
}

void* PacketManagerInternal::Heap_Memcpy(PacketManagerInternal*, void* dst, const void* src, size_t n)
{
    return defaultMemcpy(dst, src, n);
}

void* PacketManagerInternal::System_Malloc(PacketManagerInternal* self, size_t* size)
{
    return self->m_memop.malloc(*size);
}

void PacketManagerInternal::System_Free(PacketManagerInternal* self, void* p)
{
    self->m_memop.free(p);
}

void* PacketManagerInternal::System_Memcpy(PacketManagerInternal* self, void* dst, const void* src, size_t n)
{
    return self->m_memop.memcpy(dst, src, n);
}

void* PacketManagerInternal::Pool_Malloc(PacketManagerInternal* self, size_t* size)
{
    return self->m_pool.allocate(size);
}

void PacketManagerInternal::Pool_Free(PacketManagerInternal* self, void* p)
{
    self->m_pool.release(p);
}

void* PacketManagerInternal::Pool_Memcpy(PacketManagerInternal* self, void* dst, const void* src, size_t n)
{
    // Only the start addresses are tested, against the whole area of
    // totalSize bytes from the base: with a chunk size that is not a power of
    // two it reaches beyond the last page. Differences are unsigned, so an
    // address below the base is outside too.
    const uintptr_t base = reinterpret_cast<uintptr_t>(self->m_pool.base());
    const uintptr_t area = s_poolParameter.totalSize;
    if (reinterpret_cast<uintptr_t>(dst) - base < area && reinterpret_cast<uintptr_t>(src) - base < area)
        return self->m_memop.memcpy(dst, src, n);
    if (n != 0)
        std::memcpy(dst, src, n);
    return dst;
}

size_t PacketManagerInternal::getBufferSize()
{
    if (s_policy == CPacketManager::policyPool || s_policy == CPacketManager::policyPoolData)
        return static_cast<uint32_t>(s_poolParameter.totalSize);
    return 0;
}

size_t PacketManagerInternal::getFreeSize()
{
    if (s_policy == CPacketManager::policyPool || s_policy == CPacketManager::policyPoolData)
        return m_pool.freeSize();
    return 0;
}

void PacketManagerInternal::dumpNodes()
{
    switch (s_policy) {
    case CPacketManager::policySystem:
    case CPacketManager::policyPoolData:
        Olvex::Sorvo::logInfo("CPacketManager dump: SYS Policy\n");
        break;
    case CPacketManager::policyPool:
        Olvex::Sorvo::logInfo("CPacketManager: dump FreeList\n");
        m_pool.dumpFreeList();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The facade.

void CPacketManager::config(Policy policy, MemoryOperator* memop, PoolParameter* param)
{
    PacketManagerInternal::config(policy, memop, param);
}

CPacketManager::CPacketManager() : m_internal(PacketManagerInternal::instance()) {}

/// What the lazy singleton makes: the facade, whose constructor is private.
struct CPacketManager::Creator {
    CPacketManager* object;
    Creator() : object(new CPacketManager) {}
};

CPacketManager* CPacketManager::instance()
{
    // Kept at exit like the engine it points to.
    typedef Olvex::Sorvo::LazySingleton<Creator, Olvex::Sorvo::SingletonExit::keepObject> FacadeSingleton;
    Creator* creator = FacadeSingleton::existing();
    if (creator == NULL) {
        // The engine first, outside the facade's creation: a log printer that
        // its set-up lines reach may use the facade, which it then finds or
        // builds itself. No engine (asked for during exit, or from the memory
        // operator while the engine's pool is being set up): no facade.
        if (PacketManagerInternal::instance() == NULL)
            return NULL;
        creator = FacadeSingleton::instance(kSourceName, "Olvex::Memory::CPacketManager::instance", 608);
    }
    return creator != NULL ? creator->object : NULL;
}

CPacketManager::~CPacketManager() { m_internal = NULL; }

void* CPacketManager::malloc(size_t size) { return m_internal->malloc(&size); }

void CPacketManager::free(void* p) { m_internal->free(p); }

void* CPacketManager::memcpy(void* dst, const void* src, size_t n) { return m_internal->memcpy(dst, src, n); }

unsigned char* CPacketManager::getPoolBuffer() { return m_internal->getPoolBuffer(); }

size_t CPacketManager::getBufferSize() { return m_internal->getBufferSize(); }

size_t CPacketManager::getFreeSize() { return m_internal->getFreeSize(); }

void CPacketManager::dumpNodes() { m_internal->dumpNodes(); }

} // namespace Memory
} // namespace Olvex

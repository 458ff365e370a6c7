// The previous generation's packets and packet manager over the current
// packet memory.
#include "Zarorove/Legacy/Packet.h"

#include "Zarorove/Memory/PacketManager.h"

#include "Sorvo/Singleton.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

/// The header size of every packet a ::CPacket makes. A plain setting, made
/// before packets are; kept to what a packet's extra area can hold.
int32_t s_headerSize = 128;

const int32_t kMaxHeaderSize = 255;

/// The size handed to the packet layer. Sizes are signed 32-bit quantities
/// here: one above 0x7FFFFFFF is refused by the packet layer, as the
/// negative 32-bit value it stands for would be. A size below 4 GiB turns
/// into that negative value widened with its sign; a larger one, which the
/// 32-bit interface could not express, is handed on whole (never cut to its
/// low 32 bits, which would make a small packet of it) and refused as well.
size_t requestSize(unsigned long size) {
    if (size <= 0x7FFFFFFFul || size > 0xFFFFFFFFul)
        return static_cast<size_t>(size);
    return static_cast<size_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(size))));
}

/// A heap copy of `packet`, or NULL when it is invalid or the copy cannot be
/// had. Every path keeps only valid inner packets.
Olvex::Memory::CPacket* keepValid(Olvex::Memory::CPacket* packet) {
    if (packet != NULL && !packet->valid()) {
        delete packet;
        return NULL;
    }
    return packet;
}

} // namespace

// ---- ::CPacket -------------------------------------------------------------------------------

CPacket::CPacket() : m_internal(NULL) {}

CPacket::CPacket(unsigned long size)
    : m_internal(keepValid(new (std::nothrow) Olvex::Memory::CPacket(requestSize(size),
                                                                      static_cast<size_t>(s_headerSize)))) {}

CPacket::CPacket(unsigned int size, Olvex::Sorvo::TFunction2<void, void*, size_t> proc, void* buf)
    : m_internal(keepValid(new (std::nothrow)
                               Olvex::Memory::CPacket(size, proc, buf, static_cast<size_t>(s_headerSize)))) {}

CPacket::CPacket(const ::CPacket& other)
    : m_internal(other.m_internal != NULL ? keepValid(new (std::nothrow) Olvex::Memory::CPacket(*other.m_internal))
                                          : NULL) {}

CPacket::CPacket(const Olvex::Memory::CPacket& packet)
    : m_internal(packet.valid() ? keepValid(new (std::nothrow) Olvex::Memory::CPacket(packet)) : NULL) {}

CPacket::~CPacket() {
    delete m_internal;
    m_internal = NULL;
}

::CPacket& CPacket::operator=(const ::CPacket& other) {
    if (other.m_internal != NULL) {
        if (m_internal != NULL)
            *m_internal = *other.m_internal; // shares; self-assignment changes nothing
        else
            m_internal = keepValid(new (std::nothrow) Olvex::Memory::CPacket(*other.m_internal));
    } else if (m_internal != NULL) {
        delete m_internal;
        m_internal = NULL;
    }
    return *this;
}

unsigned long CPacket::GetSize() const { return m_internal != NULL ? m_internal->capacity() : 0; }

unsigned long CPacket::GetLength() const { return m_internal != NULL ? m_internal->size() : 0; }

unsigned long CPacket::GetLeft() const {
    if (m_internal == NULL)
        return 0;
    // An external buffer may be attached with more bytes than the capacity
    // it was announced with; the room left is then none, not a wrapped count.
    const size_t capacity = m_internal->capacity();
    const size_t size = m_internal->size();
    return size < capacity ? capacity - size : 0;
}

unsigned char* CPacket::GetBuffer() const { return m_internal != NULL ? m_internal->getBuffer() : NULL; }

unsigned long CPacket::PutBuffer(void* buffer, unsigned long len) {
    return m_internal != NULL ? m_internal->putBuffer(buffer, len) : 0;
}

unsigned long CPacket::SetLength(unsigned long len) {
    return m_internal != NULL && m_internal->resize(len) ? 1 : 0;
}

unsigned char* CPacket::GetHeader() const {
    return m_internal != NULL ? static_cast<unsigned char*>(m_internal->getExtraData()) : NULL;
}

unsigned long CPacket::GetHeaderSize() const { return m_internal != NULL ? m_internal->getExtraSize() : 0; }

void CPacket::ClearHeader() {
    unsigned char* header = GetHeader();
    if (header != NULL)
        std::memset(header, 0, GetHeaderSize());
}

CPacket::operator Olvex::Memory::CPacket() const {
    return m_internal != NULL ? Olvex::Memory::CPacket(*m_internal) : Olvex::Memory::CPacket();
}

// ---- the packet manager ----------------------------------------------------------------------

/// The manager behind IPacketManager::instance(): its operations go to the
/// current packet manager (creating it on first use). Stateless; kept at
/// exit, as the current manager is, for packets that outlive the handlers.
class CPacketManager : public IPacketManager {
public:
    CPacketManager() {}
    ~CPacketManager() override {}

    static CPacketManager* instance() {
        return Olvex::Sorvo::LazySingleton<CPacketManager, Olvex::Sorvo::SingletonExit::keepObject>::instance(
            "Src/Packet", "CPacketManager::instance", 245);
    }

    size_t getBufferSize() override {
        Olvex::Memory::CPacketManager* manager = Olvex::Memory::CPacketManager::instance();
        return manager != NULL ? manager->getBufferSize() : 0;
    }
    size_t getFreeSize() override {
        Olvex::Memory::CPacketManager* manager = Olvex::Memory::CPacketManager::instance();
        return manager != NULL ? manager->getFreeSize() : 0;
    }
    void dumpNodes() override {
        Olvex::Memory::CPacketManager* manager = Olvex::Memory::CPacketManager::instance();
        if (manager != NULL)
            manager->dumpNodes();
    }
};

IPacketManager* IPacketManager::instance() { return CPacketManager::instance(); }

void IPacketManager::config(int totalSize, int chunkSize, int headerSize) {
    Olvex::Memory::CPacketManager::PoolParameter parameter;
    parameter.totalSize = static_cast<size_t>(static_cast<int64_t>(totalSize));
    parameter.chunkSize = static_cast<size_t>(static_cast<int64_t>(chunkSize));
    parameter.alignSize = 4;
    // First, so that it holds even when the packet manager refuses the rest.
    s_headerSize = headerSize < 0 ? 0 : (headerSize > kMaxHeaderSize ? kMaxHeaderSize : headerSize);
    Olvex::Memory::CPacketManager::config(Olvex::Memory::CPacketManager::policyPoolData, NULL, &parameter);
}

// Platform layer: thread-local storage slots.
#ifndef ZAROROVE_PLATFORM_TLS_H
#define ZAROROVE_PLATFORM_TLS_H

namespace Olvex {
namespace Platform {

/// The index that stands for "no slot".
const unsigned int kNoTlsSlot = 0xFFFFFFFFu;

/// A new slot holding one pointer-sized value per thread, null in every
/// thread until it stores one; kNoTlsSlot when none can be allocated.
unsigned int allocTls();
/// Frees a slot; values stored in it are not destroyed.
void freeTls(unsigned int slot);
/// Stores the calling thread's value; false when the platform refuses.
bool setTls(unsigned int slot, void* value);
/// The calling thread's value; null where it never stored one.
void* getTls(unsigned int slot);

} // namespace Platform
} // namespace Olvex

#endif

/*
 * Each slot is a pthread key used directly as its own index, so no table or lock is kept here.
 */
#include "Platform/Tls.h"

#include <pthread.h>
#include <type_traits>

namespace Olvex {
namespace Platform {

static_assert(std::is_same<pthread_key_t, unsigned int>::value, "a slot index is a pthread key");

unsigned int allocTls() {
    pthread_key_t key;
    // With no destructor registered, a thread's exit leaves the value it stored untouched;
    // whatever the value points to must be released by other means.
    if (pthread_key_create(&key, nullptr) != 0)
        return kNoTlsSlot;
    if (key == kNoTlsSlot) { // never a key in practice; keep the marker unambiguous
        pthread_key_delete(key);
        return kNoTlsSlot;
    }
    return key;
}

void freeTls(unsigned int slot) {
    if (slot != kNoTlsSlot)
        pthread_key_delete(slot);
}

bool setTls(unsigned int slot, void* value) { return pthread_setspecific(slot, value) == 0; }

void* getTls(unsigned int slot) { return pthread_getspecific(slot); }

} // namespace Platform
} // namespace Olvex

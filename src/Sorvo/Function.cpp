// The calling thread's delegate reuse id.
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/ThreadSpecific.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {
namespace {

// The slot is made by the first user or, at the latest, by this file's static
// constructor, and is never freed: threads that still run while the exit
// handlers run may call delegates.
CThreadSpecific& reuseSlot() {
    static CThreadSpecific* const slot = new CThreadSpecific;
    return *slot;
}

[[maybe_unused]] CThreadSpecific& s_reuseSlotAtLoad = reuseSlot();

} // namespace

namespace Detail {

void setCurrentFunctionReuse(unsigned int reuse) {
    reuseSlot().setValue(reinterpret_cast<const void*>(static_cast<uintptr_t>(reuse)));
}

} // namespace Detail

unsigned int getCurrentFunctionReuse() {
    void* value = nullptr;
    reuseSlot().getValue(&value);
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(value));
}

} // namespace Sorvo
} // namespace Olvex

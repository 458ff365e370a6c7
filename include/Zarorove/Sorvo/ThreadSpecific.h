// Per-thread values: one pointer-sized value per thread over one platform
// thread-local slot.
#ifndef ZAROROVE_SORVO_THREADSPECIFIC_H
#define ZAROROVE_SORVO_THREADSPECIFIC_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Sorvo {

struct ThreadSpecificInternal;

/// One pointer-sized value per thread. A thread that never stored a value
/// reads null. The value is a plain pointer: nothing stored is owned or
/// destroyed by this class. Using the object needs no lock; creating,
/// destroying and assigning it is not synchronised with its use.
class ZAROROVE_API CThreadSpecific {
public:
    /// Allocates a thread-local slot; a failed allocation leaves the object
    /// invalid (valid() false) and is not otherwise reported.
    CThreadSpecific();
    /// Shares the slot of `other`, as operator= does.
    CThreadSpecific(const CThreadSpecific& other);
    /// Frees the slot when this is the last object that uses it.
    ~CThreadSpecific();

    /// Makes this object use the slot of `other`: from then on both read and
    /// write the same per-thread values. The slot that this object used before
    /// is freed when no other object uses it; a shared slot is freed once,
    /// by the last of its objects to go.
    CThreadSpecific& operator=(const CThreadSpecific& other);

    /// True when a slot could be allocated.
    bool valid();
    /// Stores `value` as the calling thread's value; false when the slot is
    /// not valid or the platform refuses the store.
    bool setValue(const void* value);
    /// Stores the calling thread's value (null where it never set one) into
    /// `*value` and returns true; false, leaving `*value` as it was, when the
    /// slot is not valid.
    bool getValue(void** value);

private:
    ThreadSpecificInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_THREADSPECIFIC_H

// Finding, on the thread that starts a thread object, the threadProc that
// its thread will run. Internal: not exported.
//
// A thread object's subclass part may be destroyed while its thread has not
// yet called threadProc (an object destroyed right after createThread, whose
// subclass leaves the stop to the base destructor). From then on the object's
// virtual table is the base's, whose threadProc is pure: a virtual call made
// by the thread at that point would call the pure virtual handler. So the
// call is bound while createThread runs, on the creating thread, when the
// object is whole: g++'s bound-member-function extraction (the Itanium C++
// ABI) gives the entry of the object's virtual table, that is the final
// overrider, and the thread calls that entry with the base's address.
//
// The entry is the overrider itself, or a thunk that moves the address by a
// fixed amount (the base is not the object's first part). Both are sound to
// call once the subclass part is gone. When the base is reached through a
// virtual base, the entry is a thunk that reads its adjustment from the
// object's current virtual table, which then is the base's: no entry is kept
// and the thread dispatches as it always did (such a subclass stops its
// thread in its own destructor). Neither is one kept when the entry is the
// pure virtual handler (createThread called while a constructor below the
// overrider runs): the thread dispatches when it gets there.
#ifndef ZAROROVE_SRC_SORVO_THREADPROC_H
#define ZAROROVE_SRC_SORVO_THREADPROC_H

#include <typeinfo>

namespace Olvex {
namespace Sorvo {
namespace Detail {

/// True when a virtual table entry of `subobject`, a `base` part of a whole
/// object, may be called without its virtual table: the entry is no pure
/// virtual handler, and `base` is reached from the object's type through no
/// virtual base. False when that cannot be told (a type without run-time
/// type information).
bool boundEntryIsSound(const void* subobject, const std::type_info& base, void (*entry)());

/// The final overrider of Base::threadProc for the object, as a function of
/// the base's address; null when the thread must dispatch itself (above).
template <class Base>
void (*finalThreadProc(Base* object))(Base*) {
    typedef void (*Proc)(Base*);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    Proc proc = (Proc)(object->*(&Base::threadProc));
#pragma GCC diagnostic pop
    return boundEntryIsSound(object, typeid(Base), reinterpret_cast<void (*)()>(proc)) ? proc : nullptr;
}

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_THREADPROC_H

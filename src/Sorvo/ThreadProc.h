// Finding, on the thread that starts a thread object, the threadProc that
// its thread will run. Internal: not exported.
//
// A thread object's subclass part may be destroyed while its thread has not
// yet called threadProc (an object destroyed right after createThread, whose
// subclass leaves the stop to the base destructor). From then on the object's
// virtual table is the base's, whose threadProc is pure: a virtual call made
// by the thread at that point would call the pure virtual handler. So the
// call is bound while createThread runs, on the creating thread, when the
// object is whole: the entry of threadProc in the object's virtual table
// (found as the Itanium C++ ABI lays out virtual tables and pointers to
// virtual members) is the final overrider, and the thread calls that entry
// with the base's address.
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

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // A pointer to a virtual member function holds 1 plus the byte offset of
    // the function's entry in the virtual table, and the adjustment of the
    // object's address (0 for a member of Base itself).
    struct MemberPointer {
        uintptr_t entry;
        ptrdiff_t adjustment;
    };
    void (Base::*member)() = &Base::threadProc;
    static_assert(sizeof member == sizeof(MemberPointer), "a pointer to a member function is two words");
    MemberPointer raw;
    std::memcpy(&raw, &member, sizeof raw);
    if (!(raw.entry & 1) || raw.adjustment != 0)
        return nullptr; // not a virtual entry of Base itself: the thread dispatches
    void* const* table;
    std::memcpy(&table, object, sizeof table); // the object's virtual table pointer
    Proc proc = reinterpret_cast<Proc>(table[(raw.entry - 1) / sizeof(void*)]);
    return boundEntryIsSound(object, typeid(Base), reinterpret_cast<void (*)()>(proc)) ? proc : nullptr;
}

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_THREADPROC_H

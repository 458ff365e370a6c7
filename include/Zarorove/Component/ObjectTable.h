// Object tables: a lockable list with which a component's creator keeps one
// object per key and hands the same object out again.
//
//   table.lock();
//   IUnknown* object = table.find(key);       // hands a found object out
//   if (!object) {
//       object = new MyComponent;             // count 1, not handed out
//       table.insert(object);                 // hands its creation reference out
//   }
//   table.unlock();
//   return object;                            // one reference for the caller
//
// The table holds no reference of its own: an object leaves it when its last
// reference is released (IUnknown::release locks the table around the
// decrement). The table must outlive every object in it.
#ifndef ZAROROVE_COMPONENT_OBJECTTABLE_H
#define ZAROROVE_COMPONENT_OBJECTTABLE_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/Unknown.h"

#include <cstddef>

namespace Olvex {
namespace Component {
namespace Detail {

struct ObjectTableInternal;

/// The key that CObjectTable::find looks for; callers implement match().
class ZAROROVE_API key_base {
public:
    virtual ~key_base() {}
    /// True when `object` is the one sought.
    virtual bool match(IUnknown* object) const = 0;
};

/// A lockable table of objects in insertion order. Only lock() and unlock()
/// take its lock; the caller holds it around every other call. Not copyable.
class ZAROROVE_API CObjectTable {
public:
    CObjectTable();
    ~CObjectTable();

    /// Enter and leave the table's lock (its owner may enter it again).
    void lock();
    void unlock();

    /// The first object (in insertion order) that `key` accepts, handed out
    /// (its creation reference passes on at the first hand-out, later ones add
    /// a reference); null, with nothing changed, when none is accepted.
    IUnknown* find(const key_base& key) const;

    /// Puts `object` (not null) into the table and hands it out. An object
    /// inserted twice stands twice.
    void insert(IUnknown* object);

    /// Removes every entry of `object`; its count is not changed.
    void erase(IUnknown* object);

    /// The number of entries (an object present twice counts twice).
    size_t count() const;

    /// The entry at `index` (below count()), without a reference.
    IUnknown* get(size_t index) const;

private:
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    ObjectTableInternal* m_internal;
};

} // namespace Detail
} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_OBJECTTABLE_H

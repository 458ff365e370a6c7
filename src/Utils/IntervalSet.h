// Sets of integers kept as sorted, disjoint half-open intervals [first,
// second). Internal to the library. A set belongs to one thread at a time,
// like a standard container.
#ifndef ZAROROVE_SRC_UTILS_INTERVALSET_H
#define ZAROROVE_SRC_UTILS_INTERVALSET_H

#include <cstddef>
#include <utility>

namespace Olvex {
namespace Utils {

class CIntervalSet {
public:
    CIntervalSet();
    CIntervalSet(const CIntervalSet& other);
    CIntervalSet& operator=(const CIntervalSet& other);
    ~CIntervalSet();

    void swap(CIntervalSet& other);

    /// Adds the values [range.first, range.second); an empty or reversed
    /// range changes nothing.
    void insert(const std::pair<int, int>& range);
    /// Removes the values [range.first, range.second).
    void erase(const std::pair<int, int>& range);
    void clear();

    bool empty() const;
    /// The number of intervals.
    size_t size() const;
    /// Interval number `index` (0 to size() - 1; anything else ends the
    /// process through the assertion routine).
    std::pair<int, int> get(int index) const;
    /// The index of the first interval whose end is not below `value` (an
    /// interval's own end counts as its own), or -1 when there is none.
    int lowerBound(int value) const;

    /// Makes this set the union of itself and `other`; returns this set.
    CIntervalSet& unite(const CIntervalSet& other);

    struct Internal;

private:
    Internal* m_internal;
};

} // namespace Utils
} // namespace Olvex

#endif

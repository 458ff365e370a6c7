// Interval sets: the boundaries of the intervals in one sorted vector.
#include "Utils/IntervalSet.h"

#include "Zarorove/Sorvo/Error.h"

#include <algorithm>
#include <vector>

namespace Olvex {
namespace Utils {

// keys[2i] is the first value of interval i, keys[2i + 1] the first value
// after it. The keys strictly increase, so no interval is empty and no two
// intervals overlap or touch.
struct CIntervalSet::Internal {
    std::vector<int> keys;
};

namespace {

// Adds (insert) or removes (!insert) the values [range.first, range.second).
// A boundary at an even index starts an interval, at an odd index ends one.
void insert_erase_range(std::vector<int>& keys, const std::pair<int, int>& range, bool insert)
{
    const int a = range.first;
    const int b = range.second;
    if (!(a < b))
        return;
    const size_t w = insert ? 0 : 1;
    size_t p = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), a) - keys.begin());
    size_t q = static_cast<size_t>(std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(p), keys.end(), b) -
                                   keys.begin());
    if (p == q) {
        // No boundary lies in [a, b).
        if (p % 2 == w) {
            if (p == keys.size() || b < keys[p]) {
                int both[2] = {a, b};
                keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(p), both, both + 2);
            } else {
                keys[p] = a;
            }
        }
    } else {
        // The boundaries at p to q - 1 lie in [a, b).
        if (p % 2 == w) {
            keys[p] = a;
            ++p;
        }
        if (q % 2 == w) {
            if (q == keys.size() || b < keys[q]) {
                --q;
                keys[q] = b;
            } else {
                ++q;
            }
        }
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(p), keys.begin() + static_cast<std::ptrdiff_t>(q));
    }
    ZAROROVE_ASSERT(keys.size() % 2 == 0, "Src/Utils/IntervalSet", 153);
}

} // namespace

CIntervalSet::CIntervalSet()
    : m_internal(new Internal)
{
}

CIntervalSet::CIntervalSet(const CIntervalSet& other)
    : m_internal(new Internal(*other.m_internal))
{
}

CIntervalSet& CIntervalSet::operator=(const CIntervalSet& other)
{
    if (this != &other)
        m_internal->keys = other.m_internal->keys;
    return *this;
}

CIntervalSet::~CIntervalSet()
{
    delete m_internal;
}

void CIntervalSet::swap(CIntervalSet& other)
{
    m_internal->keys.swap(other.m_internal->keys);
}

void CIntervalSet::insert(const std::pair<int, int>& range)
{
    insert_erase_range(m_internal->keys, range, true);
}

void CIntervalSet::erase(const std::pair<int, int>& range)
{
    insert_erase_range(m_internal->keys, range, false);
}

void CIntervalSet::clear()
{
    m_internal->keys.clear();
}

bool CIntervalSet::empty() const
{
    return m_internal->keys.empty();
}

size_t CIntervalSet::size() const
{
    return m_internal->keys.size() / 2;
}

std::pair<int, int> CIntervalSet::get(int index) const
{
    // The position is computed as an unsigned size, so that no index can
    // overflow an int and a negative one is refused like a large one.
    const size_t last = static_cast<size_t>(index) * 2 + 1;
    if (!(last < m_internal->keys.size()))
        Sorvo::Detail::assertionFailed("size_t(index * 2 + 1) < m_internal->keys.size()", __PRETTY_FUNCTION__,
                                       "Src/Utils/IntervalSet", 236);
    return std::make_pair(m_internal->keys[last - 1], m_internal->keys[last]);
}

int CIntervalSet::lowerBound(int value) const
{
    const std::vector<int>& keys = m_internal->keys;
    std::vector<int>::const_iterator it = std::lower_bound(keys.begin(), keys.end(), value);
    if (it == keys.end())
        return -1;
    return static_cast<int>((it - keys.begin()) / 2);
}

CIntervalSet& CIntervalSet::unite(const CIntervalSet& other)
{
    const std::vector<int>& mine = m_internal->keys;
    const std::vector<int>& theirs = other.m_internal->keys;
    if (theirs.empty())
        return *this;
    if (mine.empty()) {
        m_internal->keys = theirs;
        return *this;
    }
    std::vector<int> merged;
    merged.reserve(mine.size() + theirs.size());
    size_t i = 0;
    size_t j = 0;
    while (i < mine.size() || j < theirs.size()) {
        const int* next;
        if (i < mine.size() && (j >= theirs.size() || mine[i] < theirs[j])) {
            next = &mine[i];
            i += 2;
        } else {
            next = &theirs[j];
            j += 2;
        }
        if (!merged.empty() && next[0] <= merged.back()) {
            if (next[1] > merged.back())
                merged.back() = next[1];
        } else {
            merged.push_back(next[0]);
            merged.push_back(next[1]);
        }
    }
    m_internal->keys.swap(merged);
    return *this;
}

} // namespace Utils
} // namespace Olvex

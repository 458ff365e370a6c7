// Interval sets against a std::set<int> model, with the invariants checked
// after every operation.
#include "Utils/IntervalSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <utility>
#include <vector>

using Olvex::Utils::CIntervalSet;

namespace {

typedef std::vector<std::pair<int, int>> Intervals;

Intervals intervalsOf(const CIntervalSet& s)
{
    Intervals v;
    for (size_t i = 0; i < s.size(); ++i)
        v.push_back(s.get(static_cast<int>(i)));
    return v;
}

// The maximal runs of the model as half-open intervals.
Intervals runsOf(const std::set<int>& model)
{
    Intervals v;
    for (int x : model) {
        if (!v.empty() && v.back().second == x)
            ++v.back().second;
        else
            v.push_back(std::make_pair(x, x + 1));
    }
    return v;
}

// Non-empty, increasing, neither overlapping nor touching.
void expectInvariants(const CIntervalSet& s)
{
    Intervals v = intervalsOf(s);
    EXPECT_EQ(s.empty(), v.empty());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_LT(v[i].first, v[i].second) << i;
        if (i > 0) {
            EXPECT_LT(v[i - 1].second, v[i].first) << i;
        }
    }
}

Intervals list(std::initializer_list<std::pair<int, int>> l) { return Intervals(l); }

CIntervalSet setOf(std::initializer_list<std::pair<int, int>> l)
{
    CIntervalSet s;
    for (const auto& r : l)
        s.insert(r);
    return s;
}

} // namespace

TEST(IntervalSet, InsertAndErase)
{
    CIntervalSet s = setOf({{10, 20}, {20, 30}});
    EXPECT_EQ(intervalsOf(s), list({{10, 30}}));
    s = setOf({{10, 20}, {30, 40}});
    EXPECT_EQ(intervalsOf(s), list({{10, 20}, {30, 40}}));

    s = setOf({{10, 20}});
    s.erase({12, 15});
    EXPECT_EQ(intervalsOf(s), list({{10, 12}, {15, 20}}));
    s.insert({5, 25});
    EXPECT_EQ(intervalsOf(s), list({{5, 25}}));
    s = setOf({{10, 20}});
    s.erase({10, 20});
    EXPECT_TRUE(s.empty());
    s = setOf({{10, 20}});
    s.erase({5, 25});
    EXPECT_TRUE(s.empty());
    s = setOf({{10, 20}});
    s.erase({15, 20});
    s.erase({5, 10});
    EXPECT_EQ(intervalsOf(s), list({{10, 15}}));

    s = setOf({{10, 20}});
    for (std::pair<int, int> r : {std::make_pair(7, 7), std::make_pair(9, 3)}) {
        s.insert(r);
        s.erase(r);
    }
    EXPECT_EQ(intervalsOf(s), list({{10, 20}}));

    // The extremes of int.
    s.clear();
    EXPECT_TRUE(s.empty());
    s.insert({INT_MIN, INT_MAX});
    s.erase({-1, 1});
    EXPECT_EQ(intervalsOf(s), list({{INT_MIN, -1}, {1, INT_MAX}}));
    s.erase({INT_MIN, INT_MIN + 1});
    s.insert({-1, 1});
    EXPECT_EQ(intervalsOf(s), list({{INT_MIN + 1, INT_MAX}}));
}

TEST(IntervalSet, LowerBound)
{
    CIntervalSet s = setOf({{10, 20}, {30, 40}});
    struct Case {
        int value, index;
    } cases[] = {{INT_MIN, 0}, {5, 0}, {10, 0}, {20, 0}, {21, 1}, {30, 1}, {40, 1}, {41, -1}, {INT_MAX, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(s.lowerBound(c.value), c.index) << c.value;
    EXPECT_EQ(CIntervalSet().lowerBound(0), -1);
}

TEST(IntervalSet, UniteCopySwap)
{
    CIntervalSet a = setOf({{1, 3}, {10, 12}});
    CIntervalSet b = setOf({{3, 5}, {11, 20}});
    EXPECT_EQ(&a.unite(b), &a);
    EXPECT_EQ(intervalsOf(a), list({{1, 5}, {10, 20}}));
    EXPECT_EQ(intervalsOf(b), list({{3, 5}, {11, 20}}));

    CIntervalSet empty;
    a.unite(empty);
    EXPECT_EQ(intervalsOf(a), list({{1, 5}, {10, 20}}));
    empty.unite(a);
    EXPECT_EQ(intervalsOf(empty), intervalsOf(a));
    a.unite(a);
    EXPECT_EQ(intervalsOf(a), list({{1, 5}, {10, 20}}));

    CIntervalSet copy(a);
    copy.insert({5, 10});
    EXPECT_EQ(intervalsOf(copy), list({{1, 20}}));
    EXPECT_EQ(intervalsOf(a), list({{1, 5}, {10, 20}}));
    CIntervalSet assigned;
    EXPECT_EQ(&(assigned = b), &assigned);
    EXPECT_EQ(intervalsOf(assigned), intervalsOf(b));
    assigned = assigned;
    EXPECT_EQ(intervalsOf(assigned), intervalsOf(b));
    assigned.swap(copy);
    EXPECT_EQ(intervalsOf(assigned), list({{1, 20}}));
    EXPECT_EQ(intervalsOf(copy), intervalsOf(b));
}

TEST(IntervalSet, RandomOperationsAgainstStdSet)
{
    std::mt19937 rng(4107);
    for (int round = 0; round < 200; ++round) {
        CIntervalSet s;
        std::set<int> model;
        for (int op = 0; op < 100; ++op) {
            int a = static_cast<int>(rng() % 120) - 60;
            int b = a + static_cast<int>(rng() % 25) - 4; // sometimes empty or reversed
            unsigned kind = rng() % 10;
            if (kind < 4) {
                s.insert(std::make_pair(a, b));
                for (int x = a; x < b; ++x)
                    model.insert(x);
            } else if (kind < 8) {
                s.erase(std::make_pair(a, b));
                for (int x = a; x < b; ++x)
                    model.erase(x);
            } else if (kind < 9) {
                CIntervalSet other;
                std::set<int> otherModel;
                for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
                    int c = static_cast<int>(rng() % 120) - 60;
                    int d = c + static_cast<int>(rng() % 15);
                    other.insert(std::make_pair(c, d));
                    for (int x = c; x < d; ++x)
                        otherModel.insert(x);
                }
                s.unite(other);
                model.insert(otherModel.begin(), otherModel.end());
                ASSERT_EQ(intervalsOf(other), runsOf(otherModel));
            } else {
                CIntervalSet copy(s);
                s.clear();
                s.swap(copy);
            }
            expectInvariants(s);
            Intervals runs = runsOf(model);
            ASSERT_EQ(intervalsOf(s), runs) << "round " << round << " op " << op;
            for (int v = -70; v <= 90; v += 7) {
                int expected = -1;
                for (size_t i = 0; i < runs.size(); ++i)
                    if (runs[i].second >= v) {
                        expected = static_cast<int>(i);
                        break;
                    }
                ASSERT_EQ(s.lowerBound(v), expected) << v;
            }
        }
    }
}

TEST(IntervalSetDeathTest, GetOutOfRangeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CIntervalSet s = setOf({{10, 20}, {30, 40}});
    const char* report = "assertion \\(size_t\\(index \\* 2 \\+ 1\\) < m_internal->keys.size\\(\\)\\) failed in "
                         ".*CIntervalSet::get\\(int\\) const: Src/Utils/IntervalSet\\(236\\)";
    EXPECT_EQ(s.get(1), std::make_pair(30, 40));
    EXPECT_DEATH(s.get(static_cast<int>(s.size())), report);
    EXPECT_DEATH(s.get(-1), report);
    EXPECT_DEATH(s.get(INT_MAX), report);
    EXPECT_DEATH(s.get(INT_MIN), report);
    EXPECT_DEATH(CIntervalSet().get(0), report);
}

// Delegates: equality rules, calls against direct calls, the reuse id per
// thread and the message of a call with an invalid type.
// test-label: threaded
#include "Zarorove/Sorvo/Function.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

using Olvex::Sorvo::TFunction1;
using Olvex::Sorvo::TFunction2;
using Olvex::Sorvo::TFunction3;
using Olvex::Sorvo::TFunction5;
using Olvex::Sorvo::getCurrentFunctionReuse;
namespace Detail = Olvex::Sorvo::Detail;

namespace {

typedef TFunction1<int, int> F;

struct Base1 {
    virtual ~Base1() {}
    int a = 1;
    int calls = 0;
    virtual int v(int x) { ++calls; return x + a; }
    int other(int x) { ++calls; return x - a; }
};

struct Base2 {
    int b = 7;
    int calls = 0;
    unsigned int seenReuse = 0;
    int second(int x) { ++calls; seenReuse = getCurrentFunctionReuse(); return x * 1000 + b; }
    int konst(int x) const { return x * 10 + b; }
};

struct Derived : Base1, Base2 {
    int d = 100;
    int v(int x) override { ++Base1::calls; return x * d; }
};

int plainA(int x) { return x + 11; }
int plainB(int x) { return x + 22; }

// Captures what the process writes to its standard output (fd 1) while it
// runs `body`.
template <class Body>
std::string captureStdout(Body body) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

std::string invalidTypeLine(unsigned int type, const char* typeName) {
    char line[512];
    std::snprintf(line, sizeof line, "FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", type,
                  typeName);
    return line;
}

TEST(Function, IsAPlainValue) {
    static_assert(std::is_trivially_copyable<F>::value, "delegates copy by plain copying");
    static_assert(std::is_trivially_copyable<TFunction5<void, int, int, int, int, int> >::value, "");
    F empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.isReuseWildcard());
    EXPECT_TRUE(F(static_cast<F::PlainFunction>(nullptr)).empty());
    EXPECT_EQ(2u, F(&plainA).type());
    Derived d;
    EXPECT_EQ(1u, F(&Base1::v, &d).type());
    EXPECT_EQ(1u, F(&Base2::second, &d, 5).type()); // below 16: a plain member delegate
    EXPECT_EQ(16u, F(&Base2::second, &d, 16).type());
    EXPECT_TRUE(F(&Base2::second, &d, 0xFFFFFFFFu).isReuseWildcard());
}

TEST(Function, EqualityRules) {
    Derived d1, d2;
    const F empty;
    const F nullPlain(static_cast<F::PlainFunction>(nullptr));
    const F pa(&plainA), pa2(&plainA), pb(&plainB);
    const F m1(&Base1::v, &d1), m1same(&Base1::v, &d1), m1obj2(&Base1::v, &d2), m1other(&Base1::other, &d1);
    const F r16(&Base2::second, &d1, 16), r16same(&Base2::second, &d1, 16), r17(&Base2::second, &d1, 17);
    const F r16obj2(&Base2::second, &d2, 16), r100(&Base2::second, &d1, 100);
    const F any(&Base2::second, &d1, 0xFFFFFFFFu), any2(&Base2::second, &d1, 0xFFFFFFFFu);
    const F anyObj2(&Base2::second, &d2, 0xFFFFFFFFu);
    const F typeOne(&Base2::second, &d1);
    // The same code address over the same object word, once through Base2
    // (no this-adjustment) and once through Derived (an adjustment of the
    // Base2 subobject's offset): the delegates differ only in the second word of
    // the member-function pointer. Built for comparing only, never called.
    int (Derived::*throughDerived)(int) = &Base2::second;
    const F adjusted(throughDerived, &d1);
    const F unadjusted(&Base2::second, reinterpret_cast<Base2*>(static_cast<void*>(&d1)));

    struct Row {
        const char* what;
        const F& lhs;
        const F& rhs;
        bool equal;
    } const rows[] = {
        {"empty == empty", empty, empty, true},
        {"null plain is empty", nullPlain, empty, true},
        {"same plain function", pa, pa2, true},
        {"different plain functions", pa, pb, false},
        {"plain vs empty", pa, empty, false},
        {"same member target", m1, m1same, true},
        {"member on another object", m1, m1obj2, false},
        {"another member on the same object", m1, m1other, false},
        {"member vs plain", m1, pa, false},
        {"member vs empty", m1, empty, false},
        {"reuse 16 == reuse 16", r16, r16same, true},
        {"reuse 16 vs 17", r16, r17, false},
        {"reuse 16, other object", r16, r16obj2, false},
        {"wildcard == reuse 16", any, r16, true},
        {"reuse 17 == wildcard", r17, any, true},
        {"wildcard == reuse 100", any, r100, true},
        {"wildcard == wildcard", any, any2, true},
        {"wildcard, other object, vs reuse 16", anyObj2, r16, false},
        {"wildcard vs type-1 of the same target", any, typeOne, false},
        {"reuse 16 vs type-1 of the same target", r16, typeOne, false},
        {"wildcard vs empty", any, empty, false},
        {"this-adjustment is compared", adjusted, unadjusted, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.equal, row.lhs == row.rhs) << row.what;
        EXPECT_EQ(row.equal, row.rhs == row.lhs) << row.what << " (swapped)";
        EXPECT_EQ(!row.equal, row.lhs != row.rhs) << row.what;
    }
}

TEST(Function, CopiesAndAssignment) {
    Derived d;
    F a(&Base1::v, &d);
    F b;
    b = a;
    EXPECT_TRUE(b == a);
    EXPECT_EQ(a(3), b(3));
    F& self = b;
    b = self;
    EXPECT_TRUE(b == a);
    F c(b);
    EXPECT_TRUE(c == a);
    b = F();
    EXPECT_TRUE(b.empty());
}

TEST(Function, CallsMatchDirectCalls) {
    Derived d;
    Derived ref;
    const Derived& constD = d;

    // A virtual member named through the base reaches the override.
    F virt(&Base1::v, &d);
    EXPECT_EQ(static_cast<Base1&>(ref).v(4), virt(4));
    EXPECT_EQ(400, virt(4));

    // A member of the second base class, stored as the base's member and as
    // the derived class's member (which carries a this-adjustment).
    F viaBase(&Base2::second, &d);
    int (Derived::*asDerived)(int) = &Base2::second;
    F viaDerived(asDerived, &d);
    EXPECT_EQ(ref.second(5), viaBase(5));
    EXPECT_EQ(ref.second(5), viaDerived(5));
    EXPECT_EQ(2, d.Base2::calls);
    d.b = 9;
    EXPECT_EQ(5009, viaDerived(5)) << "the call reaches the Base2 subobject";

    // A const member on a const object.
    F konst(&Base2::konst, &constD);
    EXPECT_EQ(constD.konst(6), konst(6));

    // A plain function.
    EXPECT_EQ(plainA(1), F(&plainA)(1));
}

struct Sink {
    std::string last;
    void take(std::string text, int& counter, const std::string& suffix, int add, char c) {
        text += suffix;
        text += c;
        last = text;
        counter += add;
    }
    double mix(double a, long b, const char* c) { return a + static_cast<double>(b) + static_cast<double>(c[0]); }
    void swapIn(int& target, int value) { target = value; }
};

TEST(Function, ArgumentsPassAsDeclared) {
    Sink sink;
    TFunction5<void, std::string, int&, const std::string&, int, char> five(&Sink::take, &sink);
    std::string original = "abc";
    int counter = 1;
    five(original, counter, std::string("-x"), 41, '!');
    EXPECT_EQ("abc-x!", sink.last);
    EXPECT_EQ("abc", original) << "a by-value argument is the callee's own copy";
    EXPECT_EQ(42, counter) << "a reference argument reaches the caller's object";

    TFunction3<double, double, long, const char*> three(&Sink::mix, &sink);
    EXPECT_DOUBLE_EQ(0.5 + 2 + 'A', three(0.5, 2, "A"));

    TFunction2<void, int&, int> two(&Sink::swapIn, &sink);
    int target = 0;
    two(target, 77);
    EXPECT_EQ(77, target);
}

TEST(Function, ReuseIdPerThread) {
    Derived d;
    Detail::setCurrentFunctionReuse(0);
    F reuse100(&Base2::second, &d, 100);
    EXPECT_EQ(1007, reuse100(1));
    EXPECT_EQ(100u, d.seenReuse) << "the callee reads the reuse value";
    EXPECT_EQ(100u, getCurrentFunctionReuse()) << "the id stays after the call";

    // Plain and type-1 delegates leave the id alone.
    EXPECT_EQ(12, F(&plainA)(1));
    F(&Base2::second, &d)(1);
    EXPECT_EQ(100u, getCurrentFunctionReuse());

    unsigned int fresh = 12345;
    std::thread([&] { fresh = getCurrentFunctionReuse(); }).join();
    EXPECT_EQ(0u, fresh) << "a thread that never set one reads 0";

    // Two threads calling reuse-valued delegates at once see only their own.
    Derived d1, d2;
    bool ok1 = true, ok2 = true;
    auto worker = [](Derived& target, unsigned int reuse, bool& ok) {
        F f(&Base2::second, &target, reuse);
        for (int i = 0; i < 2000; ++i) {
            f(i);
            if (target.seenReuse != reuse || getCurrentFunctionReuse() != reuse)
                ok = false;
        }
    };
    std::thread t1(worker, std::ref(d1), 16u, std::ref(ok1));
    std::thread t2(worker, std::ref(d2), 0xFFFFFFFEu, std::ref(ok2));
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(100u, getCurrentFunctionReuse()) << "other threads do not touch this thread's id";

    Detail::setCurrentFunctionReuse(0xFFFFFFFFu);
    EXPECT_EQ(0xFFFFFFFFu, getCurrentFunctionReuse());
    Detail::setCurrentFunctionReuse(0);
    EXPECT_EQ(0u, getCurrentFunctionReuse());
}

TEST(Function, InvalidTypeWritesMessage) {
    Derived d;
    // A wildcard reports its type and then calls its member target.
    F any(&Base2::second, &d, 0xFFFFFFFFu);
    int result = 0;
    std::string out = captureStdout([&] { result = any(3); });
    EXPECT_EQ(invalidTypeLine(4294967295u, typeid(const Derived*).name()), out);
    EXPECT_EQ(3007, result);
    EXPECT_EQ(1, d.Base2::calls);

    // An empty delegate reports type 0 with no type name, calls nothing and
    // returns the result type's default value.
    F empty;
    result = -1;
    out = captureStdout([&] { result = empty(3); });
    EXPECT_EQ(invalidTypeLine(0, "(null)"), out);
    EXPECT_EQ(0, result);

    TFunction1<void*, size_t> emptyAlloc;
    void* p = &d;
    out = captureStdout([&] { p = emptyAlloc(16); });
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(invalidTypeLine(0, "(null)"), out);

    TFunction1<void, const char*> emptyPrinter;
    out = captureStdout([&] { emptyPrinter("x"); });
    EXPECT_EQ(invalidTypeLine(0, "(null)"), out);

    // Valid delegates print nothing.
    out = captureStdout([&] {
        (F(&plainA))(1);
        (F(&Base1::v, &d))(1);
        (F(&Base2::second, &d, 20))(1);
    });
    EXPECT_EQ("", out);
}

} // namespace

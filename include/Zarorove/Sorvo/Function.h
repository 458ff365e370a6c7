// Delegates: small callback values that hold nothing, a plain function, or an
// object together with one of its member functions.
//
//   TFunction1<R, T1>, TFunction2<R, T1, T2>, TFunction3<R, T1, T2, T3>,
//   TFunction5<R, T1, T2, T3, T4, T5>
//
// A delegate is a fixed-size value: it needs no heap memory, carries no lock,
// copies by plain copying and compares for equality (callback lists use the
// equality to refuse duplicates and to find what to detach). It owns nothing:
// the object of a member delegate must outlive every call of the delegate.
//
// The function type says what a delegate holds:
//   0 (typeEmpty)             nothing; empty() is true
//   1 (typeMember)            a member function and an object
//   2 (typePointer)           a plain function
//   16 .. 0xFFFFFFFE          a member function and an object, called with that
//                             value made the calling thread's reuse id
//                             (getCurrentFunctionReuse() reads it back)
//   0xFFFFFFFF (typeReuseAny) wildcard: equals every reuse-valued delegate and
//                             every wildcard of the same target
//
// The member-function pointer is kept whole (under this ABI it is two words:
// the code address and the this-adjustment) and is called back through a
// small function instantiated for the target's own class, so virtual members,
// members of a second base class and const members all call exactly as a
// direct call would.
//
// Calling a delegate whose type is not 1, 2 or a reuse value (an empty one or
// a wildcard included) writes
//   "FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n"
// to standard output. A wildcard then calls its member target; any other such
// delegate holds no target, so nothing is called and R() is returned.
#ifndef ZAROROVE_SORVO_FUNCTION_H
#define ZAROROVE_SORVO_FUNCTION_H

#include "Zarorove/Export.h"

#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <utility>

namespace Olvex {
namespace Sorvo {

/// The calling thread's reuse id: the value of the reuse-valued delegate it
/// called last, or of its last Detail::setCurrentFunctionReuse; 0 where the
/// thread never set one.
ZAROROVE_API unsigned int getCurrentFunctionReuse();

namespace Detail {

/// Makes `reuse` the calling thread's reuse id.
ZAROROVE_API void setCurrentFunctionReuse(unsigned int reuse);

/// A class that is declared and never defined; only its member-pointer size
/// is used (the same for every class under this ABI).
class FunctionUnknownClass;

/// The state and behaviour shared by TFunction1 .. TFunction5.
template <class R, class... Args>
class TFunctionBase {
public:
    enum : unsigned int {
        typeEmpty = 0,
        typeMember = 1,
        typePointer = 2,
        typeReuseFirst = 16,
        typeReuseAny = 0xFFFFFFFFu
    };

    typedef R (*PlainFunction)(Args...);

    /// Empty: type 0, no target.
    constexpr TFunctionBase()
        : m_code{}, m_object(nullptr), m_invoke(nullptr), m_type(typeEmpty), m_typeName(nullptr) {}

    /// A plain function; a null pointer gives an empty delegate.
    TFunctionBase(PlainFunction function)
        : m_code{}, m_object(nullptr), m_invoke(nullptr), m_type(function ? typePointer : typeEmpty),
          m_typeName(nullptr) {
        std::memcpy(m_code, &function, sizeof function);
    }

    /// A member function of class O on the object `object` (any pointer that
    /// converts to `const O*`, e.g. a derived object). Type 1.
    template <class O, class P>
    TFunctionBase(R (O::*member)(Args...), const P* object)
        : TFunctionBase(member, object, typeMember) {}

    /// A const member function of class O on `object`. Type 1.
    template <class O, class P>
    TFunctionBase(R (O::*member)(Args...) const, const P* object)
        : TFunctionBase(member, object, typeMember) {}

    /// A member delegate with a reuse value: values 16 to 0xFFFFFFFE are reuse
    /// values, 0xFFFFFFFF (typeReuseAny) makes the wildcard of this target, and
    /// values below 16 make a plain member delegate (type 1).
    template <class O, class P>
    TFunctionBase(R (O::*member)(Args...), const P* object, unsigned int reuse)
        : m_code{}, m_object(nullptr), m_invoke(&invokeMember<O, R (O::*)(Args...)>),
          m_type(reuse < typeReuseFirst ? typeMember : reuse), m_typeName(typeid(const P*).name()) {
        static_assert(sizeof member <= sizeof m_code, "member-function pointer does not fit");
        std::memcpy(m_code, &member, sizeof member);
        m_object = static_cast<const void*>(static_cast<const O*>(object));
    }

    /// The const-member form of the constructor above.
    template <class O, class P>
    TFunctionBase(R (O::*member)(Args...) const, const P* object, unsigned int reuse)
        : m_code{}, m_object(nullptr), m_invoke(&invokeMember<O, R (O::*)(Args...) const>),
          m_type(reuse < typeReuseFirst ? typeMember : reuse), m_typeName(typeid(const P*).name()) {
        static_assert(sizeof member <= sizeof m_code, "member-function pointer does not fit");
        std::memcpy(m_code, &member, sizeof member);
        m_object = static_cast<const void*>(static_cast<const O*>(object));
    }

    bool empty() const { return m_type == typeEmpty; }
    bool isReuseWildcard() const { return m_type == typeReuseAny; }
    /// The function type (see the table at the top of this header).
    unsigned int type() const { return m_type; }

    /// Equality: reuse-valued delegates and wildcards compare by target (and
    /// by reuse value unless one is a wildcard); otherwise the types must be
    /// equal; member delegates compare their target, plain delegates their
    /// function; empty delegates are all equal.
    bool operator==(const TFunctionBase& other) const {
        if (m_type >= typeReuseFirst && other.m_type >= typeReuseFirst) {
            if (m_type != typeReuseAny && other.m_type != typeReuseAny && m_type != other.m_type)
                return false;
            return sameCode(other) && m_object == other.m_object;
        }
        if (m_type != other.m_type)
            return false;
        switch (m_type) {
        case typeMember:
            return sameCode(other) && m_object == other.m_object;
        case typePointer:
            return sameCode(other);
        default:
            return true;
        }
    }
    bool operator!=(const TFunctionBase& other) const { return !(*this == other); }

    /// Calls the target with the arguments and returns its result.
    R operator()(Args... args) const {
        if (m_type == typePointer) {
            PlainFunction function;
            std::memcpy(&function, m_code, sizeof function);
            return function(std::forward<Args>(args)...);
        }
        if (m_type == typeMember)
            return m_invoke(*this, std::forward<Args>(args)...);
        if (m_type >= typeReuseFirst && m_type != typeReuseAny) {
            setCurrentFunctionReuse(m_type);
            return m_invoke(*this, std::forward<Args>(args)...);
        }
        std::printf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", m_type,
                    m_typeName ? m_typeName : "(null)");
        if (m_type == typeReuseAny && m_invoke)
            return m_invoke(*this, std::forward<Args>(args)...);
        return R();
    }

private:
    typedef R (*Invoker)(const TFunctionBase&, Args...);

    bool sameCode(const TFunctionBase& other) const {
        return std::memcmp(m_code, other.m_code, sizeof m_code) == 0;
    }

    // g++'s vptr and alignment checks test the object pointer after the
    // member pointer's this-adjustment and so reject sound calls of a member
    // of a second base class; they are off for this one call.
    template <class O, class M>
#if defined(__GNUC__) && !defined(__clang__)
    __attribute__((no_sanitize("vptr", "alignment")))
#endif
    static R invokeMember(const TFunctionBase& self, Args... args) {
        M member;
        std::memcpy(&member, self.m_code, sizeof member);
        O* object = const_cast<O*>(static_cast<const O*>(self.m_object));
        return (object->*member)(std::forward<Args>(args)...);
    }

    // The code: a plain function pointer, or the whole member-function pointer
    // (unused bytes stay zero so that the whole array compares).
    alignas(void*) unsigned char m_code[sizeof(void (FunctionUnknownClass::*)())];
    const void* m_object;    // the target object of a member delegate
    Invoker m_invoke;        // calls m_code on m_object as the target's class
    unsigned int m_type;     // the function type
    const char* m_typeName;  // run-time type name of `const O*`, member delegates only
};

} // namespace Detail

/// A delegate of one argument.
template <class R, class T1>
class TFunction1 : public Detail::TFunctionBase<R, T1> {
public:
    using Detail::TFunctionBase<R, T1>::TFunctionBase;
    constexpr TFunction1() : Detail::TFunctionBase<R, T1>() {}
};

/// A delegate of two arguments.
template <class R, class T1, class T2>
class TFunction2 : public Detail::TFunctionBase<R, T1, T2> {
public:
    using Detail::TFunctionBase<R, T1, T2>::TFunctionBase;
    constexpr TFunction2() : Detail::TFunctionBase<R, T1, T2>() {}
};

/// A delegate of three arguments.
template <class R, class T1, class T2, class T3>
class TFunction3 : public Detail::TFunctionBase<R, T1, T2, T3> {
public:
    using Detail::TFunctionBase<R, T1, T2, T3>::TFunctionBase;
    constexpr TFunction3() : Detail::TFunctionBase<R, T1, T2, T3>() {}
};

/// A delegate of five arguments.
template <class R, class T1, class T2, class T3, class T4, class T5>
class TFunction5 : public Detail::TFunctionBase<R, T1, T2, T3, T4, T5> {
public:
    using Detail::TFunctionBase<R, T1, T2, T3, T4, T5>::TFunctionBase;
    constexpr TFunction5() : Detail::TFunctionBase<R, T1, T2, T3, T4, T5>() {}
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FUNCTION_H

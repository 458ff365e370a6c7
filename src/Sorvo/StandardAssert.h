// The platform's standard assertion report, kept on in every build type.
//
// Some checks report with the C library's own assertion text and abort (the
// report of assert()) rather than through the library's assertion routine.
// Unlike assert() they are not removed when NDEBUG is defined: what they
// guard (a lock's invariants, a lock object that could not be made) must
// never be used broken.
#ifndef ZAROROVE_SORVO_STANDARDASSERT_H
#define ZAROROVE_SORVO_STANDARDASSERT_H

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// The C library's report routine behind assert(); <assert.h> declares it only
// while NDEBUG is off.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function)
    noexcept __attribute__((__noreturn__));
#endif

namespace Olvex {
namespace Sorvo {
namespace Detail {

[[noreturn]] inline void standardAssertionFailed(const char* expression, const char* file, unsigned int line,
                                                 const char* function) {
#if defined(__GLIBC__)
    __assert_fail(expression, file, line, function);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
#endif
}

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

/// Checks `expr`; when it is false, reports `text` as assert() reports a
/// failed expression, with the given source name and line, and aborts.
#define ZAROROVE_STANDARD_ASSERT_TEXT(expr, text, file, line)                                              \
    (__builtin_expect(!!(expr), 1)                                                                        \
         ? static_cast<void>(0)                                                                           \
         : ::Olvex::Sorvo::Detail::standardAssertionFailed((text), (file), (line), __PRETTY_FUNCTION__))

/// As ZAROROVE_STANDARD_ASSERT_TEXT, reporting the expression as written.
#define ZAROROVE_STANDARD_CHECK(expr, file, line) ZAROROVE_STANDARD_ASSERT_TEXT(expr, #expr, file, line)

#endif

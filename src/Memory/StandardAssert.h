// The platform's standard assertion, kept on in every build type.
//
// The pool set-up checks with the C library's own assertion report (the same
// text and abort as assert()), but unlike assert() the check is not removed
// when NDEBUG is defined: a pool that could not be set up must never be used.
#ifndef ZAROROVE_MEMORY_STANDARDASSERT_H
#define ZAROROVE_MEMORY_STANDARDASSERT_H

#include <cassert>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
// The C library's report routine behind assert(); <assert.h> declares it only
// while NDEBUG is off.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function)
    noexcept __attribute__((__noreturn__));
#endif

namespace Olvex {
namespace Memory {
namespace Detail {

[[noreturn]] inline void standardAssertionFailed(const char* expression, const char* file,
                                                 unsigned int line, const char* function)
{
#if defined(__GLIBC__)
    __assert_fail(expression, file, line, function);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
#endif
}

} // namespace Detail
} // namespace Memory
} // namespace Olvex

/// Checks expr; reports it as assert() does, with the given source name and
/// line, and aborts. Active whatever NDEBUG says.
#define ZAROROVE_STANDARD_ASSERT(expr, file, line)                                        \
    ((expr) ? static_cast<void>(0)                                                       \
            : ::Olvex::Memory::Detail::standardAssertionFailed(#expr, file, line,        \
                                                               __PRETTY_FUNCTION__))

#endif

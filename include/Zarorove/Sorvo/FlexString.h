// The string type of the library's interface: Loki's flex_string with a
// small-string buffer of 31 characters over the allocator storage.
//
// Loki's headers are included inside Olvex::Sorvo so that the templates, and
// therefore the exported signatures that use them, live in that namespace.
// Every standard header they need is included first, at global scope, so that
// their own includes find the guards already set.
//
// The string type needs C++17 (ISO or GNU dialect), and no later level:
// Loki's flex_string names members of std::allocator that C++20 removed
// (pointer, reference, allocate with a hint, max_size), and the string type,
// allocator included, is part of the library's exported signatures, so it
// cannot change. A C++20 program keeps the files that include this header,
// directly or through another, at C++17; objects compiled at both levels link
// into one program.
#ifndef ZAROROVE_SORVO_FLEXSTRING_H
#define ZAROROVE_SORVO_FLEXSTRING_H

#if __cplusplus > 201703L
#error "This Zarorove header needs C++17: it uses the string type of Zarorove's interface, Loki's flex_string, which does not compile as C++20 or later (it uses allocator members that C++20 removed). Compile the files that include it with -std=c++17 (or -std=gnu++17)."
#endif

// Loki's headers keep one include guard each. Included before this header,
// at global scope, they would leave the templates outside Olvex::Sorvo, and
// String would silently name other types than the library's signatures do.
#if defined(FLEX_STRING_INC_) || defined(FLEX_STRING_SHELL_INC_) || defined(FLEX_STRING_DETAILS_INC_) ||       \
    defined(SIMPLE_STRING_STORAGE_INC_) || defined(ALLOCATOR_STRING_STORAGE_INC_) ||                             \
    defined(VECTOR_STRING_STORAGE_INC_) || defined(SMALL_STRING_OPT_INC_) || defined(COW_STRING_OPT_INC_)
#error "Loki's flex_string headers were included before Zarorove's headers. Include Zarorove's headers first: they bring Loki's flex_string into Olvex::Sorvo (use Olvex::Sorvo::flex_string and its policies from there; Loki's headers included after them add nothing)."
#endif

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <functional>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Olvex {
namespace Sorvo {
// Loki's storage frees its buffer only when it has a capacity, which the
// shared empty string never has; g++ 12 cannot see that through the inlining
// and warns, in the caller's code, that the empty string is freed. The warning
// is false, so it is switched off for Loki's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#include <loki/flex/flex_string.h>
#pragma GCC diagnostic pop

/// The library's string type: up to 31 characters kept inside the object.
typedef flex_string<char, std::char_traits<char>, std::allocator<char>,
                    SmallStringOpt<AllocatorStringStorage<char, std::allocator<char> >, 31, char*> >
    String;
} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FLEXSTRING_H

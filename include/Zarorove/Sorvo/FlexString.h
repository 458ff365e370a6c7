// The string type of the library's interface: Loki's flex_string with a
// small-string buffer of 31 characters over the allocator storage.
//
// Loki's headers are included inside Olvex::Sorvo so that the templates, and
// therefore the exported signatures that use them, live in that namespace.
// Every standard header they need is included first, at global scope, so that
// their own includes find the guards already set.
#ifndef ZAROROVE_SORVO_FLEXSTRING_H
#define ZAROROVE_SORVO_FLEXSTRING_H

#if __cplusplus > 201703L
#error "Loki's flex_string does not compile as C++20: build with -std=c++17"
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
#include <loki/flex/flex_string.h>

/// The library's string type: up to 31 characters kept inside the object.
typedef flex_string<char, std::char_traits<char>, std::allocator<char>,
                    SmallStringOpt<AllocatorStringStorage<char, std::allocator<char> >, 31, char*> >
    String;
} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_FLEXSTRING_H

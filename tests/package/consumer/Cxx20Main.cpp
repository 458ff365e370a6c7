// Compiled as C++20; uses Zarorove through its C++17 part only.
// Prints "mixed ok <main's __cplusplus> <part's __cplusplus>".
#include <cstdio>
#include <span>
#include <string>

#include "Cxx17Part.h"

static_assert(__cplusplus > 201703L, "this file is compiled as C++20");

int main()
{
    const int codes[] = {0x20000051, 0x20000052};
    std::span<const int> span(codes);
    bool ok = formatSample("yyyy-MM-dd HH:mm:ss") == "2015-07-30 10:05:07";
    for (int code : span)
        ok = ok && errorMessage(code, "a message from the C++20 side") == "a message from the C++20 side";
    if (!ok) {
        std::printf("FAILED: the C++17 part gave other results\n");
        return 1;
    }
    std::printf("mixed ok %ld %ld\n", static_cast<long>(__cplusplus), partLevel());
    return 0;
}

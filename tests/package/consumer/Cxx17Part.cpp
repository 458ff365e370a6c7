// Compiled as C++17: the only file of the C++20 program that includes
// Zarorove's headers.
#include "Cxx17Part.h"

#include <cstring>
#include <vector>

#include "Zarorove/Sorvo.h"

std::string formatSample(const char* pattern)
{
    std::vector<char> text(4 * std::strlen(pattern) + 1);
    Olvex::Sorvo::CTime(2015, 7, 30, 10, 5, 7).format(text.data(), pattern, 0);
    return text.data();
}

std::string errorMessage(int code, const char* message)
{
    Olvex::Sorvo::setErrorMessage(code, Olvex::Sorvo::String(message));
    Olvex::Sorvo::String back = Olvex::Sorvo::getErrorMessage(code);
    return std::string(back.c_str(), back.size());
}

long partLevel() { return static_cast<long>(__cplusplus); }

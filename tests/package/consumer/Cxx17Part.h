// The C++17 part of a C++20 program: its interface names only standard types.
#ifndef CONSUMER_CXX17PART_H
#define CONSUMER_CXX17PART_H

#include <string>

/// The year 2015-07-30 10:05:07 formatted by Zarorove with `pattern`.
std::string formatSample(const char* pattern);
/// Zarorove's registered message for `code`, through its string type.
std::string errorMessage(int code, const char* message);
/// The value of __cplusplus in the part's own file.
long partLevel();

#endif

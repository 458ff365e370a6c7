// Splitting a command line into a program and its arguments. Internal.
#ifndef ZAROROVE_SRC_SORVO_COMMANDLINE_H
#define ZAROROVE_SRC_SORVO_COMMANDLINE_H

#include <string>
#include <vector>

namespace Olvex {
namespace Sorvo {

/// The usual Windows rules, as the child's runtime would apply them:
/// - blanks (space, tab) outside double quotes separate arguments;
/// - the program (first token): double quotes group and are removed,
///   backslashes are plain characters;
/// - the other arguments: double quotes group and are removed; 2n backslashes
///   before a quote give n backslashes and the quote groups, 2n+1 give n
///   backslashes and a literal quote; "" inside a quoted part gives a
///   literal quote; other backslashes are plain.
std::vector<std::string> splitCommandLine(const char* commandLine);

} // namespace Sorvo
} // namespace Olvex

#endif

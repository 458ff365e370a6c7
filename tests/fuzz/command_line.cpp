// The command-line splitter of systemCall, called directly (nothing is run):
// arbitrary lines against a character-by-character model of the Windows
// rules, and arbitrary argument lists quoted by the usual quoting rule and
// joined into one line, which must split back into the same list.
#include "Sorvo/CommandLine.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using Olvex::Sorvo::splitCommandLine;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string describe(const std::vector<std::string>& args) {
    std::string s = "[";
    for (const std::string& a : args)
        s += FuzzSupport::quoted(a) + " ";
    return s + "]";
}

// The rules: blanks outside quotes separate; in the program quotes group and
// vanish and backslashes are plain; in the other arguments 2n backslashes
// and a quote give n backslashes and a grouping quote, 2n+1 give n
// backslashes and a literal quote, "" inside quotes is a literal quote, and
// backslashes before anything else are plain.
std::vector<std::string> model(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    if (i == n)
        return args;
    std::string program;
    bool quoted = false;
    for (; i < n && (quoted || !isBlank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    args.push_back(program);
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            return args;
        std::string arg;
        size_t backslashes = 0;
        quoted = false;
        for (; i < n; ++i) {
            const char c = line[i];
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                arg.append(backslashes / 2, '\\');
                const bool literal = backslashes % 2 == 1;
                backslashes = 0;
                if (literal) {
                    arg += '"';
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            backslashes = 0;
            if (!quoted && isBlank(c))
                break;
            arg += c;
        }
        arg.append(backslashes, '\\');
        args.push_back(arg);
    }
}

// The usual quoting of one argument for these rules.
std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += arg[i];
    }
    return out + "\"";
}

void checkLine(const std::string& line) {
    const std::vector<std::string> got = splitCommandLine(FuzzSupport::HeapText(line));
    const std::vector<std::string> expected = model(line);
    FUZZ_CHECK(got == expected, FuzzSupport::quoted(line) + " gave " + describe(got) + ", expected " +
                                    describe(expected));
}

void checkRoundTrip(const std::string& bytes) {
    // The arguments: the input cut at its NULs. The program cannot hold a
    // quote (it has no escape) and is quoted only when it holds a blank or is
    // empty.
    std::vector<std::string> args;
    size_t start = 0;
    for (;;) {
        size_t end = bytes.find('\0', start);
        args.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string& program = args[0];
    program.erase(std::remove(program.begin(), program.end(), '"'), program.end());
    std::string line = program.empty() || program.find_first_of(" \t") != std::string::npos
                           ? "\"" + program + "\""
                           : program;
    for (size_t i = 1; i < args.size(); ++i)
        line += " " + quoteArgument(args[i]);
    const std::vector<std::string> got = splitCommandLine(FuzzSupport::HeapText(line));
    FUZZ_CHECK(got == args, FuzzSupport::quoted(line) + " gave " + describe(got) + ", expected " + describe(args));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    const uint8_t mode = in.byte();
    std::string rest = in.rest();
    if (mode & 1)
        checkRoundTrip(rest);
    else
        checkLine(rest.substr(0, rest.find('\0')));
    return 0;
}

#include "Zarorove/Sorvo/Process.h"

#include "Sorvo/CommandLine.h"
#include "Zarorove/Sorvo/Log.h"

#include "Platform/Process.h"
#include "Platform/ThreadId.h"

#include <cstring>

namespace Olvex {
namespace Sorvo {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

std::vector<std::string> splitCommandLine(const char* p) {
    std::vector<std::string> args;
    if (!p)
        return args;
    while (isBlank(*p))
        ++p;
    if (!*p)
        return args;
    // The program: quotes group, no escapes.
    std::string program;
    bool quoted = false;
    for (; *p && (quoted || !isBlank(*p)); ++p) {
        if (*p == '"')
            quoted = !quoted;
        else
            program += *p;
    }
    args.push_back(program);
    for (;;) {
        while (isBlank(*p))
            ++p;
        if (!*p)
            break;
        std::string arg;
        quoted = false;
        while (*p && (quoted || !isBlank(*p))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++p;
                    }
                    // an even count leaves the quote to the code below
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

int systemCall(const char* command) {
    if (!command)
        command = "";
    if (std::strlen(command) >= 260) {
        logError("systemCall's input parameter is too long, command : %s, line: %d \n", command, 122);
        return -1;
    }
    char buffer[260] = {};
    std::strcpy(buffer, command);
    std::vector<std::string> args = splitCommandLine(buffer);
    int error = -1;
    if (!args.empty() && !args[0].empty()) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        error = Platform::spawnAndWait(argv.data());
    }
    if (error != 0) {
        logWarn("systemCall CreateProcessA cmd : %s failed, line :  %d\n", buffer, 162);
        return -1;
    }
    return 0;
}

uint64_t getCurrectProcessID() { return static_cast<uint64_t>(Platform::currentProcessId()); }

} // namespace Sorvo
} // namespace Olvex

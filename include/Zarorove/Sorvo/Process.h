// Child processes and the process id.
#ifndef ZAROROVE_SORVO_PROCESS_H
#define ZAROROVE_SORVO_PROCESS_H

#include "Zarorove/Export.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

/// Runs a command line (fewer than 260 characters) as a child process and
/// waits until it ends. The command line is split into the program and its
/// arguments by the usual Windows rules (blanks separate, double quotes group,
/// backslashes escape a quote); no command interpreter is involved, so
/// redirections and other shell syntax are passed as plain arguments. A
/// program name without '/' is searched on PATH. The child gets the caller's
/// environment and directory, no descriptor above 2, an empty signal mask and
/// default signal actions. Returns 0 once the child has ended, whatever its
/// exit status, and -1 (with a log line) when it could not be started.
ZAROROVE_API int systemCall(const char* command);

/// The id of the current process.
ZAROROVE_API uint64_t getCurrectProcessID();

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_PROCESS_H

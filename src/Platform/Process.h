// Platform layer: running a child process and waiting for it.
#ifndef ZAROROVE_PLATFORM_PROCESS_H
#define ZAROROVE_PLATFORM_PROCESS_H

namespace Olvex {
namespace Platform {

/// Runs argv[0] (searched on PATH when it holds no '/') with the argument
/// vector argv (null-terminated) and the caller's environment, never through
/// a shell, and waits until it ends. In the child every descriptor above 2 is
/// closed, the signal mask is empty and every signal has its default action.
/// Returns 0 once the child has ended (its exit status is not looked at),
/// or the error number when it could not be started.
int spawnAndWait(char* const argv[]);

} // namespace Platform
} // namespace Olvex

#endif

// Platform layer: ending the calling thread.
#ifndef ZAROROVE_PLATFORM_THREADEXIT_H
#define ZAROROVE_PLATFORM_THREADEXIT_H

namespace Olvex {
namespace Platform {

/// Ends the calling thread with exit code 0. Its stack is unwound (the
/// destructors of its objects run) and, for a thread of startThread, its
/// completion state is still signalled. Must not be called on the main
/// thread of the process while other code expects it to return.
[[noreturn]] void exitCurrentThread();

} // namespace Platform
} // namespace Olvex

#endif

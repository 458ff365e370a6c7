// Platform layer: identity of the calling thread and process.
//
// Portable code in src/ never calls the operating system directly; it calls
// the functions of src/Platform, one facility per header, each implemented in
// a <Facility>_POSIX.cpp beside it.
#ifndef ZAROROVE_PLATFORM_THREADID_H
#define ZAROROVE_PLATFORM_THREADID_H

namespace Olvex {
namespace Platform {

/// Kernel id of the calling thread (gettid), cached per thread. Ids may have
/// seven or more digits. A child of fork() sees its own id.
unsigned long currentThreadId();

namespace Detail {
/// Test seam: from now on currentThreadId() of the calling thread returns
/// `id`, as if the kernel had given the thread that id (ids come back once
/// they wrap at pid_max).
void setCurrentThreadIdForTest(unsigned long id);
} // namespace Detail

/// Id of the calling process.
unsigned long currentProcessId();

} // namespace Platform
} // namespace Olvex

#endif

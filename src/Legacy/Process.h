// The previous generation's process and thread forwarders. Internal.
#ifndef ZAROROVE_SRC_LEGACY_PROCESS_H
#define ZAROROVE_SRC_LEGACY_PROCESS_H

/// Runs `command` with Olvex::Sorvo::systemCall and drops its result (the
/// short-read diagnostic of the file loaders goes this way).
void runSystemCall(const char* command);

/// Ends the calling thread with exit code 0; the argument is ignored. The
/// thread's stack is unwound, so its objects' destructors run.
[[noreturn]] void exitThread(void* ignored);

#endif // ZAROROVE_SRC_LEGACY_PROCESS_H

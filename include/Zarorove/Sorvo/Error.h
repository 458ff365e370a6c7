// Errors, messages and assertions.
//
// - The last error: one 32-bit code per thread (setLastError, getLastError);
//   a thread that never set one reads 0, and nothing clears a code.
// - The message table: one process-wide table from code to text, guarded by
//   its own lock (setErrMsg, getErrMsg, setErrorMessage, getErrorMessage).
// - The assertion routine: the report of a broken precondition. It writes
//     "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n"
//   and the text of the error number that was current (as perror writes it,
//   headed by the expression) to standard error, logs
//   "custom_abort, line : %d\n" at level info and aborts the process.
//
// Codes carry their owner in the high 16 bits: 0x1000 the core runtime,
// 0x1003 the component model.
#ifndef ZAROROVE_SORVO_ERROR_H
#define ZAROROVE_SORVO_ERROR_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FlexString.h"

namespace Olvex {
namespace Sorvo {

/// Codes of the core runtime.
enum {
    errorSetTimeFailed = 0x1000000E,   ///< setting the system clock failed
    errorModifyProcFailed = 0x1000000F ///< the clock-change callback reported failure
};

/// Makes `code` the calling thread's last error.
ZAROROVE_API void setLastError(int code);
/// The calling thread's last error; 0 when the thread never set one.
ZAROROVE_API int getLastError();

/// Registers the message of `code`, replacing an earlier one; null registers
/// the empty text.
ZAROROVE_API void setErrMsg(int code, const char* message);
/// The registered message of `code` (the table's own copy, valid until that
/// code's message is registered again), or an empty text; never null.
ZAROROVE_API const char* getErrMsg(int code);
/// The same as setErrMsg(code, message.c_str()).
ZAROROVE_API void setErrorMessage(int code, const String& message);
/// A copy of the registered message of `code`, or an empty string.
ZAROROVE_API String getErrorMessage(int code);

namespace Detail {

/// Reports a broken check and ends the process; does not return.
/// `function` is the full signature of the checking function, `file` and
/// `line` name the check site.
[[noreturn]] ZAROROVE_API void assertionFailed(const char* expression, const char* function, const char* file,
                                               long line);
/// The same with an explanatory message, written at the end of the report
/// line.
[[noreturn]] ZAROROVE_API void assertionFailedMsg(const char* expression, const char* message,
                                                  const char* function, const char* file, long line);

} // namespace Detail

} // namespace Sorvo
} // namespace Olvex

/// Checks `expr`; when it is false, reports it through
/// Olvex::Sorvo::Detail::assertionFailed with the text of the expression, the
/// signature of the enclosing function and the given source name and line.
/// Call sites give the source name and line as literal constants.
#define ZAROROVE_ASSERT(expr, file, line)                                                                  \
    (__builtin_expect(!!(expr), 1) ? static_cast<void>(0)                                               \
            : ::Olvex::Sorvo::Detail::assertionFailed(#expr, __PRETTY_FUNCTION__, (file), (line)))

/// As ZAROROVE_ASSERT, with an explanatory message (assertionFailedMsg).
#define ZAROROVE_ASSERT_MSG(expr, message, file, line)                                                     \
    (__builtin_expect(!!(expr), 1) ? static_cast<void>(0)                                               \
            : ::Olvex::Sorvo::Detail::assertionFailedMsg(#expr, (message), __PRETTY_FUNCTION__, (file), (line)))

#endif // ZAROROVE_SORVO_ERROR_H

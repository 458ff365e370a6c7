// Logging: the library's one log channel.
//
// printf-style messages at six levels, filtered by one process-wide print
// level (default 3: fatal, error and warn print):
//
//   1 logFatal  "fatal "     4 logInfo   "info  "
//   2 logError  "error "     5 logTrace  "trace "
//   3 logWarn   "warn  "     6 logDebug  "debug "
//
// A line starts with a prefix: the local time "HH:MM:SS|", the library part
// ("[name] " for logLibName, empty for the six level functions) and the level
// word; PrintOptions switches each part off. A text that does not end in a
// newline is continued by the next log call, which writes no prefix. One call
// carries at most 8191 characters (prefix included); longer text is cut and
// the next call starts a new line.
//
// The text goes to the log printer (setLogPrinter), or to standard output when
// none is set, and then to every print hook (attachPrint) in the order of
// attachment. On a terminal each line is coloured by its level; the colour
// codes reach only the terminal, never a printer, a hook or the returned count.
// Colour belongs to standard output alone: a line that starts while a log
// printer is set changes no colour (a colour that a line set on standard
// output is still restored at that line's end).
//
// A printer or hook that logs again does not recurse without end: text logged
// from inside a receiver goes straight to standard output. A printer or hook
// that fails (throws) does not stop the log call: its exception is dropped,
// the other receivers still get the text, and the call returns as usual; the
// unwinding that ends a cancelled or exiting thread goes on through it.
//
// The settings (level, options, printer, hooks) are process-wide; a program
// changes them while no other thread logs.
#ifndef ZAROROVE_SORVO_LOG_H
#define ZAROROVE_SORVO_LOG_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Function.h"

#include <cstddef>

namespace Olvex {
namespace Sorvo {

/// Switches for the parts of the log prefix; all zero (everything shown) by
/// default. Passed by value; the reserved bytes are copied and never read.
struct PrintOptions {
    unsigned char hideTime;     ///< no "HH:MM:SS|" time stamp
    unsigned char noColor;      ///< no console colour per line
    unsigned char hideLibName;  ///< no "[name] " part of logLibName
    unsigned char hideLevel;    ///< no level word
    unsigned char reserved[28];
};
static_assert(sizeof(PrintOptions) == 32, "PrintOptions is a 32-byte record");

/// Each logs at its level and returns the number of characters formatted
/// (prefix and message, before any cut), 0 when the print level filters the
/// message out.
ZAROROVE_API int logFatal(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logError(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logWarn(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logInfo(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logTrace(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logDebug(const char* format, ...) ZAROROVE_PRINTF(1, 2);

/// Logs at `level` (1 to 6) on behalf of the library `libName` (not null;
/// its first 16 characters show as "[name] "). Returns 0 for a level outside
/// 1 to 6 or one the print level filters out.
ZAROROVE_API int logLibName(int level, const char* libName, const char* format, ...)
    ZAROROVE_PRINTF(3, 4);

/// Hex dump of `length` bytes at `data` through logTrace, 16 bytes a row
/// (address, bytes in hex, printable characters); shows at print level 5 or more.
ZAROROVE_API void dumpHex(unsigned char* data, size_t length);

/// Sets the print level; any value is accepted (0 or less prints nothing,
/// 6 or more prints everything).
ZAROROVE_API void setPrintLogLevel(int level);

/// Replaces the print options.
ZAROROVE_API void setPrintOptions(PrintOptions options);

/// Makes `printer` the receiver of every log text in place of standard
/// output; an empty delegate restores standard output. Returns 0.
ZAROROVE_API int setLogPrinter(TFunction1<void, char const*> printer);

/// Adds a further receiver of every log text (its result is ignored). False,
/// and nothing changes, when an equal hook is attached already.
ZAROROVE_API bool attachPrint(TFunction1<bool, char const*> hook);

/// Removes the first attached hook equal to `hook`; false when there is none.
/// A hook may attach and detach hooks (itself included) while it runs: the
/// other hooks still get the text being handed out, and hooks attached
/// meanwhile get the texts that follow.
ZAROROVE_API bool detachPrint(TFunction1<bool, char const*> hook);

} // namespace Sorvo
} // namespace Olvex

// The level functions of the previous-generation interface: the same as their
// namesakes in Olvex::Sorvo, sharing their level, options, printer and hooks.
ZAROROVE_API int logFatal(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logError(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logWarn(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logInfo(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logTrace(const char* format, ...) ZAROROVE_PRINTF(1, 2);
ZAROROVE_API int logDebug(const char* format, ...) ZAROROVE_PRINTF(1, 2);

#endif // ZAROROVE_SORVO_LOG_H

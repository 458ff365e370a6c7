// Internal parts of the logging: the console that log lines write to and
// colour (replaceable, for tests), and the previous generation's
// unexported helpers.
#ifndef ZAROROVE_SORVO_LOGINTERNAL_H
#define ZAROROVE_SORVO_LOGINTERNAL_H

#include "Zarorove/Sorvo/Log.h"

namespace Olvex {
namespace Sorvo {
namespace Detail {

/// Where log text without a log printer goes, and how lines are coloured.
/// Attributes are console text attributes (blue 1, green 2, red 4).
struct LogConsole {
    unsigned short (*getAttribute)();         ///< the attribute in effect
    void (*setAttribute)(unsigned short);     ///< shows an attribute
    void (*flush)();                          ///< flushes standard output
    void (*write)(const char*);               ///< writes text to standard output
};

/// Replaces the console; null restores the platform's standard output.
/// Returns the console it replaced. Set it while no other thread logs.
const LogConsole* setLogConsole(const LogConsole* console);

/// Console colour of each level 1..6 (index 0 unused).
extern const unsigned short logLevelColours[7];

/// Whether lines of the level (1 fatal .. 6 debug) are printed at the
/// current print level.
bool printsLevel(int level);

/// Makes the next log call start a new line and forgets any colour in
/// effect, as when the library was loaded (for tests).
void resetLogLine();

} // namespace Detail
} // namespace Sorvo
} // namespace Olvex

// The previous generation's forms of logLibName and dumpHex; not exported.
int logLibName(int level, const char* libName, const char* format, ...) ZAROROVE_PRINTF(3, 4);
void dumpHex(unsigned char* data, int length);

#endif

// Platform layer: standard output as a console with text colours.
//
// Colours are console text attributes: foreground bits blue 1, green 2,
// red 4 and intensity 8. On a terminal an attribute is shown with an ANSI
// SGR sequence written to standard output; when standard output is not a
// terminal, attribute changes do nothing.
#ifndef ZAROROVE_PLATFORM_CONSOLE_H
#define ZAROROVE_PLATFORM_CONSOLE_H

namespace Olvex {
namespace Platform {

enum : unsigned short {
    consoleBlue = 1,
    consoleGreen = 2,
    consoleRed = 4,
    consoleIntense = 8,
    /// The terminal's own colours (shown with ESC[0m).
    consoleDefaultAttribute = 0xFFFF
};

/// Whether standard output is a terminal; asked of the system once, on the
/// first call, and kept.
bool stdoutIsTerminal();

/// The attribute in effect: the last one set, consoleDefaultAttribute before.
unsigned short consoleAttribute();

/// Shows `attribute` on standard output when it is a terminal.
void setConsoleAttribute(unsigned short attribute);

/// Writes `text` to standard output as it is (no newline added).
void writeStdout(const char* text);

/// Flushes standard output.
void flushStdout();

} // namespace Platform
} // namespace Olvex

#endif

// The library's log, captured for the harnesses that check its lines.
#ifndef ZAROROVE_TESTS_FUZZ_FUZZLOG_H
#define ZAROROVE_TESTS_FUZZ_FUZZLOG_H

#include "Zarorove/Sorvo/Log.h"

#include <string>

namespace FuzzSupport {

/// Every text logged since the harness last cleared it.
inline std::string& capturedLog() {
    static std::string text;
    return text;
}

inline void capturePrinter(char const* text) { capturedLog() += text; }

/// From the first call on, every log text at every level goes to
/// capturedLog() instead of standard output, bare: no time, colour, library
/// name or level word.
inline void captureLog() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Olvex::Sorvo::PrintOptions options = {};
    options.hideTime = options.noColor = options.hideLibName = options.hideLevel = 1;
    Olvex::Sorvo::setPrintOptions(options);
    Olvex::Sorvo::setPrintLogLevel(6);
    Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&capturePrinter));
}

} // namespace FuzzSupport

#endif // ZAROROVE_TESTS_FUZZ_FUZZLOG_H

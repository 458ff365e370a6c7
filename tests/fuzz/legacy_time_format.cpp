// The previous generation's ::CTime::format with extreme field values, both
// ways of setting its format, and arbitrary patterns, into a buffer of
// exactly the documented size (four characters per pattern character and the
// terminator), against a model of the documented behaviour: every number is
// printed as printf prints it ("%d", or "%02d" for a long run; with three or
// more y in the pattern the year "%04d", every digit of it), the month, day
// and clock numbers keeping their last two characters, and no run of date
// letters writing more than four characters per letter (a long year in a
// short run keeps its last characters; a run of three or more letters holds
// every int year). Values also come from the six-field constructor with extreme fields,
// which must normalise them without undefined behaviour, and from extreme
// seconds; a time before 1970 converts to 0 seconds.
#include "Zarorove/Legacy/Time.h"

#include "fuzz/FuzzSupport.h"
#include "fuzz/TimeModel.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// printf's text of the value, cut to its low-order `width` characters.
std::string printed(int32_t v, bool pad, size_t width) {
    char s[32];
    std::snprintf(s, sizeof s, pad ? (width == 4 ? "%04d" : "%02d") : "%d", v);
    std::string t(s);
    return t.size() > width ? t.substr(t.size() - width) : t;
}

const char* const kSetPatterns[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "dd.MM.yyyy hh:mm tt",
                                    "MM-dd",               "M/d/yy h:mm tt",      "d.M.y"};
const size_t kSetPatternCount = sizeof kSetPatterns / sizeof kSetPatterns[0];

std::string model(const CTime& v, const std::string& pattern) {
    int ys = 0, Ms = 0, ds = 0;
    for (char c : pattern) {
        ys += c == 'y';
        Ms += c == 'M';
        ds += c == 'd';
    }
    char yearFull[32] = "";
    if (ys > 2)
        std::snprintf(yearFull, sizeof yearFull, "%04d", v.year);
    const std::string year = ys > 2 ? std::string(yearFull) : ys > 0 ? printed(v.year % 100, true, 2) : "";
    const std::string month = Ms > 0 ? printed(v.month, Ms >= 2, 2) : "";
    const std::string day = ds > 0 ? printed(v.day, ds >= 2, 2) : "";
    const std::string* parts[3];
    const std::string none;
    TimeModel::orderParts(parts, CTime::getDateFormat(), year, month, day, none);

    const bool twelveHour = CTime::get12Hour();
    std::string out;
    for (const TimeModel::Run& r : TimeModel::runsOf(pattern, twelveHour)) {
        switch (r.kind) {
        case TimeModel::Run::separator:
            out += CTime::getSpliter();
            break;
        case TimeModel::Run::date: {
            const std::string& part = *parts[r.datePart];
            const size_t room = 4 * r.length;
            out += part.size() > room ? part.substr(part.size() - room) : part;
            break;
        }
        case TimeModel::Run::hour:
            out += printed(TimeModel::shownHour(v.hour, twelveHour), r.length >= 2, 2);
            break;
        case TimeModel::Run::minute:
            out += printed(v.minute, r.length >= 2, 2);
            break;
        case TimeModel::Run::second:
            out += printed(v.second, r.length >= 2, 2);
            break;
        case TimeModel::Run::amPm:
            out += v.hour / 12 != 0 ? "PM" : "AM";
            break;
        case TimeModel::Run::dropBlanks:
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            break;
        case TimeModel::Run::other:
            out += r.letter;
            break;
        }
    }
    return out;
}

std::string show(const CTime& v) {
    char s[128];
    std::snprintf(s, sizeof s, "%d-%d-%d %d:%d:%d", v.year, v.month, v.day, v.hour, v.minute, v.second);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t pick = in.byte();
    int32_t f[8];
    for (int32_t& x : f)
        x = in.edgyInt();

    // The setting: a pattern that meets the precondition, or the three codes
    // (the date order 0 to 2, the separator and the mode any int).
    if (mode & 1) {
        const int32_t separator = in.edgyInt(), timeFormat = in.edgyInt();
        const char sepBefore = CTime::getSpliter();
        const bool twelveBefore = CTime::get12Hour();
        const std::string formatBefore = CTime::getFormat();
        CTime::setFormat(pick % 3, separator, timeFormat);
        const char sep = separator == 0 ? '.' : separator == 1 ? '-' : separator == 2 ? '/' : sepBefore;
        const bool twelve = timeFormat == 0 ? false : timeFormat == 1 ? true : twelveBefore;
        FUZZ_CHECK(CTime::getDateFormat() == pick % 3 && CTime::getSpliter() == sep && CTime::get12Hour() == twelve &&
                       CTime::getTimeFormat() == (twelve ? 1 : 0) && CTime::getFormat() == formatBefore,
                   "setFormat(" + std::to_string(pick % 3) + ", " + std::to_string(separator) + ", " +
                       std::to_string(timeFormat) + ")");
    } else {
        std::string p = pick < kSetPatternCount ? kSetPatterns[pick] : in.text(24);
        if (!TimeModel::separatorOf(p) || TimeModel::dateOrder(p) < 0)
            p = kSetPatterns[0];
        CTime::setFormat(p);
        FUZZ_CHECK(CTime::getFormat() == p && CTime::getSpliter() == TimeModel::separatorOf(p) &&
                       CTime::getDateFormat() == TimeModel::dateOrder(p) &&
                       CTime::get12Hour() == (p.find('h') != std::string::npos),
                   "setFormat(" + FuzzSupport::quoted(p) + ")");
    }
    const char sep = CTime::getSpliter();
    FUZZ_CHECK(CTime::getDateSeparator() == (sep == '-' ? 1 : sep == '/' ? 2 : 0), "getDateSeparator");

    CTime v;
    if (mode & 4) {
        // From seconds: a time the system cannot convert leaves the value as
        // it was (all zero here); any other gives its calendar year, which
        // for seconds below 2^62 lies after 1968 whatever the zone.
        static const uint64_t edges[] = {0, 1, 86399, 1ULL << 31, 1ULL << 32, 253402300799ULL, 253402300800ULL,
                                         67768036191676799ULL, 67768036191676800ULL, 1ULL << 62, (1ULL << 63) - 1,
                                         1ULL << 63, ~0ULL};
        const uint8_t pick = in.byte();
        const uint64_t seconds = pick < sizeof edges / sizeof edges[0]
                                     ? edges[pick]
                                     : static_cast<uint64_t>(in.u32()) << 32 | in.u32();
        v = CTime(seconds);
        if (seconds < 1ULL << 62)
            FUZZ_CHECK((v.year == 0 && v.month == 0 && v.day == 0) || v.year >= 1969,
                       "CTime(" + std::to_string(seconds) + ") gave the year " + std::to_string(v.year));
    } else if (mode & 2) {
        // The system normalises the fields; nothing here may overflow.
        v = CTime(f[0], f[1], f[2], f[4], f[5], f[6]);
        const CTime again(v.year, v.month, v.day, v.hour, v.minute, v.second);
        (void)again.makeTime();
    } else {
        const SystemTime fields = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
        v = CTime(fields);
        // A time before 1970 gives 0, whatever the zone (a day's margin).
        if (f[0] < 1969 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 28 && f[4] >= 0 && f[4] <= 23 &&
            f[5] >= 0 && f[5] <= 59 && f[6] >= 0 && f[6] <= 59)
            FUZZ_CHECK(v.makeTime() == 0, "makeTime of " + show(v) + " gave " + std::to_string(v.makeTime()));
    }

    const std::string pattern = in.text(64);
    const std::string expected = model(v, pattern);
    const size_t room = 4 * pattern.size() + 1;
    std::unique_ptr<char[]> buf(new char[room]);
    v.format(buf.get(), FuzzSupport::HeapText(pattern));
    const size_t length = strnlen(buf.get(), room);
    FUZZ_CHECK(length < room, "no terminator inside the buffer");
    const std::string got(buf.get(), length);
    FUZZ_CHECK(got == expected, "format(" + FuzzSupport::quoted(pattern) + ") of " + show(v) + " gave " +
                                    FuzzSupport::quoted(got) + ", expected " + FuzzSupport::quoted(expected));
    return 0;
}

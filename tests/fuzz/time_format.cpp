// CTime::format with extreme field values, every flag combination and
// arbitrary patterns (and set patterns from the input), into a buffer of
// exactly the documented size (four characters per pattern character and the
// terminator), against a model written from the documentation. Where a field
// lies outside the digits its place can show, only the width of that place
// is checked: the characters are the implementation's choice.
#include "Zarorove/Sorvo/Time.h"

#include "fuzz/FuzzSupport.h"
#include "fuzz/TimeModel.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Olvex::Sorvo::CTime;

namespace {

// The expected text: a character, or any character where `wild` says so.
struct Text {
    std::string chars;
    std::vector<bool> wild;
    bool uncertain = false; // a wild character may be a NUL, or a blank that 't' removes

    void put(char c, bool any = false) {
        chars += c;
        wild.push_back(any);
    }
    void append(const Text& t) {
        chars += t.chars;
        wild.insert(wild.end(), t.wild.begin(), t.wild.end());
        uncertain = uncertain || t.uncertain;
    }
    bool empty() const { return chars.empty(); }
    void dropTrailingBlanks() {
        while (!chars.empty() && chars.back() == ' ' && !wild.back()) {
            chars.pop_back();
            wild.pop_back();
        }
        if (!wild.empty() && wild.back())
            uncertain = true;
    }
};

// A digit place for a value it may not be able to show: the character is
// '0' plus a quotient or remainder, the implementation's choice, so any
// character is accepted. One whose code wraps to NUL ends the part early,
// and the text is then the implementation's: only its length is checked.
void putDigit(Text& t, long long q, bool exact) {
    if (exact) {
        t.put(static_cast<char>('0' + q));
        return;
    }
    t.put('?', true);
    if (static_cast<char>('0' + q) == '\0')
        t.uncertain = true;
}

// A number in one or two digit places: two when it is 10 or more or the run
// asks for two. The digits are exact for values the places can show.
Text number(int32_t v, bool longRun) {
    Text t;
    const bool two = v >= 10 || longRun;
    const bool exact = v >= 0 && v <= (two ? 99 : 9);
    if (two) {
        putDigit(t, v / 10, exact);
        putDigit(t, v % 10, exact);
    } else {
        // The units digit: '0' plus the value, or plus its remainder.
        putDigit(t, v, exact);
        if (!exact && static_cast<char>('0' + v % 10) == '\0')
            t.uncertain = true;
    }
    return t;
}

const char* const kSetPatterns[] = {"yyyy-MM-dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss", "dd.MM.yyyy hh:mm tt",
                                    "MM-dd",               "M/d/yy h:mm tt",      "d.M.y",
                                    "yyyy.MM-dd",          "dd/MM/yyyy hh:mm tt", "-"};
const size_t kSetPatternCount = sizeof kSetPatterns / sizeof kSetPatterns[0];

struct Setting {
    char separator;
    int order;
    bool twelveHour;
};

Text model(const CTime& v, const std::string& pattern, int flags, const Setting& set, bool& precondition) {
    int ys = 0, Ms = 0, ds = 0;
    for (char c : pattern) {
        ys += c == 'y';
        Ms += c == 'M';
        ds += c == 'd';
    }
    Text year, month, day;
    if (ys > 2) {
        const bool exact = v.year >= 0 && v.year <= 9999;
        putDigit(year, v.year / 1000, exact);
        putDigit(year, v.year / 100 % 10, exact);
        putDigit(year, v.year / 10 % 10, exact);
        putDigit(year, v.year % 10, exact);
    } else if (ys > 0) {
        const int32_t yy = v.year % 100;
        putDigit(year, yy / 10, yy >= 0);
        putDigit(year, yy % 10, yy >= 0);
    }
    if (Ms > 0)
        month = number(v.month, Ms >= 2);
    if (ds > 0)
        day = number(v.day, ds >= 2);

    int order = set.order;
    precondition = true;
    if (flags & CTime::formatPatternOrder) {
        const int o = TimeModel::dateOrder(pattern);
        if (o >= 0)
            order = o;
        else if ((ys > 0) + (Ms > 0) + (ds > 0) >= 2)
            precondition = false; // a broken precondition, reported through the assertion routine
    }
    const Text* parts[3];
    const Text none;
    TimeModel::orderParts(parts, order, year, month, day, none);

    const bool twelveHour =
        (flags & CTime::formatPattern12Hour) ? pattern.find('h') != std::string::npos : set.twelveHour;
    Text out;
    for (const TimeModel::Run& r : TimeModel::runsOf(pattern, twelveHour)) {
        switch (r.kind) {
        case TimeModel::Run::separator:
            out.put((flags & CTime::formatKeepSeparators) ? r.letter : set.separator);
            break;
        case TimeModel::Run::date:
            out.append(*parts[r.datePart]);
            break;
        case TimeModel::Run::hour:
            out.append(number(TimeModel::shownHour(v.hour, twelveHour), r.length >= 2));
            break;
        case TimeModel::Run::minute:
            out.append(number(v.minute, r.length >= 2));
            break;
        case TimeModel::Run::second:
            out.append(number(v.second, r.length >= 2));
            break;
        case TimeModel::Run::amPm:
            out.put(v.hour / 12 != 0 ? 'P' : 'A');
            out.put('M');
            break;
        case TimeModel::Run::dropBlanks:
            out.dropTrailingBlanks();
            break;
        case TimeModel::Run::other:
            out.put(r.letter);
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input in(data, size);
    const uint8_t pick = in.byte();
    const int flags = in.byte() & 7;
    CTime v;
    TimeModel::readFields(in, v);
    std::string setPattern = pick < kSetPatternCount ? kSetPatterns[pick] : in.text(24);
    const std::string pattern = in.text(64);

    // The setting, from a pattern that meets its precondition.
    if (!TimeModel::separatorOf(setPattern) || TimeModel::dateOrder(setPattern) < 0)
        setPattern = kSetPatterns[0];
    CTime::setFormatString(FuzzSupport::HeapText(setPattern));
    const Setting set = {TimeModel::separatorOf(setPattern), TimeModel::dateOrder(setPattern),
                         setPattern.find('h') != std::string::npos};
    FUZZ_CHECK(CTime::getFormat() == setPattern.c_str() && CTime::getSeparator() == set.separator &&
                   CTime::getDateFormat() == set.order && CTime::get12Hour() == set.twelveHour,
               "setting of " + FuzzSupport::quoted(setPattern));

    bool precondition = true;
    const Text expected = model(v, pattern, flags, set, precondition);
    if (!precondition)
        return 0;
    const size_t room = 4 * pattern.size() + 1;
    FUZZ_CHECK(expected.chars.size() < room, "the model's text outgrows the documented buffer");
    std::unique_ptr<char[]> buf(new char[room]);
    const CTime before = v;
    v.format(buf.get(), FuzzSupport::HeapText(pattern), flags);
    FUZZ_CHECK(std::memcmp(&before, &v, sizeof v) == 0, "format changed the value");
    const size_t n = expected.chars.size();
    bool same = true;
    if (expected.uncertain) {
        same = std::memchr(buf.get(), '\0', room) != nullptr;
    } else {
        same = buf[n] == '\0';
        for (size_t i = 0; same && i < n; ++i)
            same = expected.wild[i] || buf[i] == expected.chars[i];
    }
    const std::string got(buf.get(), same ? n : strnlen(buf.get(), room));
    FUZZ_CHECK(same, "format(" + FuzzSupport::quoted(pattern) + ", " + std::to_string(flags) + ") of " +
                         std::to_string(v.year) + "-" + std::to_string(v.month) + "-" + std::to_string(v.day) + " " +
                         std::to_string(v.hour) + ":" + std::to_string(v.minute) + ":" + std::to_string(v.second) +
                         " gave " + FuzzSupport::quoted(got) + ", expected " + FuzzSupport::quoted(expected.chars));
    return 0;
}

// The version texts: the revision and build-date texts of both generations of
// version records (and the application date), the banner the record prints,
// and the revision texts of the include-version registry, against a model
// that reads numbers as sscanf's "%d" does (held at the limits of int), and
// against glibc's sscanf itself where no number overflows.
#include "Zarorove/Sorvo/Version.h"

#include "Legacy/CheckIncludeVersion.h"
#include "Legacy/Version.h"

#include "fuzz/FuzzLog.h"
#include "fuzz/FuzzSupport.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- the model ----------------------------------------------------------------------------

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One "%d" at `p`: blanks, an optional sign, at least one digit.
struct Number {
    bool read = false;
    bool overflow = false; // beyond int: sscanf itself may not be asked
    int32_t value = 0;
    const char* end = nullptr;
};

Number scanNumber(const char* p) {
    Number n;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isDigit(*p))
        return n;
    long long v = 0;
    for (; isDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > 1LL << 32) {
            v = 1LL << 32;
            n.overflow = true;
        }
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        n.overflow = true;
    n.read = true;
    n.value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int32_t>(v);
    n.end = p;
    return n;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date text into year, month and day; numbers it does not carry leave
// their fields. `exact` is cleared when a number overflowed.
void modelDate(const std::string& text, int32_t& year, int32_t& month, int32_t& day, bool& exact) {
    month = 13;
    for (int i = 0; i < 12; ++i)
        if (text.compare(0, 3, kMonths[i]) == 0 && text.size() >= 3) {
            month = i + 1;
            break;
        }
    exact = true;
    if (text.size() < 3)
        return;
    Number d = scanNumber(text.c_str() + 3);
    if (!d.read)
        return;
    day = d.value;
    Number y = scanNumber(d.end);
    if (y.read)
        year = y.value;
    exact = !d.overflow && !y.overflow;
}

// The current record's revision text: a number at a leading digit, else the
// number after a leading run of '$', letters and ':'; 0 without one.
int32_t modelRevision(const std::string& text, bool& exact) {
    exact = true;
    const char* p = text.c_str();
    if (isDigit(*p)) {
        Number n = scanNumber(p);
        exact = !n.overflow;
        return n.value;
    }
    const char* q = p;
    while (*q == '$' || *q == ':' || isLetter(*q))
        ++q;
    if (q == p)
        return 0;
    Number n = scanNumber(q);
    exact = !n.overflow;
    return n.read ? n.value : 0;
}

// The previous generation's revision text: the number after the first ':',
// else the one at the start; 0 without one.
int32_t modelLegacyRevision(const std::string& text, bool& exact) {
    const size_t colon = text.find(':');
    Number n = scanNumber(text.c_str() + (colon == std::string::npos ? 0 : colon + 1));
    exact = !n.overflow;
    return n.read ? n.value : 0;
}

std::string show(int32_t y, int32_t m, int32_t d) {
    return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
}

// ---- the checks ---------------------------------------------------------------------------

void checkDateWithSscanf(const std::string& text, int32_t year, int32_t day) {
    if (text.size() < 3)
        return;
    int d = INT_MIN + 7, y = INT_MIN + 7;
    int n = std::sscanf(text.c_str() + 3, "%d %d", &d, &y);
    if (n >= 1)
        FUZZ_CHECK(d == day, "sscanf day " + std::to_string(d) + " of " + FuzzSupport::quoted(text));
    if (n == 2)
        FUZZ_CHECK(y == year, "sscanf year " + std::to_string(y) + " of " + FuzzSupport::quoted(text));
}

void checkCurrent(const std::string& name, const std::string& svn, const std::string& date, int32_t major,
                  int32_t minor, int32_t revision) {
    Olvex::Sorvo::CVersion v(FuzzSupport::HeapText(name), major, minor, revision, FuzzSupport::HeapText(svn),
                             FuzzSupport::HeapText(date));
    const std::string kept = name.substr(0, 31);
    FUZZ_CHECK(std::strcmp(v.name, kept.c_str()) == 0, "name " + FuzzSupport::quoted(v.name));
    FUZZ_CHECK(v.major == major && v.minor == minor && v.revision == revision, "version numbers");
    bool exact = true;
    const int32_t svnRevision = modelRevision(svn, exact);
    FUZZ_CHECK(v.svnRevision == svnRevision,
               "revision " + std::to_string(v.svnRevision) + " of " + FuzzSupport::quoted(svn) + ", expected " +
                   std::to_string(svnRevision));
    if (exact && !isDigit(svn[0])) {
        int r = 0;
        std::sscanf(svn.c_str(), "%*[$a-zA-Z:]%d", &r);
        FUZZ_CHECK(r == svnRevision, "sscanf revision " + std::to_string(r) + " of " + FuzzSupport::quoted(svn));
    }
    int32_t year = 0, month = 0, day = 0;
    modelDate(date, year, month, day, exact);
    FUZZ_CHECK(v.date.year == year && v.date.month == month && v.date.day == day,
               "date " + show(v.date.year, v.date.month, v.date.day) + " of " + FuzzSupport::quoted(date) +
                   ", expected " + show(year, month, day));
    FUZZ_CHECK(v.date.wday == 0 && v.date.hour == 0 && v.date.minute == 0 && v.date.second == 0 &&
                   v.date.reserved == 0,
               "the other date fields are 0");
    if (exact)
        checkDateWithSscanf(date, year, day);

    // The banner, as printf writes it.
    char banner[256];
    std::snprintf(banner, sizeof banner, "[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", kept.c_str(), major, minor,
                  revision, svnRevision, year, month, day);
    FuzzSupport::capturedLog().clear();
    v.print();
    FUZZ_CHECK(FuzzSupport::capturedLog() == banner, "banner " + FuzzSupport::quoted(FuzzSupport::capturedLog()));

    // The application date: year, month and day from the text, the fields
    // the text does not carry as they were.
    Olvex::Sorvo::SystemTime before = Olvex::Sorvo::CVersion::appDate;
    Olvex::Sorvo::CVersion::setAppDate(FuzzSupport::HeapText(date));
    int32_t ay = before.year, am = before.month, ad = before.day;
    modelDate(date, ay, am, ad, exact);
    const Olvex::Sorvo::SystemTime& after = Olvex::Sorvo::CVersion::appDate;
    FUZZ_CHECK(after.year == ay && after.month == am && after.day == ad && after.hour == before.hour &&
                   after.wday == before.wday,
               "appDate " + show(after.year, after.month, after.day));
    Olvex::Sorvo::CVersion::appDate = Olvex::Sorvo::CTime::minTime;
}

void checkLegacy(const std::string& name, const std::string& svn, const std::string& date, int32_t major) {
    const size_t matchers = getVersionMatchers().size();
    FuzzSupport::capturedLog().clear();
    ::CVersion v(FuzzSupport::HeapText(name), major, 2, 3, FuzzSupport::HeapText(svn), FuzzSupport::HeapText(date));
    // Each record adds a matcher with its whole name; the harness takes it
    // off again, so that the list does not grow with every input.
    FUZZ_CHECK(getVersionMatchers().size() == matchers + 1, "one matcher per record");
    const VersionMatcher m = getVersionMatchers().back();
    getVersionMatchers().pop_back();
    FUZZ_CHECK(m.name == name && m.major == major && m.minor == 2 && m.revision == 3, "matcher");
    FUZZ_CHECK(std::strcmp(v.name, name.substr(0, 31).c_str()) == 0, "legacy name");
    bool exact = true;
    const int32_t svnRevision = modelLegacyRevision(svn, exact);
    FUZZ_CHECK(v.svnRevision == svnRevision, "legacy revision " + std::to_string(v.svnRevision) + " of " +
                                                 FuzzSupport::quoted(svn) + ", expected " +
                                                 std::to_string(svnRevision));
    const bool modified = svn.find('M') != std::string::npos;
    FUZZ_CHECK(modified == (FuzzSupport::capturedLog().find("files are not commit to SVN server") != std::string::npos),
               "the local-changes line for " + FuzzSupport::quoted(svn));
    int32_t year = 0, month = 0, day = 0;
    modelDate(date, year, month, day, exact);
    FUZZ_CHECK(v.date.year == year && v.date.month == month && v.date.day == day,
               "legacy date " + show(v.date.year, v.date.month, v.date.day) + " of " + FuzzSupport::quoted(date));

    SystemTime before = ::CVersion::appDate;
    ::CVersion::setAppDate(FuzzSupport::HeapText(date));
    int32_t ay = before.year, am = before.month, ad = before.day;
    modelDate(date, ay, am, ad, exact);
    FUZZ_CHECK(::CVersion::appDate.year == ay && ::CVersion::appDate.month == am && ::CVersion::appDate.day == ad,
               "legacy appDate");
    ::CVersion::appDate = ::CTime::minTime;
}

bool modelIsNumber(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// Two records in a checker of their own, made of the texts: the second fails
// when one of its revisions is not a number, or when it names a location of
// the first with another revision.
void checkIncludeVersions(const std::vector<std::string>& texts) {
    FUZZ_CHECK(CCheckIncludeVersionInter::isNumber(nullptr) == false, "null is no number");
    for (const std::string& t : texts)
        FUZZ_CHECK(CCheckIncludeVersionInter::isNumber(FuzzSupport::HeapText(t)) == modelIsNumber(t),
                   "isNumber " + FuzzSupport::quoted(t));
    if (texts.size() < 4)
        return;
    IncludeVersionEntry first[2] = {{texts[0].c_str(), texts[1].c_str()}, {"URL: x/Utils", "1"}};
    IncludeVersionEntry second[1] = {{texts[2].c_str(), texts[3].c_str()}};
    CCheckIncludeVersionInter checker;
    const bool firstOk = modelIsNumber(texts[1]);
    FUZZ_CHECK(checker.checkIncludeVersion("a", first, 2) == firstOk, "first record");
    bool secondOk = modelIsNumber(texts[3]);
    if (secondOk) {
        for (const IncludeVersionEntry& e : first)
            if (texts[2] == e.url && texts[3] != e.version)
                secondOk = false;
    }
    FUZZ_CHECK(checker.checkIncludeVersion("b", second, 1) == secondOk,
               "second record " + FuzzSupport::quoted(texts[2]) + " " + FuzzSupport::quoted(texts[3]));
    FUZZ_CHECK(checker.nodes().size() == 2, "both records are kept");
    FUZZ_CHECK(checker.selfFlag() == (modelIsNumber(texts[1]) && modelIsNumber(texts[3])), "self flag");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::captureLog();
    FuzzSupport::Input in(data, size);
    const int32_t major = in.edgyInt();
    const int32_t minor = in.edgyInt();
    const int32_t revision = in.edgyInt();
    const std::string name = in.text(48);
    const std::string svn = in.text(64);
    const std::string date = in.text(64);
    checkCurrent(name, svn, date, major, minor, revision);
    checkLegacy(name, svn, date, major);
    checkIncludeVersions({name, svn, date, in.text(32)});
    return 0;
}

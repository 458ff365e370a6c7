// The previous generation's version record and its version matchers.
#include "Legacy/Version.h"

#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Utils/String.h"

#include "Legacy/CheckIncludeVersion.h"
#include "Sorvo/VersionText.h"

#include <cstring>

namespace {

const char* text(const char* p) { return p ? p : ""; }

int compareNames(const std::string& a, const std::string& b) { return Olvex::Utils::stricmp(a.c_str(), b.c_str()); }

} // namespace

// ---- the record ---------------------------------------------------------------------

// ::CTime::minTime is constant-initialised, so this copy is right whenever it
// is made.
SystemTime CVersion::appDate = CTime::minTime;

CVersion::CVersion(char const* name, int major, int minor, int revision, char const* svnText,
                   char const* dateText) {
    // Keeps the include-version record linked into the library.
    sorvoIncludeVersion.touch();
    getVersionMatchers().push_back(VersionMatcher(name, major, minor, revision));

    // glibc may define major() and minor() as macros: no member initialisers.
    const char* label = text(name);
    size_t length = std::strlen(label);
    if (length > sizeof this->name - 1)
        length = sizeof this->name - 1;
    std::memset(this->name, 0, sizeof this->name);
    std::memcpy(this->name, label, length);
    this->major = major;
    this->minor = minor;
    this->revision = revision;

    // The number after the first ':' («$Revision: 123 $»), else the one at the
    // start; blanks before it are skipped. 0 when there is none, also for a
    // record that is not a zero-initialised static object.
    const char* revisionText = text(svnText);
    const char* colon = std::strchr(revisionText, ':');
    bool read = false;
    int32_t number = Olvex::Sorvo::Detail::readDecimal(colon ? colon + 1 : revisionText, &read, nullptr);
    svnRevision = read ? number : 0;
    if (std::strchr(revisionText, 'M'))
        logInfo("Some [%s] files are not commit to SVN server. It compied wtih local modified files.\n", this->name);

    // Day and year stay 0 when the text does not carry them.
    date = SystemTime{};
    Olvex::Sorvo::Detail::readDateText(dateText, &date.year, &date.month, &date.day);
}

void CVersion::print() const {
    logInfo("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", name, static_cast<int>(major), static_cast<int>(minor),
            static_cast<int>(revision), static_cast<int>(svnRevision), static_cast<int>(date.year),
            static_cast<int>(date.month), static_cast<int>(date.day));
}

void CVersion::setAppDate(char const* dateText) {
    Olvex::Sorvo::Detail::readDateText(dateText, &appDate.year, &appDate.month, &appDate.day);
}

// ---- matchers -----------------------------------------------------------------------

VersionMatcher::VersionMatcher(char const* name, int major, int minor, int revision) : name(text(name)) {
    this->major = major;
    this->minor = minor;
    this->revision = revision;
}

bool VersionMatcher::operator<(const VersionMatcher& other) const {
    int names = compareNames(name, other.name);
    if (names != 0)
        return names < 0;
    if (major != other.major)
        return major < other.major;
    if (minor != other.minor)
        return minor < other.minor;
    return revision < other.revision;
}

bool VersionMatcher::operator==(const VersionMatcher& other) const {
    if (compareNames(name, other.name) != 0)
        return true;
    return major == other.major && minor == other.minor && revision == other.revision;
}

std::vector<VersionMatcher>& getVersionMatchers() {
    static std::vector<VersionMatcher> matchers;
    return matchers;
}

bool isVersionAtLeast(char const* name, int major, int minor, int revision) {
    const VersionMatcher wanted(name, major, minor, revision);
    for (const VersionMatcher& matcher : getVersionMatchers())
        if (compareNames(matcher.name, wanted.name) == 0 && matcher < wanted)
            return false;
    return true;
}

bool isVersionEqual(char const* name, int major, int minor, int revision) {
    const VersionMatcher wanted(name, major, minor, revision);
    for (const VersionMatcher& matcher : getVersionMatchers())
        if (!(wanted == matcher))
            return false;
    return true;
}

// ---- the library's record -------------------------------------------------------------

// Made while the library loads; its constructor prints nothing ("Win32" holds
// no 'M'), opens nothing and starts no thread.
CVersion sorvo2Version("Sorvo2", 1, 0, 0, "Win32", "Jul 30 2015");

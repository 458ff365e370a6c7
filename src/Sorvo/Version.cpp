#include "Zarorove/Sorvo/Version.h"
#include "Zarorove/Sorvo/Log.h"

#include "Sorvo/VersionText.h"

#include <cstring>

namespace Olvex {
namespace Sorvo {

// minTime is constant-initialised, so this copy is right whenever it is made.
SystemTime CVersion::appDate = CTime::minTime;

CVersion::CVersion(char const* name, int major, int minor, int revision, char const* svnText,
                   char const* dateText) {
    // glibc defines major() and minor() as macros: no member initialisers.
    const char* text = name ? name : "";
    size_t length = std::strlen(text);
    if (length > sizeof this->name - 1)
        length = sizeof this->name - 1;
    std::memset(this->name, 0, sizeof this->name);
    std::memcpy(this->name, text, length);
    this->major = major;
    this->minor = minor;
    this->revision = revision;
    svnRevision = Detail::readRevisionText(svnText);
    // Day and year stay 0 when the text does not carry them.
    date = SystemTime{};
    Detail::readDateText(dateText, &date.year, &date.month, &date.day);
}

CVersion& CVersion::operator=(CVersion const& other) {
    std::memmove(name, other.name, sizeof name);
    major = other.major;
    minor = other.minor;
    revision = other.revision;
    svnRevision = other.svnRevision;
    date = other.date;
    return *this;
}

void CVersion::print() const {
    logInfo("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", name, static_cast<int>(major), static_cast<int>(minor),
            static_cast<int>(revision), static_cast<int>(svnRevision), static_cast<int>(date.year),
            static_cast<int>(date.month), static_cast<int>(date.day));
}

void CVersion::setAppDate(char const* dateText) {
    Detail::readDateText(dateText, &appDate.year, &appDate.month, &appDate.day);
}

} // namespace Sorvo
} // namespace Olvex

// A user's program: the string type, time formatting, an error message, a
// packet and a digest, built against the installed headers and library.
// Prints "consumer ok <__cplusplus> <iso|gnu>" at the end.
#include <cstdio>
#include <cstring>

#include "Zarorove/Memory.h"
#include "Zarorove/Sorvo.h"
#include "Zarorove/Utils.h"

int main()
{
    using Olvex::Sorvo::String;
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAILED: %s\n", what);
            ++failures;
        }
    };

    // The string type through the exported functions that take and return it.
    String message("a message longer than the thirty-one characters kept inside");
    message += " (appended)";
    String shortText = message.substr(0, 9);
    shortText.insert(shortText.begin(), '[');
    shortText.replace(0, 1, "<<");
    Olvex::Sorvo::setErrorMessage(0x20000042, message);
    String back = Olvex::Sorvo::getErrorMessage(0x20000042);
    check(back == message, "getErrorMessage gives back what setErrorMessage registered");
    check(std::strcmp(shortText.c_str(), "<<a message") == 0, "substr, insert and replace");
    String pattern = Olvex::Sorvo::CTime::getFormat();
    check(pattern == "yyyy-MM-dd HH:mm:ss", "the default date-time pattern");

    // format needs four bytes per pattern character and one.
    const char timePattern[] = "yyyy-MM-dd HH:mm:ss";
    char text[4 * (sizeof timePattern - 1) + 1];
    Olvex::Sorvo::CTime(2015, 7, 30, 10, 5, 7).format(text, timePattern, 0);
    check(std::strcmp(text, "2015-07-30 10:05:07") == 0, "CTime::format");

    Olvex::Memory::CPacket packet(16, 0);
    packet.resize(0);
    char hello[] = "hello";
    check(packet.putBuffer(hello, 5) == 5 && packet.size() == 5, "a packet takes 5 bytes after resize(0)");

    // RFC 1321's test value for "abc".
    Olvex::Utils::CMd5 md5;
    md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    char hex[Olvex::Utils::Md5HexLength + 1] = "";
    md5.hex(hex);
    check(std::strcmp(hex, "900150983cd24fb0d6963f7d28e17f72") == 0, "MD5 of abc");

#ifdef __STRICT_ANSI__
    const char* dialect = "iso";
#else
    const char* dialect = "gnu";
#endif
    if (failures == 0)
        std::printf("consumer ok %ld %s\n", static_cast<long>(__cplusplus), dialect);
    return failures == 0 ? 0 : 1;
}

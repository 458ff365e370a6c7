// Class ids and server descriptions: the plain value types of the component
// model.
//
//   ClassID          names a component class; borrows its text
//   ServerInfo       describes the server on whose behalf a component or a
//                    client is made; borrows its texts, 272 bytes
//   ServerChallenge  the record a client's challenge fills: five strings and
//                    27 numbers
#ifndef ZAROROVE_COMPONENT_SERVERINFO_H
#define ZAROROVE_COMPONENT_SERVERINFO_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/MiniStringStorage.h"

#include <cstdint>

namespace Olvex {
namespace Component {

/// The id of a component class. The text is borrowed, never copied: the
/// caller keeps it alive, unchanged or not, as long as the ClassID is used.
struct ZAROROVE_API ClassID {
    constexpr ClassID(const char* name) : name(name) {}
    constexpr ClassID(const ClassID& other) = default;
    ClassID& operator=(const ClassID& other) = default;

    /// The class id "Local".
    static const ClassID local;

    const char* name;
};

/// A description of a server. A plain record without a constructor of its
/// own: a caller fills every field it uses (`ServerInfo info = {};` starts
/// from zeros). Texts are borrowed and may be null; the library reads a null
/// text as the empty text.
struct ZAROROVE_API ServerInfo {
    ServerInfo() = default;
    ServerInfo(const ServerInfo& other) = default;
    /// Copies the whole record byte for byte, the reserved area included;
    /// text pointers are copied, not the texts.
    ServerInfo& operator=(const ServerInfo& other);

    /// The absence of a server: all zero. It is recognised by its address,
    /// so callers pass ServerInfo::none itself; an all-zero copy of it names
    /// a server like any other description.
    static const ServerInfo none;

    const char* text1;
    int32_t number1;
    const char* userName;
    const char* text2;
    const char* text3;
    unsigned char flag1;
    unsigned char flag2;
    const char* text4;
    const char* text5;
    const char* text6;
    const char* text7;
    int32_t number2;
    const char* text8;
    unsigned char flag3;
    int32_t number3;
    int32_t number4;
    const char* text9;
    const char* text10;
    const char* text11;
    unsigned char reserved[136]; ///< never read by the library; copied along
};
static_assert(sizeof(ServerInfo) == 272, "ServerInfo is a 272-byte record");
static_assert(offsetof(ServerInfo, reserved) == 136, "the reserved area follows the nineteen fields");

/// The string of a ServerChallenge: one pointer; an empty string holds no
/// storage.
typedef Sorvo::flex_string<char, std::char_traits<char>, std::allocator<char>,
                           MiniStringStorage<char, std::allocator<char> > >
    ChallengeString;
static_assert(sizeof(ChallengeString) == sizeof(void*), "a challenge string is one pointer");

/// The record that a client's challenge fills. The library only makes,
/// copies and destroys it.
struct ZAROROVE_API ServerChallenge {
    /// Five empty strings, 27 zero values.
    ServerChallenge();
    /// Copies the five strings (each with storage of its own), then the values.
    ServerChallenge(const ServerChallenge& other);
    /// Assigns the five strings in order, then the 27 values.
    ServerChallenge& operator=(const ServerChallenge& other);
    /// Frees the five strings, the fifth first.
    ~ServerChallenge();

    ChallengeString string1;
    ChallengeString string2;
    ChallengeString string3;
    ChallengeString string4;
    ChallengeString string5;
    int32_t values[27];
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_SERVERINFO_H

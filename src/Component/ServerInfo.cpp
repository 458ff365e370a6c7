// Class ids, server descriptions and server challenges.
#include "Zarorove/Component/ServerInfo.h"

#include <cstring>

namespace Olvex {
namespace Component {

const ClassID ClassID::local("Local");

const ServerInfo ServerInfo::none = {};

ServerInfo& ServerInfo::operator=(const ServerInfo& other) {
    if (this != &other)
        std::memcpy(static_cast<void*>(this), &other, sizeof(ServerInfo));
    return *this;
}

ServerChallenge::ServerChallenge() {
    for (int32_t& value : values)
        value = 0;
}

ServerChallenge::ServerChallenge(const ServerChallenge& other)
    : string1(other.string1), string2(other.string2), string3(other.string3), string4(other.string4),
      string5(other.string5) {
    for (int i = 0; i < 27; ++i)
        values[i] = other.values[i];
}

ServerChallenge& ServerChallenge::operator=(const ServerChallenge& other) {
    string1 = other.string1;
    string2 = other.string2;
    string3 = other.string3;
    string4 = other.string4;
    string5 = other.string5;
    for (int i = 0; i < 27; ++i)
        values[i] = other.values[i];
    return *this;
}

// The members go in reverse order of declaration: the fifth string first.
ServerChallenge::~ServerChallenge() {}

} // namespace Component
} // namespace Olvex

// The error codes of the component model (0x1003xxxx). The sixteen codes
// 0x10030000 to 0x1003000F carry messages beginning "Component error: ",
// registered in the error-message table when the first factory registers;
// errorNotImplemented has none. Codes are set with Olvex::Sorvo::setLastError
// and read with getLastError.
#ifndef ZAROROVE_COMPONENT_ERROR_H
#define ZAROROVE_COMPONENT_ERROR_H

namespace Olvex {
namespace Component {

enum {
    errorInterfaceNotFound = 0x10030000,     ///< "Component error: interface not found!"
    errorClassNotFound = 0x10030001,         ///< "Component error: class not found!"
    errorClientNotFound = 0x10030002,        ///< "Component error: client not found!"
    errorClientNotExist = 0x10030003,        ///< "Component error: client not exist!"
    errorNotLoginYet = 0x10030004,           ///< "Component error: not login yet!"
    errorTryingLogin = 0x10030005,           ///< "Component error: tring login!"
    errorUserNameNotValid = 0x10030006,      ///< "Component error: user's name not valid!"
    errorPasswordNotValid = 0x10030007,      ///< "Component error: password not valid!"
    errorPeerBlocked = 0x10030008,           ///< "Component error: peer has been blocked!"
    errorPeerInBlacklist = 0x10030009,       ///< "Component error: peer in blacklist!"
    errorUserNameUsed = 0x1003000A,          ///< "Component error: user's name has been used!"
    errorTooManyConnections = 0x1003000B,    ///< "Component error: too many connections!"
    errorNoAuthority = 0x1003000C,           ///< "Component error: no authority!"
    errorCreatingObjectFailed = 0x1003000D,  ///< "Component error: creating object failed!"
    errorGettingInstanceFailed = 0x1003000E, ///< "Component error: getting instance failed!"
    errorLoginChallenge = 0x1003000F,        ///< "Component error: login challenge!"
    errorNotImplemented = 0x10030010         ///< no message: a client operation its class lacks
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_ERROR_H

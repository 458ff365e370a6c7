// Umbrella header: everything of Olvex::Utils: utilities.
#ifndef ZAROROVE_UTILS_H
#define ZAROROVE_UTILS_H

#include "Zarorove/Export.h"
#include "Zarorove/Utils/Charset.h"
#include "Zarorove/Utils/IpAddress.h"
#include "Zarorove/Utils/String.h"
#include "Zarorove/Utils/Des.h"
#include "Zarorove/Utils/Md5.h"
#include "Zarorove/Utils/Sha1.h"
#include "Zarorove/Utils/Base64.h"
#include "Zarorove/Utils/Crc.h"

#endif

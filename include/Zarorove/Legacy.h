// Umbrella header: everything of global namespace: the previous-generation interface.
#ifndef ZAROROVE_LEGACY_H
#define ZAROROVE_LEGACY_H

#include "Zarorove/Export.h"
#include "Zarorove/Legacy/Mutex.h"
#include "Zarorove/Legacy/Packet.h"
#include "Zarorove/Legacy/Time.h"

#endif

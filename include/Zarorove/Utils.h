// Umbrella header: everything of Olvex::Utils: utilities.
#ifndef ZAROROVE_UTILS_H
#define ZAROROVE_UTILS_H

#include "Zarorove/Export.h"

#endif

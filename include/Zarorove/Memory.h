// Umbrella header: everything of Olvex::Memory: packet memory.
#ifndef ZAROROVE_MEMORY_H
#define ZAROROVE_MEMORY_H

#include "Zarorove/Export.h"

#endif

// Umbrella header: everything of Olvex::Component: component model.
#ifndef ZAROROVE_COMPONENT_H
#define ZAROROVE_COMPONENT_H

#include "Zarorove/Export.h"

#endif

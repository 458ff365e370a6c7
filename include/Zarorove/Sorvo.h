// Umbrella header: everything of Olvex::Sorvo: core runtime.
#ifndef ZAROROVE_SORVO_H
#define ZAROROVE_SORVO_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FlexString.h"

#endif

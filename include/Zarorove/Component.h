// Umbrella header: everything of Olvex::Component: component model.
#ifndef ZAROROVE_COMPONENT_H
#define ZAROROVE_COMPONENT_H

#include "Zarorove/Export.h"
#include "Zarorove/Component/Client.h"
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/Error.h"
#include "Zarorove/Component/Factory.h"
#include "Zarorove/Component/MiniStringStorage.h"
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Component/ServerInfo.h"
#include "Zarorove/Component/Unknown.h"

#endif

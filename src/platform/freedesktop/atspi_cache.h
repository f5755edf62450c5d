#pragma once

#include <atspi/atspi.h>

namespace klarinto {

// Makes libatspi ask the application again for this one object's properties (its interfaces,
// states, children). libatspi's own clearing also walks every child it has cached, recursively; a
// Qt application reuses an object's path for a new object elsewhere in its tree, so that cache can
// hold a cycle, and the walk then never ends before the stack does.
inline void forgetCachedProperties(AtspiAccessible *object)
{
    if (object) object->cached_properties = ATSPI_CACHE_NONE;
}

} // namespace klarinto

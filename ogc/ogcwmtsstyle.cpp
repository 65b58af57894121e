/*
 * Copies a style and records the original-to-copy pair in the map, so references to this style
 * resolve to the copy.
 */
#include "ogc/ogcwmtsstyle.h"

VX_IMPLEMENT_CLASS(VxOgcWmtsStyle, VxEngineObject, 11)

VxOgcWmtsStyle::~VxOgcWmtsStyle() = default;

VxRef<VxEngineObject> VxOgcWmtsStyle::cloneWithMap(VxOperatorMap* map) const {
    VxRef<VxEngineObject> copy(new VxOgcWmtsStyle(*this));
    if (map) map->put(this, copy.get());
    return copy;
}

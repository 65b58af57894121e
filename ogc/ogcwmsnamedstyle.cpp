/*
 * Registers the named style class and clones a style by copying all its fields.
 */
#include "ogc/ogcwmsnamedstyle.h"

VX_IMPLEMENT_CLASS(VxOgcWmsNamedStyle, VxEngineObject, 11)

VxOgcWmsNamedStyle::~VxOgcWmsNamedStyle() = default;

VxRef<VxEngineObject> VxOgcWmsNamedStyle::cloneWithMap(VxOperatorMap* map) const {
    VxRef<VxEngineObject> copy(new VxOgcWmsNamedStyle(*this));
    // With a null map the copy is still returned, but no original-to-copy pair is recorded.
    if (map) map->put(this, copy.get());
    return copy;
}

#include "ogc/ogcwmtsstyle.h"

VX_IMPLEMENT_CLASS(VxOgcWmtsStyle, VxEngineObject, 11)

VxOgcWmtsStyle::~VxOgcWmtsStyle() = default;

VxRef<VxEngineObject> VxOgcWmtsStyle::clone() const {
    return VxRef<VxEngineObject>(new VxOgcWmtsStyle(*this));
}

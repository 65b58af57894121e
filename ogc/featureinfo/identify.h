#pragma once
// How a layer is asked what is at a point of the view it drew last (WMS and WMTS layers'
// identify()).
#include <vector>

#include "ogc/featureinfo/featureinfo.h"
#include "vx/export.h"
#include "vx/string.h"

struct VX_EXPORT VxIdentifyOptions {
    // Answer types in order of preference: the first one the service offers is asked for,
    // else the first it offers. Structured types first, so answers come as attributes.
    std::vector<VxString> formats = defaultFormats();
    int featureCount = 10;  // FEATURE_COUNT, at least 1

    static std::vector<VxString> defaultFormats();
};

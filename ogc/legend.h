#pragma once
// The legend of a WMS or WMTS layer as one picture (VxOgcWmsLayer::legend,
// VxOgcWmtsLayer::legend).
#include <vector>

#include "vx/export.h"
#include "vx/raster.h"
#include "vx/string.h"

struct VX_EXPORT VxLegend {
    // The legends of the layers drawn, stacked top to bottom in drawing order (RGBA); null
    // when no layer has one.
    VxRef<VxRaster> raster;
    // Why a layer has no legend in the picture, one line per layer ("" when all have one).
    VxString reason;
    std::vector<VxString> requests;  // what was asked, as shown in logs
};

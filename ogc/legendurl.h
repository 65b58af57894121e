#pragma once
// Where a service keeps the legend picture of one style.
#include "vx/export.h"
#include "vx/string.h"

struct VX_EXPORT VxLegendUrl {
    VxString format;  // MIME type of the picture
    VxString href;
    int width = 0, height = 0;  // pixels; 0 when not given
    // The scales the picture is right for (WMTS gives them); 0: no bound.
    double minScaleDenominator = 0, maxScaleDenominator = 0;
};

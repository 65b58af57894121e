#pragma once
// What a configuration or a caller hands to a WMS layer: each value with whether it was set.
#include <optional>

#include "ogc/ogcimageformat.h"
#include "ogc/servicenetwork.h"
#include "vx/export.h"
#include "vx/layer.h"
#include "vx/palette.h"
#include "vx/vec.h"

// How a map for a view with a pixel ratio tells the server its resolution, so that symbols and
// labels keep their size: MapServer map_resolution, GeoServer format_options=dpi:, QGIS Server
// DPI. Auto takes the family the capabilities show; None, and Auto when they show none, ask for
// the larger picture alone.
enum class VxWmsResolutionParameter { Auto, None, MapServer, GeoServer, Qgis };

struct VX_EXPORT VxOgcWmsLayerParams : VxLayerSetParams {
    std::optional<VxColor> background;
    std::optional<bool> buffered;
    std::optional<VxString> dimensionValues;
    std::optional<VxString> elevation;
    std::optional<std::vector<VxString>> explicitLayers;
    std::optional<std::vector<VxString>> explicitStyles;
    std::optional<int> format;
    std::optional<VxOgcServiceNetwork> network;  // proxy, header and parameter names, certificate files
    std::optional<VxString> password;
    std::optional<VxWmsResolutionParameter> resolutionParameter;
    std::optional<bool> throwExceptions;
    std::optional<VxString> time;
    std::optional<int> timeout;
    std::optional<bool> transparent;
    std::optional<VxString> url;
    std::optional<VxString> user;
    std::optional<VxString> vendorSpecificParameters;
};

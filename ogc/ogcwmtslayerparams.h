#pragma once
// What a configuration or a caller hands to a WMTS layer: each value with whether it was set.
#include <optional>
#include <vector>

#include "ogc/ogcimageformat.h"
#include "ogc/servicenetwork.h"
#include "vx/export.h"
#include "vx/layer.h"

struct VX_EXPORT VxOgcWmtsLayerParams : VxLayerSetParams {
    std::optional<std::vector<VxString>> explicitLayers;
    std::optional<std::vector<VxString>> explicitStyles;
    std::optional<int> format;
    std::optional<VxOgcServiceNetwork> network;  // proxy, header and parameter names, certificate files
    std::optional<VxString> password;
    std::optional<bool> throwExceptions;
    std::optional<int> timeout;
    std::optional<VxString> url;
    std::optional<VxString> user;
    // The values of the service's dimensions: TIME, and any other as "NAME=VALUE&NAME=VALUE".
    std::optional<VxString> time;
    std::optional<VxString> dimensionValues;
};

#pragma once
// What a server says is at a point of its map: a GetFeatureInfo answer read into features
// with their attributes, or kept as the text it was when its format has no structure.
#include <string>
#include <utility>
#include <vector>

#include "vx/export.h"
#include "vx/string.h"

struct VX_EXPORT VxFeatureInfoFeature {
    VxString layer;  // the layer or feature type the answer names it under; may be empty
    VxString id;     // the feature's identifier, when the answer gives one
    std::vector<std::pair<VxString, VxString>> attributes;  // name, value; in document order
    VxString geometryWkt;  // the geometry as WKT in the answer's axis order; empty when none
    VxString geometryCrs;  // the CRS the answer names for it ("EPSG:4326", a URN...); may be empty
};

struct VX_EXPORT VxFeatureInfo {
    // False when nothing was asked: the point lies outside everything the layer drew, or
    // no drawn layer answers queries; `reason` then says which.
    bool asked = false;
    VxString reason;
    VxString request;  // the query sent, as shown in logs (no credentials)
    VxString format;   // the answer's content type
    // True when the answer was read into `features`; false keeps it whole in `text`.
    bool parsed = false;
    std::vector<VxFeatureInfoFeature> features;
    VxString text;
};

// Reads a GetFeatureInfo answer by its content type, looking at its first bytes when the
// type says little (text/xml, application/octet-stream): GeoJSON, GML 2 and 3 feature
// collections (MapServer, GeoServer, QGIS server, deegree), ArcGIS FeatureInfoResponse.
// text/plain, text/html and anything unreadable are kept as text (parsed = false).
// An OGC service exception report throws VxXOgcError "Service exception: <its text>".
// XML and JSON pass the same nesting bound as every other answer.
VX_EXPORT VxFeatureInfo vxParseFeatureInfo(const std::string& contentType, const std::string& body);

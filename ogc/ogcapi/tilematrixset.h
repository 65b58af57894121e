#pragma once
// Tile matrix sets of OGC API - Tiles and XYZ sources, in the model the WMTS layer draws:
// read from their JSON (OGC Two Dimensional Tile Matrix Set 2.0, and the 1.0 form servers
// still send), or known by name without a request.
#include <string>

#include "ogc/ogcapi/json.h"
#include "ogc/wmtscapabilities.h"
#include "vx/export.h"

// The set in doc; false when doc is no tile matrix set or its CRS is unknown. Corners end
// up in (x, y) order: orderedAxes says the order where given, else the CRS's own axes.
// uri gets the set's URI where the document names one.
bool vxReadTileMatrixSet(const VxJson& doc, VxWmtsCapabilities::TileMatrixSet& set, std::string& uri);

// A well-known set named by its OGC URI (http://www.opengis.net/def/tilematrixset/OGC/1.0/X)
// or its id X: WebMercatorQuad, WorldCRS84Quad, WorldMercatorWGS84Quad,
// EuropeanETRS89_LAEAQuad and UTM01WGS84Quad to UTM60WGS84Quad. False for any other.
bool vxWellKnownTileMatrixSet(const std::string& uriOrId, VxWmtsCapabilities::TileMatrixSet& set);

// The system a CRS URI, URN or "EPSG:3857" names, also written in angle brackets (as the
// Content-Crs header has it) or as a safe CURIE ("[EPSG:3857]"); null when unknown.
VxRef<VxCrs> vxCrsOfUri(std::string uri);

// The id a set's URI ends in ("WebMercatorQuad"), or the text itself.
VX_EXPORT std::string vxTileMatrixSetId(const std::string& uriOrId);

#pragma once
// An OGC API service (OGC API - Tiles, OGC API - Maps) as the client walks it: from a landing
// page or a collection, links followed by their relations, never by guessed paths.
#include <string>
#include <vector>

#include "ogc/ogcapi/json.h"
#include "ogc/wmtscapabilities.h"
#include "vx/export.h"
#include "vx/string.h"

struct VxOgcApiTileset {
    std::string title, dataType, tileMatrixSet, crs, url;  // tileMatrixSet: URI or id
    std::vector<std::string> formats;                       // media types of its tiles
};

struct VxOgcApiCollection {
    std::string id, title, description, url;
    std::string mapUrl;       // the map resource, empty when none is offered
    std::string tilesetsUrl;  // the map tilesets list, empty when none
    std::vector<std::string> crs;
    double bbox[4] = {0, 0, 0, 0};  // CRS84
    bool hasBbox = false;
    std::vector<VxOgcApiTileset> tilesets;
};

struct VxOgcApiCapabilities {
    std::string url, title, description;
    std::vector<std::string> conformance;
    std::string mapUrl, tilesetsUrl;  // of the whole dataset
    std::vector<VxOgcApiTileset> tilesets;
    std::vector<VxOgcApiCollection> collections;
};

class VX_EXPORT VxOgcApiClient {
public:
    // name labels log lines and errors.
    VxOgcApiClient(const VxString& name, int timeout, const VxString& user, const VxString& password);

    // One JSON document; false, logged, when the exchange fails or the answer is no JSON.
    bool get(const std::string& url, VxJson& doc);
    // Why the last get() failed, in a few words ("connection refused", ...).
    const std::string& failure() const { return failure_; }

    // The landing page at url, its conformance classes, collections and their map tilesets.
    // False when url holds no landing page (or a collection, taken as a one-collection service).
    bool discover(const std::string& url, VxOgcApiCapabilities& out);

    // The map tiles of collection (empty: of the whole dataset) reached from url (a landing
    // page, a collection, a tilesets list or a tileset) as the record the WMTS layer draws:
    // one layer, one set, a RESTful template. tileMatrixSet picks a tileset by id or URI
    // (empty: WebMercatorQuad, else WorldCRS84Quad, else the first map tileset); format is a
    // media type or empty for PNG, else JPEG. Throws VxXOgcApiNegotiationFailed saying why.
    VxRef<VxWmtsCapabilities> tiles(const std::string& url, const std::string& collection,
                                    const std::string& tileMatrixSet, const std::string& format);

    // The map resource of collection (empty: of the dataset) reached from url, with the CRSs
    // the collection offers. Throws VxXOgcApiNegotiationFailed saying why.
    std::string map(const std::string& url, const std::string& collection, std::vector<std::string>& crs);

private:
    // The document of collection from a landing page, a collections list or the collection.
    bool collectionDocument(const std::string& url, const VxJson& doc, const std::string& collection,
                            VxJson& out, std::string& outUrl);
    [[noreturn]] void fail(const std::string& url, const std::string& why) const;

    VxString name_;
    int timeout_;
    std::string user_, password_;
    int requests_ = 0;
    std::string failure_;
};

// An XYZ source: template is a URL with {z}, {x} and {y} or {-y} in WebMercatorQuad; matrices
// minZoom to maxZoom are offered, bounds (west, south, east, north in degrees) limit the tiles.
VxRef<VxWmtsCapabilities> vxXyzCapabilities(const std::string& urlTemplate, int minZoom, int maxZoom,
                                            const double* bounds, const std::string& title);
// A TileJSON document read: its first tiles template (resolved against base), zoom range,
// bounds and name; false when doc is no TileJSON with a raster tiles template.
bool vxReadTileJson(const VxJson& doc, const std::string& base, std::string& urlTemplate, int& minZoom,
                    int& maxZoom, double bounds[4], std::string& name, std::string& attribution);

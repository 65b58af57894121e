// libFuzzer target: any bytes as an OGC API or TileJSON document. Every walk of a parsed
// document runs on it: links, tile matrix sets (both forms, the well-known names), TileJSON
// and the XYZ record made from it. Nothing may escape or trip a sanitizer.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/ogcapi/service.h"
#include "ogc/ogcapi/tilematrixset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    VxJson doc;
    if (!vxParseJson(vxFuzzText(data, size), doc)) return 0;
    const std::vector<VxJsonLink> links = vxJsonLinks(doc, "http://127.0.0.1:9/api/collections/x");
    if (const VxJsonLink* l = vxFindLink(links, "http://www.opengis.net/def/rel/ogc/1.0/tiling-scheme"))
        if (l->href.empty()) __builtin_trap();  // links without href are left out
    VxWmtsCapabilities::TileMatrixSet set;
    std::string uri;
    if (vxReadTileMatrixSet(doc, set, uri) && (set.tileMatrices.empty() || !set.crs)) __builtin_trap();
    vxWellKnownTileMatrixSet(vxJsonString(doc, "tileMatrixSetURI"), set);
    std::string urlTemplate, name, attribution;
    int minZoom = 0, maxZoom = 0;
    double bounds[4];
    if (vxReadTileJson(doc, "http://127.0.0.1:9/tiles.json", urlTemplate, minZoom, maxZoom, bounds, name, attribution))
        if (!vxXyzCapabilities(urlTemplate, minZoom, maxZoom, bounds, name)) __builtin_trap();
    return 0;
}

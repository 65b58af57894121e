/*
 * Turns tile matrix set JSON, in its 2.0 or 1.0 form, into the WMTS capabilities model, and builds
 * the well-known sets from a fixed table without any request. vxReadTileMatrixSet resolves the CRS
 * through vxCrsOfUri, keeps only usable matrices with corners in (x, y) order, and sorts them
 * coarsest first. vxWellKnownTileMatrixSet derives each level from the first by halving the scale.
 * vxReadTileMatrixSet resets the output only after the CRS resolves, so an early false leaves the
 * caller's set untouched.
 */
#include "ogc/ogcapi/tilematrixset.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ogc/ogcservice.h"
#include "vx/exception.h"

namespace {

using Caps = VxWmtsCapabilities;
const double kMercatorHalf = 20037508.3427892;
const double kMercatorScale0 = 559082264.028717;
const double kQuadScale0 = 279541132.014358;

// A CRS given as a plain string or as an object with a "uri" member; any other JSON yields null,
// so the caller can fall through to the 1.0 key.
VxRef<VxCrs> crsOf(const VxJson& value) {
    if (value.is_string()) return vxCrsOfUri(value.get<std::string>());
    return value.is_object() ? vxCrsOfUri(vxJsonString(value, "uri")) : nullptr;
}

// Case-insensitive, so "Lat" and "N" both count as north first.
bool northFirst(const std::string& axis) {
    static const char* const names[] = {"y", "lat", "latitude", "n", "north", "northing"};
    const std::string a = VxString(axis).toLower().str();
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return a == n; });
}

// Only an array of exactly two finite numbers counts; [10, "20"] or [1, 2, 3] fail and the matrix
// is skipped.
bool readPair(const VxJson& j, double& a, double& b) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return false;
    a = j[0].get<double>();
    b = j[1].get<double>();
    return std::isfinite(a) && std::isfinite(b);
}

// Counts outside 1 to 2^32-1 become 0, e.g. 0.5 or -1; a fraction such as 256.7 truncates to 256.
uint32_t count(const VxJson& m, const char* key) {
    const double v = vxJsonNumber(m, key, 0);
    return v >= 1 && v <= 4294967295.0 ? uint32_t(v) : 0;
}

// Tries "id", then "identifier", then a numeric id written out as text, so {"id": 5} gives "5".
std::string idOf(const VxJson& j) {
    std::string id = vxJsonString(j, "id");
    if (id.empty()) id = vxJsonString(j, "identifier");
    if (id.empty() && j.is_object() && j.contains("id") && j["id"].is_number()) id = j["id"].dump();
    return id;
}

}  // namespace

VxRef<VxCrs> vxCrsOfUri(std::string uri) {
    if (uri.size() >= 2 && ((uri.front() == '<' && uri.back() == '>') || (uri.front() == '[' && uri.back() == ']')))
        uri = uri.substr(1, uri.size() - 2);
    if (uri.empty()) return nullptr;
    try {
        return VxCrs::fromUrn(VxString(uri));
    } catch (const VxException&) {
        return nullptr;
    }
}

// Everything after the last slash: ".../tilematrixset/WebMercatorQuad" gives "WebMercatorQuad";
// text without a slash comes back as is.
std::string vxTileMatrixSetId(const std::string& uriOrId) {
    const size_t slash = uriOrId.find_last_of('/');
    return slash == std::string::npos ? uriOrId : uriOrId.substr(slash + 1);
}

bool vxReadTileMatrixSet(const VxJson& doc, Caps::TileMatrixSet& set, std::string& uri) {
    if (!doc.is_object()) return false;
    // 2.0: tileMatrices, crs, pointOfOrigin; 1.0: tileMatrix, supportedCRS, topLeftCorner.
    const bool v2 = doc.contains("tileMatrices");
    // The presence of tileMatrices alone also decides below whether the corner is read from
    // pointOfOrigin or topLeftCorner.
    const VxJson& matrices = v2 ? doc["tileMatrices"] : doc.value("tileMatrix", VxJson());
    if (!matrices.is_array() || matrices.empty()) return false;
    VxRef<VxCrs> crs = crsOf(doc.value("crs", VxJson()));
    if (!crs) crs = crsOf(doc.value("supportedCRS", VxJson()));
    // Without a resolvable CRS no cell size can be derived, so the document is refused before set
    // is touched.
    if (!crs) return false;
    set = Caps::TileMatrixSet();
    set.identifier = VxString(idOf(doc));
    set.crs = crs;
    set.wellKnownScaleSet = VxString(vxJsonString(doc, "wellKnownScaleSet"));
    uri = vxJsonString(doc, "uri");
    // The CRS's own axis order is the default; a string first entry of orderedAxes overrides it,
    // so ["E","N"] keeps the pair and ["Lat","Lon"] swaps it.
    bool swap = VxOgcService::switchXY(crs);
    const VxJson& axes = doc.value("orderedAxes", VxJson());
    if (axes.is_array() && !axes.empty() && axes[0].is_string()) swap = northFirst(axes[0].get<std::string>());
    for (const VxJson& j : matrices) {
        Caps::TileMatrix m;
        m.identifier = VxString(idOf(j));
        m.scaleDenominator = vxJsonNumber(j, "scaleDenominator", 0);
        m.tileWidth = count(j, "tileWidth");
        m.tileHeight = count(j, "tileHeight");
        m.matrixWidth = count(j, "matrixWidth");
        m.matrixHeight = count(j, "matrixHeight");
        double a = 0, b = 0;
        if (!readPair(j.value(v2 ? "pointOfOrigin" : "topLeftCorner", VxJson()), a, b)) continue;
        // A matrix lacking a corner, an id, a positive scale (NaN fails too) or a tile size is
        // dropped, not the whole set.
        if (m.identifier.isEmpty() || !(m.scaleDenominator > 0) || !m.tileWidth || !m.tileHeight) continue;
        m.topLeftX = swap ? b : a;
        m.topLeftY = swap ? a : b;
        const double cell = vxJsonNumber(j, "cellSize", 0);
        // An explicit cellSize wins; otherwise the pixel size follows from the scale denominator
        // in this CRS.
        const double pixel = cell > 0 ? cell : Caps::cellSize(m.scaleDenominator, crs);
        m.tileSpanX = pixel * m.tileWidth;
        m.tileSpanY = pixel * m.tileHeight;
        // The model keeps a top-left corner: with a bottom-left origin at y = 0, tile span 100 and
        // 4 rows, topLeftY becomes 400 and rows are flagged as counted from the bottom.
        if (VxString(vxJsonString(j, "cornerOfOrigin")).toLower() == "bottomleft") {
            m.topLeftY += m.tileSpanY * m.matrixHeight;
            m.rowsFromBottom = true;
        }
        const VxJson& widths = j.value("variableMatrixWidths", VxJson());
        // Needs a row count to range-check against; entries with coalesce under 2 or rows outside
        // 0 to matrixHeight-1 are skipped.
        if (widths.is_array() && m.matrixHeight > 0)
            for (const VxJson& w : widths) {
                Caps::TileMatrix::Coalesced c;
                c.coalesce = count(w, "coalesce");
                const double lo = vxJsonNumber(w, "minTileRow", -1), hi = vxJsonNumber(w, "maxTileRow", -1);
                if (c.coalesce < 2 || !(lo >= 0 && lo <= hi && hi < m.matrixHeight)) continue;
                c.minTileRow = uint32_t(lo);
                c.maxTileRow = uint32_t(hi);
                // Rows counted from the bottom are mirrored to count from the top: with 4 rows,
                // rows 0 to 1 become 2 to 3.
                if (m.rowsFromBottom) {
                    c.minTileRow = m.matrixHeight - 1 - uint32_t(hi);
                    c.maxTileRow = m.matrixHeight - 1 - uint32_t(lo);
                }
                m.variableWidths.push_back(c);
            }
        set.tileMatrices.push_back(m);
    }
    // False when every matrix was dropped, though set then already holds the id and CRS.
    if (set.tileMatrices.empty()) return false;
    // The largest scale denominator, the coarsest level, comes first; the stable sort keeps
    // document order among ties.
    std::stable_sort(set.tileMatrices.begin(), set.tileMatrices.end(),
                     [](const Caps::TileMatrix& x, const Caps::TileMatrix& y) {
                         return x.scaleDenominator > y.scaleDenominator;
                     });
    return true;
}

bool vxWellKnownTileMatrixSet(const std::string& uriOrId, Caps::TileMatrixSet& set) {
    struct Known {
        const char* id;
        const char* crs;
        double originX, originY, scale0;
        uint32_t width0, height0;
        int first, last;  // matrix ids, each twice as fine as the one before
    };
    static const Known known[] = {
        {"WebMercatorQuad", "EPSG:3857", -kMercatorHalf, kMercatorHalf, kMercatorScale0, 1, 1, 0, 24},
        {"WorldCRS84Quad", "OGC:CRS84", -180, 90, kQuadScale0, 2, 1, 0, 23},
        {"WorldMercatorWGS84Quad", "EPSG:3395", -kMercatorHalf, kMercatorHalf, kMercatorScale0, 1, 1, 0, 24},
        {"EuropeanETRS89_LAEAQuad", "EPSG:3035", 2000000, 5500000, 62779017.8571428, 1, 1, 0, 15},
    };
    // Accepts both a full URI and a bare id.
    const std::string id = vxTileMatrixSetId(uriOrId);
    Known k{};
    std::string code;
    // k stays zero-initialized, with a null id, when no name matches; that null id is what the
    // later checks test.
    for (const Known& c : known)
        if (id == c.id) k = c, code = c.crs;
    // UTMnnWGS84Quad: the northern zone nn of WGS 84, from matrix 1 on.
    if (!k.id && id.size() == 14 && id.compare(0, 3, "UTM") == 0 && id.compare(5, 9, "WGS84Quad") == 0 &&
        std::isdigit(static_cast<unsigned char>(id[3])) && std::isdigit(static_cast<unsigned char>(id[4]))) {
        // Two digits after "UTM"; zones 00 and above 60 are refused. For "UTM33WGS84Quad" the code
        // becomes "EPSG:32633", built from the digits as written.
        const int zone = (id[3] - '0') * 10 + (id[4] - '0');
        if (zone < 1 || zone > 60) return false;
        // Matrix ids start at 1 here, and the first level is 1 tile wide by 2 high.
        k = {"UTM", "", -9501965.72931276, 20003931.4586255, 279072704.500914, 1, 2, 1, 24};
        code = "EPSG:326" + id.substr(3, 2);
    }
    if (!k.id) return false;
    set = Caps::TileMatrixSet();
    set.identifier = VxString(id);
    try {
        // An unknown code gives false, with set already reset.
        set.crs = VxCrs::fromUrn(VxString(code));
    } catch (const VxException&) {
        return false;
    }
    // f doubles each level from the first: for WebMercatorQuad at z = 3, f = 8, so the scale is
    // scale0/8 and the matrix 8 by 8; for UTM at z = 1, f = 1 and the matrix is 1 by 2.
    for (int z = k.first; z <= k.last; ++z) {
        const double f = std::ldexp(1.0, z - k.first);
        Caps::TileMatrix m;
        m.identifier = VxString(std::to_string(z));
        m.scaleDenominator = k.scale0 / f;
        m.topLeftX = k.originX;
        m.topLeftY = k.originY;
        // Every well-known level uses 256-pixel tiles, so a tile spans 256 cells.
        m.tileWidth = m.tileHeight = 256;
        m.matrixWidth = uint32_t(k.width0 * f);
        m.matrixHeight = uint32_t(k.height0 * f);
        m.tileSpanX = m.tileSpanY = Caps::cellSize(m.scaleDenominator, set.crs) * 256;
        set.tileMatrices.push_back(m);
    }
    return true;
}

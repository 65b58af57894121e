// VxOgcWmtsLayer::identify: GetFeatureInfo about the tile under a point, at the matrix drawn.
#include <cmath>

#include "ogc/featureinfo/ask.h"
#include "ogc/ogcservice.h"
#include "ogc/ogcwmtslayer.h"
#include "vx/stringutils.h"

namespace {

// The result holds only a reason, standing for a place where no request was made.
VxFeatureInfo notAsked(const VxString& reason) {
    VxFeatureInfo info;
    info.reason = reason;
    return info;
}

}  // namespace

std::vector<VxFeatureInfo> VxOgcWmtsLayer::identifyAtPixel(int column, int row,
                                                           const VxIdentifyOptions& options) const {
    // The view is taken under the lock, the same view the last update drew, so the pixel maps to
    // the place shown.
    VxView view;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        view = drawnView_;
    }
    double x = 0, y = 0;
    vxViewPixelCentre(view, column, row, x, y);
    return identify(x, y, options);
}

std::vector<VxFeatureInfo> VxOgcWmtsLayer::identify(double x, double y, const VxIdentifyOptions& options) const {
    VxView view;
    std::vector<TileSource> sources;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        view = drawnView_;
        sources = drawnSources_;
    }
    // A layer that has not drawn yet, or drew no server layer, answers with a single reason.
    if (sources.empty()) return {notAsked("The layer has drawn no tiles to identify in")};
    std::vector<VxFeatureInfo> out;
    for (const TileSource& source : sources) {
        std::vector<VxFeatureInfo> one = identifyIn(source, view, x, y, options);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Locates the tile and the pixel within it that lie under the point in the source's matrix. It
// then builds either a KVP GetFeatureInfo URL or a filled FeatureInfo template, and makes one
// request.
std::vector<VxFeatureInfo> VxOgcWmtsLayer::identifyIn(const TileSource& source, const VxView& view, double x,
                                                      double y, const VxIdentifyOptions& options) const {
    const VxWmtsCapabilities::Layer& cap = source.layer->cap();
    const VxWmtsCapabilities& caps = *source.caps;
    const VxWmtsCapabilities::TileMatrix& m = source.matrix();
    const VxString name = cap.identifier;

    // KVP where the service takes it, else the layer's FeatureInfo templates.
    const VxString endpoint = !caps.getFeatureInfoUrl.isEmpty() ? caps.getFeatureInfoUrl : caps.getTileGetUrl;
    // KVP needs a non-RESTful service, an endpoint and at least one info format; otherwise the
    // template formats are the ones offered.
    const bool kvp = !caps.restful && !endpoint.isEmpty() && !cap.infoFormats.empty();
    std::vector<VxString> offered = kvp ? cap.infoFormats : std::vector<VxString>();
    if (!kvp)
        for (const auto& t : cap.featureInfoTemplates) offered.push_back(t.format);
    if (offered.empty()) return {notAsked("Layer " + name + " offers no feature info")};

    const double spanX = m.tileSpanX, spanY = m.tileSpanY;
    // The matrix extent runs down from the top-left corner, so miny is topLeftY minus the span of
    // all rows.
    const VxRect matrix(m.topLeftX, m.topLeftY - spanY * m.matrixHeight, m.topLeftX + spanX * m.matrixWidth, m.topLeftY);
    double px = 0, py = 0;
    // A zero or negative tile span would make the divisions below meaningless, so it counts as
    // outside.
    if (!(spanX > 0) || !(spanY > 0) || !vxPointWithin(view.crs, x, y, source.set->crs, matrix, px, py))
        return {notAsked("The point is outside the tiles of layer " + name)};
    const double column = std::floor((px - m.topLeftX) / spanX), row = std::floor((m.topLeftY - py) / spanY);
    // Limits are optional; a level beyond the list of limits is bounded only by the matrix
    // rectangle above.
    if (source.level < source.link->limits.size()) {
        const auto& l = source.link->limits[source.level];
        if (column < l.minTileCol || column > l.maxTileCol || row < l.minTileRow || row > l.maxTileRow)
            return {notAsked("The point is outside the tiles of layer " + name)};
    }
    // This is the pixel column inside the tile. With a span of 1000 and 256 pixels, an offset of
    // 999.99 gives 255.99 and so pixel 255; the min keeps a point on the far edge from reaching
    // 256.
    const int i = std::min(int(m.tileWidth) - 1, int((px - m.topLeftX - column * spanX) / (spanX / m.tileWidth)));
    const int j = std::min(int(m.tileHeight) - 1, int((m.topLeftY - py - row * spanY) / (spanY / m.tileHeight)));
    const VxString tileRow = VxStringUtils::itoa(int64_t(row)), tileCol = VxStringUtils::itoa(int64_t(column));

    const VxString format = vxChooseInfoFormat(offered, options.formats);
    VxString url;
    if (kvp) {
        url = VxOgcService::readyForParameters(endpoint, VxOgcService::Join::AfterBareQuestionMark);
        url += "service=WMTS&request=GetFeatureInfo&version=1.0.0&layer=" + name + "&style=" + source.style +
               "&format=" + VxString(vxQueryValue(ogcImageFormatMime(source.format))) + "&tileMatrixSet=" +
               source.set->identifier + "&tileMatrix=" + m.identifier + "&tileRow=" + tileRow + "&tileCol=" +
               tileCol + "&J=" + VxStringUtils::itoa(j) + "&I=" + VxStringUtils::itoa(i) +
               "&infoFormat=" + VxString(vxQueryValue(format));
        // Only dimensions the layer was given go into KVP; the others are left to the service's
        // defaults.
        for (const TileSource::Dimension& d : source.dimensions)
            if (d.given) url += "&" + d.name + "=" + VxString(vxQueryValue(d.value));
    } else {
        // The first template offered in the chosen format supplies the URL.
        for (const auto& t : cap.featureInfoTemplates)
            if (t.format == format) {
                url = t.url;
                break;
            }
        const std::pair<const char*, VxString> values[] = {
            {"{Style}", source.style}, {"{TileMatrixSet}", source.set->identifier},
            {"{TileMatrix}", m.identifier}, {"{TileRow}", tileRow}, {"{TileCol}", tileCol},
            {"{I}", VxStringUtils::itoa(i)}, {"{J}", VxStringUtils::itoa(j)}};
        for (const auto& [key, value] : values) url = vxFillPlaceholder(url, key, value);
        // In a template every dimension is filled, using the default value where none was given.
        for (const TileSource::Dimension& d : source.dimensions)
            url = vxFillPlaceholder(url, "{" + d.name + "}", d.value);
    }
    // Credentials come from the source, which were captured when the layer drew.
    return {vxAskFeatureInfo(url.str(), timeout_, source.user, source.password)};
}

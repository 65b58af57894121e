/*
 * Picks the reply format from what a server offers, and finds the map point at a pixel's centre.
 * It also tests whether a point given in one CRS falls inside a picture's bounds in another, and
 * which pixel it hits there. Finally it sends the feature-info request. vxPixelOf builds on
 * vxPointWithin. vxAskFeatureInfo hands the reply's content type and body to vxParseFeatureInfo,
 * then records that the request was made and which URL it used.
 */
#include "ogc/featureinfo/ask.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "ogc/errors.h"
#include "vx/log.h"
#include "vx/updateinfo.h"

// The order is the preference: vxChooseInfoFormat takes the first entry here that the server
// offers.
std::vector<VxString> VxIdentifyOptions::defaultFormats() {
    // GML before GeoJSON: MapServer's GeoJSON breaks when more than one layer is queried.
    return {"application/vnd.ogc.gml/3.1.1",
            "application/gml+xml; version=3.1",
            "text/xml; subtype=gml/3.1.1",
            "application/vnd.ogc.gml",
            "application/geo+json",
            "application/json",
            "application/vnd.esri.wms_featureinfo_xml",
            "text/xml",
            "application/xml",
            "text/plain",
            "text/html"};
}

namespace {
// Lowers ASCII letters and removes spaces and tabs, so "TEXT/XML;subtype=gml/3.1.1" matches
// "text/xml; subtype=gml/3.1.1"; every other character must match exactly.
VxString comparable(const VxString& type) {
    std::string out;
    for (char c : type.str())
        if (c != ' ' && c != '\t') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return VxString(out);
}
}  // namespace

// Returns the server's own spelling of the match. With no match it returns the server's first
// format, and an empty string when the server offers none.
VxString vxChooseInfoFormat(const std::vector<VxString>& offered, const std::vector<VxString>& preferred) {
    for (const VxString& p : preferred)
        for (const VxString& o : offered)
            if (comparable(o) == comparable(p)) return o;
    return offered.empty() ? VxString() : offered.front();
}

// Columns grow east from minx and rows grow south from maxy, measured to pixel centres; with minx
// 0 and pixel size 10, column 0 lies at x 5.
void vxViewPixelCentre(const VxView& view, int column, int row, double& x, double& y) {
    x = view.area.minx + (column + 0.5) * view.pixelSizeX;
    y = view.area.maxy - (row + 0.5) * view.pixelSizeY;
}

bool vxPointWithin(const VxRef<VxCrs>& from, double x, double y, const VxRef<VxCrs>& to, const VxRect& within,
                   double& outX, double& outY) {
    if (!from || !to) return false;
    // The transform is skipped when both refer to the same CRS or are compatible. A failed
    // transform or a non-finite result means no point.
    if (from.get() != to.get() && !from->compatibleWith(to) && !from->transform(to, &x, &y, 1)) return false;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const double world = to->worldWidth();
    // Tries the point as it is, then one world width east and one west, so a point just across the
    // dateline can still land in bounds; the copies are tried only when worldWidth is positive.
    for (int copy : {0, 1, -1}) {
        if (copy != 0 && !(world > 0)) continue;
        const double shifted = x + copy * world;
        // Half-open on the east and south, so a point on a shared edge lies in one picture.
        if (shifted >= within.minx && shifted < within.maxx && y > within.miny && y <= within.maxy) {
            outX = shifted;
            outY = y;
            return true;
        }
    }
    return false;
}

bool vxPixelOf(const VxRef<VxCrs>& from, double x, double y, const VxRef<VxCrs>& to, const VxRect& bounds,
               int width, int height, int& i, int& j) {
    if (width <= 0 || height <= 0 || !(bounds.width() > 0) || !(bounds.height() > 0)) return false;
    double px = 0, py = 0;
    if (!vxPointWithin(from, x, y, to, bounds, px, py)) return false;
    // Pixel size is the bounds divided by the picture size. min keeps the index within the last
    // column or row; with bounds 0 to 100 over 10 columns, x 99.99 maps to column 9.
    i = std::min(width - 1, static_cast<int>((px - bounds.minx) / (bounds.width() / width)));
    j = std::min(height - 1, static_cast<int>((bounds.maxy - py) / (bounds.height() / height)));
    return true;
}

VxFeatureInfo vxAskFeatureInfo(const std::string& url, int timeout, const std::string& user,
                               const std::string& password) {
    VxHttpRequest request;
    const std::string shown = vxUrlForDisplay(url);
    if (!vxHttpRequestFor(url, timeout, user, password, request))
        throw VxXInvalidUrl("featureinfo", __LINE__, VxString(shown));
    request.anyType = true;
    VxLog::logf(VxLog::Info, "Requesting feature info: %1%", shown);
    VxHttpResponse response;
    if (!request.execute(response))
        throw VxXRequestError("featureinfo", __LINE__, VxString(shown), VxString(request.host));
    VxFeatureInfo info = vxParseFeatureInfo(response.contentType, response.data);
    info.asked = true;
    info.request = VxString(shown);
    return info;
}

/*
 * Draws one map picture per view from an OGC API - Maps resource. doInitialize asks VxOgcApiClient
 * for the map URL and the offered CRSs and keeps a prepared HTTP request. Per view,
 * selectRequestCrs picks a CRS from that list, buildRequest writes the query,
 * initializeHttpRequest starts from the kept request, and placeAnswer moves the picture to where
 * the response headers put it. The request methods rely on what doInitialize stored, and the copy
 * constructor, mapUrl and initializeHttpRequest read it under the layer's lock.
 */
#include "ogc/ogcapimapslayer.h"

#include <cstdio>
#include <sstream>

#include "ogc/errors.h"
#include "ogc/ogcapi/service.h"
#include "ogc/ogcapi/tilematrixset.h"
#include "ogc/ogcservice.h"
#include "vx/exception.h"

VX_IMPLEMENT_CLASS(VxOgcApiMapsLayer, VxHttpClientLayer, 11)

namespace {

// Identity comparison: matches only when crs is the very object fromAuthorityAndCode returns for
// CRS84.
bool isCrs84(const VxRef<VxCrs>& crs) { return crs && crs.get() == VxCrs::fromAuthorityAndCode("OGC", "CRS84").get(); }

}  // namespace

VxOgcApiMapsLayer::VxOgcApiMapsLayer(const VxOgcApiMapsLayerParams& p)
    : VxHttpClientLayer(p, false),
      url_(p.url.value_or(VxString())),
      collection_(p.collection.value_or(VxString())),
      user_(p.user.value_or(VxString())),
      password_(p.password.value_or(VxString())),
      format_(p.format.value_or(Auto)),
      timeout_(p.timeout.value_or(10)),
      throwExceptions_(p.throwExceptions.value_or(false)),
      transparent_(p.transparent.value_or(true)) {
    vxTakeUrlCredentials(url_, user_, password_);
    if (p.network) p.network->applyTo(url_);
}

VxOgcApiMapsLayer::VxOgcApiMapsLayer(const VxOgcApiMapsLayer& other, VxOperatorMap* map)
    : VxHttpClientLayer(other, map),
      url_(other.url_),
      collection_(other.collection_),
      user_(other.user_),
      password_(other.password_),
      format_(other.format_),
      timeout_(other.timeout_),
      throwExceptions_(other.throwExceptions_),
      transparent_(other.transparent_) {
    // Copies the negotiated state under the source's lock so it cannot change halfway through.
    std::lock_guard<std::recursive_mutex> g(other.layerLock());
    mapUrl_ = other.mapUrl_;
    template_ = other.template_;
    offered_ = other.offered_;
}

VxOgcApiMapsLayer::~VxOgcApiMapsLayer() = default;

VxRef<VxEngineObject> VxOgcApiMapsLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxOgcApiMapsLayer(*this, map));
}

VxString VxOgcApiMapsLayer::mapUrl() const {
    std::lock_guard<std::recursive_mutex> g(layerLock());
    return mapUrl_;
}

// Other systems follow the authority/0/code pattern, so EPSG 3857 gives ".../EPSG/0/3857"; null
// gives empty, which buildRequest treats as no request.
std::string VxOgcApiMapsLayer::crsUri(const VxRef<VxCrs>& crs) {
    if (!crs) return std::string();
    if (isCrs84(crs)) return "http://www.opengis.net/def/crs/OGC/1.3/CRS84";
    return "http://www.opengis.net/def/crs/" + crs->authority().toUpper().str() + "/0/" + crs->code().str();
}

void VxOgcApiMapsLayer::doInitialize() {
    VxOgcApiClient client(name(), timeout_, user_, password_);
    std::vector<std::string> offered;
    const std::string map = client.map(url_.toUtf8(), collection_.toUtf8(), offered);
    // An empty map URL is reported with the client's last failure reason.
    if (map.empty())
        throw VxXOgcApiNegotiationFailed("ogcapimapslayer", __LINE__, name(), vxUrlForDisplay(url_),
                                         VxString(client.failure()));
    VxHttpRequest request;
    if (!vxHttpRequestFor(map, timeout_, user_.toUtf8(), password_.toUtf8(), request))
        throw VxXInvalidUrl("ogcapimapslayer", __LINE__, VxString(vxUrlForDisplay(map)));
    offered_.clear();
    // URIs naming no known CRS are dropped, so offered_ may end up empty, which selectRequestCrs
    // treats as CRS84.
    for (const std::string& uri : offered)
        if (VxRef<VxCrs> crs = vxCrsOfUri(uri)) offered_.push_back(crs);
    mapUrl_ = VxString(map);
    template_ = request;
}

void VxOgcApiMapsLayer::initializeHttpRequest(VxHttpRequest& request) const {
    std::lock_guard<std::recursive_mutex> g(layerLock());
    request = template_;
}

// Only an upper limit of 16384 pixels per side is enforced.
bool VxOgcApiMapsLayer::supportedImageSize(int width, int height) const {
    return width <= 16384 && height <= 16384;
}

// Order of preference: the view's own CRS, then an offered one compatible with it, then the first
// offered, in which case the picture needs reprojecting.
VxRef<VxCrs> VxOgcApiMapsLayer::selectRequestCrs(VxRef<VxCrs> viewCrs) {
    // A map without a crs list is drawn in CRS84, the standard's default.
    if (offered_.empty()) return VxCrs::fromAuthorityAndCode("OGC", "CRS84");
    for (const VxRef<VxCrs>& c : offered_)
        if (c.get() == viewCrs.get()) return viewCrs;
    // Longitude and latitude stand for EPSG:4326 and the other way round.
    for (const VxRef<VxCrs>& c : offered_)
        if (c->compatibleWith(viewCrs)) return c;
    return offered_.front();
}

VxString VxOgcApiMapsLayer::buildRequest(int width, int height, double, VxRect bounds, VxRef<VxCrs> crs) {
    const std::string uri = crsUri(crs);
    if (uri.empty()) return VxString();
    double a = bounds.minx, b = bounds.miny, c = bounds.maxx, d = bounds.maxy;
    // The bbox goes in the axis order of bbox-crs: latitude first for EPSG:4326, not for CRS84.
    if (!isCrs84(crs) && VxOgcService::switchXY(crs)) std::swap(a, b), std::swap(c, d);
    char box[160];
    std::snprintf(box, sizeof box, "%.17g,%.17g,%.17g,%.17g", a, b, c, d);
    std::ostringstream q;
    q << "bbox=" << box << "&bbox-crs=" << uri << "&crs=" << uri << "&width=" << width << "&height=" << height;
    // Only Jpeg and Gif stay; Auto, Png8 and Png all ask for png.
    const int f = format_ == Jpeg || format_ == Gif ? format_ : Png;
    // A map URL that already carries f= keeps its own format choice.
    if (mapUrl().toUtf8().find("f=") == std::string::npos) q << "&f=" << (f == Jpeg ? "jpeg" : f == Gif ? "gif" : "png");
    // JPEG has no transparency, so the parameter is left out.
    if (f != Jpeg) q << "&transparent=" << (transparent_ ? "true" : "false");
    return VxString(q.str());
}

void VxOgcApiMapsLayer::placeAnswer(const VxHttpResponse& response, VxRef<VxCrs>& crs, VxRect& bounds) const {
    std::string contentCrs, contentBbox;
    // Header names are matched exactly as written here, in lower case.
    for (const auto& [name, value] : response.headers) {
        if (name == "content-crs") contentCrs = value;
        if (name == "content-bbox") contentBbox = value;
    }
    // An unreadable Content-Crs leaves crs and bounds as asked.
    VxRef<VxCrs> placed = contentCrs.empty() ? crs : vxCrsOfUri(contentCrs);
    if (!placed) return;
    double v[4];
    if (contentBbox.empty() ||
        std::sscanf(contentBbox.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) != 4) {
        // A CRS alone says nothing new about where the picture lies unless it is the one asked.
        return;
    }
    // Turns a north-first box back into (x, y) order, the inverse of the swap in buildRequest.
    if (!isCrs84(placed) && VxOgcService::switchXY(placed)) std::swap(v[0], v[1]), std::swap(v[2], v[3]);
    const VxRect box(v[0], v[1], v[2], v[3]);
    // Only a valid box of positive width and height replaces crs and bounds; otherwise the picture
    // stays where it was asked.
    if (!box.isValid() || !(box.width() > 0) || !(box.height() > 0)) return;
    crs = placed;
    bounds = box;
}

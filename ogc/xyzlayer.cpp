/*
 * Builds and clones the XYZ layer and turns its URL into WMTS capabilities in negotiate. A URL
 * containing '{' is taken as a template and given the layer's own zoom range without any request;
 * any other is fetched as a TileJSON document, whose template, zoom range, bounds, title and
 * attribution then make the capabilities.
 */
#include "ogc/xyzlayer.h"

#include <mutex>

#include "ogc/errors.h"
#include "ogc/ogcapi/service.h"

VX_IMPLEMENT_CLASS(VxXyzLayer, VxOgcWmtsLayer, 11)

VxXyzLayer::VxXyzLayer(const VxXyzLayerParams& p)
    : VxOgcWmtsLayer(p), minZoom_(p.minZoom.value_or(0)), maxZoom_(p.maxZoom.value_or(24)) {}

VxXyzLayer::VxXyzLayer(const VxXyzLayer& other, VxOperatorMap* map)
    : VxOgcWmtsLayer(other, map), minZoom_(other.minZoom_), maxZoom_(other.maxZoom_),
      attribution_(other.attribution()) {}

VxXyzLayer::~VxXyzLayer() = default;

VxRef<VxEngineObject> VxXyzLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxXyzLayer(*this, map));
}

VxString VxXyzLayer::attribution() const {
    // Returns a copy taken while layerLock is held; the lock is recursive, so a thread already
    // holding it can call this.
    std::lock_guard<std::recursive_mutex> g(layerLock());
    return attribution_;
}

VxRef<VxWmtsCapabilities> VxXyzLayer::negotiate(VxString& preparedUrl) {
    preparedUrl = url();
    const std::string u = url().toUtf8();
    // Example: ".../{z}/{x}/{y}.png" takes this path with no bounds (nullptr) and the layer name
    // as title.
    if (u.find('{') != std::string::npos)
        return vxXyzCapabilities(u, minZoom_, maxZoom_, nullptr, name().toUtf8());
    VxOgcApiClient client(name(), timeout(), user(), password());
    VxJson doc;
    std::string urlTemplate, title, attribution;
    int minZoom = 0, maxZoom = 0;
    double bounds[4];
    if (!client.get(u, doc))
        throw VxXOgcApiNegotiationFailed("xyzlayer", __LINE__, name(), vxUrlForDisplay(preparedUrl),
                                         VxString(client.failure()));
    if (!vxReadTileJson(doc, u, urlTemplate, minZoom, maxZoom, bounds, title, attribution))
        throw VxXOgcApiNegotiationFailed("xyzlayer", __LINE__, name(), vxUrlForDisplay(preparedUrl),
                                         "no TileJSON document with a raster tiles template");
    attribution_ = VxString(attribution);
    // An empty TileJSON title falls back to the layer name.
    return vxXyzCapabilities(urlTemplate, minZoom, maxZoom, bounds, title.empty() ? name().toUtf8() : title);
}

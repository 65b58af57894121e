/*
 * Adapts an OGC API - Tiles service to the WMTS layer: negotiate has VxOgcApiClient follow the
 * service's links to the chosen collection and tile matrix set, and returns the resulting
 * capabilities record that the base layer then draws.
 */
#include "ogc/ogcapitileslayer.h"

#include "ogc/errors.h"
#include "ogc/ogcapi/service.h"

VX_IMPLEMENT_CLASS(VxOgcApiTilesLayer, VxOgcWmtsLayer, 11)

VxOgcApiTilesLayer::VxOgcApiTilesLayer(const VxOgcApiTilesLayerParams& p)
    : VxOgcWmtsLayer(p),
      collection_(p.collection.value_or(VxString())),
      tileMatrixSet_(p.tileMatrixSet.value_or(VxString())) {}

VxOgcApiTilesLayer::VxOgcApiTilesLayer(const VxOgcApiTilesLayer& other, VxOperatorMap* map)
    : VxOgcWmtsLayer(other, map), collection_(other.collection_), tileMatrixSet_(other.tileMatrixSet_) {}

VxOgcApiTilesLayer::~VxOgcApiTilesLayer() = default;

VxRef<VxEngineObject> VxOgcApiTilesLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxOgcApiTilesLayer(*this, map));
}

VxRef<VxWmtsCapabilities> VxOgcApiTilesLayer::negotiate(VxString& preparedUrl) {
    preparedUrl = url();
    VxOgcApiClient client(name(), timeout(), user(), password());
    const int f = format();
    // Auto sends no media type so the client chooses; Png8 asks for plain image/png.
    const std::string type = f == Auto ? std::string() : ogcImageFormatMime(f == Png8 ? Png : f);
    VxRef<VxWmtsCapabilities> caps = client.tiles(url().toUtf8(), collection_.toUtf8(), tileMatrixSet_.toUtf8(), type);
    // A null record becomes a negotiation error naming the layer, the URL and the client's failure
    // reason.
    if (!caps)
        throw VxXOgcApiNegotiationFailed("ogcapitileslayer", __LINE__, name(), vxUrlForDisplay(preparedUrl),
                                         VxString(client.failure()));
    return caps;
}

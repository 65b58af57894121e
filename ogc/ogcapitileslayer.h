#pragma once
// Map tiles of an OGC API - Tiles service (a collection's or the whole dataset's), drawn by
// the WMTS tile machinery: the tileset found through the service's links becomes a record of
// one layer, one tile matrix set and a RESTful template, so levels, visible tiles, caches,
// the failed-tile marker, reprojection, the antimeridian and cancellation work as for WMTS.
#include "ogc/ogcwmtslayer.h"

struct VX_EXPORT VxOgcApiTilesLayerParams : VxOgcWmtsLayerParams {
    std::optional<VxString> collection;     // empty: the dataset's tiles
    std::optional<VxString> tileMatrixSet;  // id or URI; empty: WebMercatorQuad, WorldCRS84Quad, the first
};

class VX_EXPORT VxOgcApiTilesLayer : public VxOgcWmtsLayer {
    VX_DECLARE_CLASS()
public:
    // url: the landing page, a collection, a tilesets list or a tileset.
    explicit VxOgcApiTilesLayer(const VxOgcApiTilesLayerParams& params);
    VxOgcApiTilesLayer(const VxOgcApiTilesLayer& other, VxOperatorMap* map);
    ~VxOgcApiTilesLayer() override;
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    VxString collection() const { return collection_; }
    VxString tileMatrixSet() const { return tileMatrixSet_; }

protected:
    VxRef<VxWmtsCapabilities> negotiate(VxString& preparedUrl) override;
    const char* kind() const override { return "OgcApiTilesLayer"; }
    void writeProperties(VxXmlSerializer& s, TiXmlElement* e) const override;

private:
    VxString collection_, tileMatrixSet_;
};

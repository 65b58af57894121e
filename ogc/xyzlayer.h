#pragma once
// An XYZ tile source, the simplest tiled map there is: a URL template with {z}, {x} and {y}
// (or {-y}, rows from the bottom) in WebMercatorQuad, or a TileJSON document naming one with
// its zoom range and bounds. Drawn by the WMTS tile machinery from a record made without any
// request (a template) or from the TileJSON document.
#include "ogc/ogcwmtslayer.h"

struct VX_EXPORT VxXyzLayerParams : VxOgcWmtsLayerParams {
    std::optional<int> minZoom;  // a template's zoom range; TileJSON says its own
    std::optional<int> maxZoom;
};

class VX_EXPORT VxXyzLayer : public VxOgcWmtsLayer {
    VX_DECLARE_CLASS()
public:
    // url: a template ("https://tile.example.org/{z}/{x}/{y}.png") or a TileJSON URL.
    explicit VxXyzLayer(const VxXyzLayerParams& params);
    VxXyzLayer(const VxXyzLayer& other, VxOperatorMap* map);
    ~VxXyzLayer() override;
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    int minZoom() const { return minZoom_; }
    int maxZoom() const { return maxZoom_; }
    // The TileJSON document's attribution, once negotiated; empty for a template.
    VxString attribution() const;

protected:
    VxRef<VxWmtsCapabilities> negotiate(VxString& preparedUrl) override;
    const char* kind() const override { return "XyzLayer"; }
    void writeProperties(VxXmlSerializer& s, TiXmlElement* e) const override;

private:
    int minZoom_ = 0, maxZoom_ = 24;
    VxString attribution_;  // under the layer's lock
};

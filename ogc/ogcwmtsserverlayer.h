#pragma once
// One layer of a WMTS service inside the tile layer's tree. Draws nothing itself: the tile
// layer reads its record, selected style and enabled state when it requests tiles.
#include <mutex>

#include "ogc/wmtscapabilities.h"
#include "vx/export.h"
#include "vx/layer.h"
#include "vx/vec.h"

class VX_EXPORT VxOgcWmtsServerLayer : public VxLayer {
    VX_DECLARE_CLASS()
public:
    using StyleVec = VxRefVec<VxOgcWmtsStyle>;

    // The server layer for capabilities->layers[index], with the given style (empty: the
    // layer's default).
    VxOgcWmtsServerLayer(const VxRef<VxWmtsCapabilities>& capabilities, unsigned int index, const VxString& style);
    VxOgcWmtsServerLayer(const VxOgcWmtsServerLayer& other, VxOperatorMap* map);
    ~VxOgcWmtsServerLayer() override;
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    const VxWmtsCapabilities::Layer& cap() const { return *cap_; }
    // The record cap() belongs to: its sets are the ones cap()'s links index.
    const VxRef<VxWmtsCapabilities>& capabilities() const { return capabilities_; }
    unsigned int index() const { return index_; }
    VxRef<StyleVec> styles() const { return styles_; }

    VxString style() const;
    // Selects a style the layer lists; anything else (with a warning) or empty: the default.
    void style(const VxString& name);

    // One scale denominator per tile matrix of the set for crs (else the first), coarse first.
    VxRef<VxVec<double>> getFixScales(const VxRef<VxCrs>& crs) const;
    // What the limits of every matrix of that set cover, mapped into crs.
    VxRect getBoundsOfDataSets(const VxRef<VxCrs>& crs) const override;

    // The tile layer draws on behalf of its server layers.
    void doUpdate(UpdateInfo&) override {}
    void doCreatePresentation2(UpdateInfo&, std::vector<VxRef<VxSGNode2>>&) override {}
    void doCreatePresentation3(UpdateInfo&, std::vector<VxRef<VxSGNode3>>&) override {}
    void doUpdateCompleted(UpdateInfo&) override {}

    VxString title;

private:
    // The link whose set's CRS equals crs, else the first.
    const VxWmtsCapabilities::TileMatrixSetLink& linkFor(const VxRef<VxCrs>& crs) const;

    mutable std::recursive_mutex lock_;
    // Held here too, so cap() stays valid for this layer's whole life.
    VxRef<VxWmtsCapabilities> capabilities_;
    const VxWmtsCapabilities::Layer* cap_;
    unsigned int index_;
    VxRef<StyleVec> styles_;
    VxString style_;
};

#pragma once
// Draws a view of any size through a layer that can only draw pictures up to some size (a WMS
// server's MaxWidth and MaxHeight, or a limit the host sets): the view is cut into a grid of
// sub-views on whole pixels, each drawn by its own copy of the wrapped layer, several at once,
// and put together without seams. Views within the limits are drawn by the wrapped layer itself,
// exactly as without this layer.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "vx/export.h"
#include "vx/layer.h"

class VxCanvas;

struct VX_EXPORT VxTileLayerParams : VxLayerSetParams {
    VxRef<VxLayer> layer;  // the layer drawn in sub-views
    // The largest sub-view, gutter included; 0 leaves it to the wrapped layer's own limit.
    int tileWidth = 0, tileHeight = 0;
    // Pixels drawn around each sub-view and cut off, so that a label placed across a sub-view's
    // edge is drawn whole more often.
    int gutter = 0;
    int concurrency = 4;  // sub-views drawn at once
};

class VX_EXPORT VxTileLayer : public VxLayer {
    VX_DECLARE_CLASS()
public:
    explicit VxTileLayer(const VxTileLayerParams& params);
    ~VxTileLayer() override;

    VxString myRuntimeClassName() const override { return "TileLayer"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    const VxRef<VxLayer>& layer() const { return layer_; }
    int tileWidth() const { return tileWidth_; }
    int tileHeight() const { return tileHeight_; }
    int gutter() const { return gutter_; }

    // The grid a view of width x height pixels is drawn in: the pixel columns and rows where
    // sub-views begin, the view's own size last. One cell when the view fits.
    struct Grid {
        std::vector<int> columns, rows;
        size_t cells() const { return (columns.size() - 1) * (rows.size() - 1); }
    };
    Grid gridFor(int width, int height) const;

    // The layer that drew the point (in the view's CRS) in the last update: the copy whose
    // sub-view holds it, or the wrapped layer when the view was drawn whole. Identify asks it.
    VxRef<VxLayer> layerAt(double x, double y) const;

    VxRef<VxRefVec<VxLayer>> layers() const override;
    bool dontSaveLayers() const override { return true; }  // written as the Layer property
    VxRect getBoundsOfDataSets(const VxRef<VxCrs>& crs) const override;
    bool largestPicture(int& width, int& height) const override;
    void cancelUpdate() override;
    void flushCache(bool deep) override;

    // <TileLayer TileWidth=".." TileHeight=".." Gutter=".." Concurrency=".." ...layer properties...>
    //   <TileLayer.Layer>the wrapped layer</TileLayer.Layer></TileLayer>; each number only off
    // its default.
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;
    static VxRef<VxRefCnt> fromXml(VxXmlParserContext& ctx, const TiXmlElement* element);

    PrepareResult doPrepare(const UpdateInfo& info) override;
    void doUpdate(UpdateInfo& info) override;
    void doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) override;
    void doCreatePresentation3(UpdateInfo& info, std::vector<VxRef<VxSGNode3>>& nodes) override;
    void doUpdateCompleted(UpdateInfo& info) override;

private:
    VxTileLayer(const VxTileLayer& other, VxOperatorMap* map);
    bool wrappedTakesPart(const UpdateInfo& info) const;
    void forgetCells();
    // Draws each cell of the grid through a copy of the wrapped layer and hands its picture,
    // gutter cut off, to put (called under a lock, in no particular order).
    using Put = std::function<void(const VxCanvas& cell, int gutterX, int gutterY, int x0, int y0, int x1, int y1,
                                   const VxRect& bounds)>;
    void drawCells(const UpdateInfo& info, const Grid& grid, const Put& put);

    struct Cell {
        VxRect bounds;  // without the gutter, in the view's CRS
        VxRef<VxLayer> drawnBy;
    };

    VxRef<VxLayer> layer_;
    int tileWidth_, tileHeight_, gutter_, concurrency_;
    std::atomic<uint64_t> cancelled_{0};
    mutable std::mutex mutex_;  // guards copies_ and cells_
    std::vector<VxRef<VxLayer>> copies_;  // the copies drawing now
    std::vector<Cell> cells_;             // what the last update drew; empty when drawn whole
};

#pragma once
// A plain layer that shows a raster dataset: per view it asks the dataset for the view's
// area in the dataset's system, and draws the answer reprojected into the view. Data
// rasters (coverages) are stretched to grey or colour for display.
#include <mutex>

#include "vx/dataset.h"
#include "vx/export.h"
#include "vx/layer.h"

struct VX_EXPORT VxRasterLayerParams : VxLayerSetParams {
    VxRef<VxDataSet> dataSet;
};

class VX_EXPORT VxRasterLayer : public VxLayer {
    VX_DECLARE_CLASS()
public:
    explicit VxRasterLayer(const VxRasterLayerParams& params);
    ~VxRasterLayer() override;

    VxString myRuntimeClassName() const override { return "RasterLayer"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    VxRef<VxDataSet> dataSet() const;

    void doUpdate(UpdateInfo& info) override;
    void doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) override;

    // <RasterLayer ...layer properties...><RasterLayer.DataSet>dataset</RasterLayer.DataSet></RasterLayer>
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;
    static VxRef<VxRefCnt> fromXml(VxXmlParserContext& ctx, const TiXmlElement* element);

private:
    VxRasterLayer(const VxRasterLayer& other, VxOperatorMap* map);
    // The view's pictures: one per piece of the view in the dataset's system.
    std::vector<VxRef<VxSGNode2>> present(const UpdateInfo& info);

    mutable std::mutex mutex_;
    VxRef<VxDataSet> dataSet_;
};

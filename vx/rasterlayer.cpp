/*
 * Shows a raster dataset in a view. present() takes the dataset through the locked accessor and
 * initializes it. It queries the dataset for the view area, which becomes up to two pieces when
 * the view's system has to be projected into the dataset's. For each piece it takes the first
 * feature returned and reprojects it into the view's system. One shared RGB visualizer turns each
 * projected feature into a scene-graph node. doUpdate draws those nodes at once, while
 * doCreatePresentation2 hands them to the caller.
 */
#include "vx/rasterlayer.h"

#include <tinyxml.h>

#include "vx/feature.h"
#include "vx/log.h"
#include "vx/raster.h"
#include "vx/rastergeometry.h"
#include "vx/rastervis.h"
#include "vx/sgnode.h"
#include "vx/updateinfo.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

VX_IMPLEMENT_CLASS(VxRasterLayer, VxLayer, 0)

VxRasterLayer::VxRasterLayer(const VxRasterLayerParams& params) : VxLayer(params), dataSet_(params.dataSet) {}

VxRasterLayer::VxRasterLayer(const VxRasterLayer& other, VxOperatorMap* map)
    : VxLayer(other, map), dataSet_(other.dataSet()) {}

VxRasterLayer::~VxRasterLayer() = default;

VxRef<VxEngineObject> VxRasterLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxRasterLayer(*this, map));
}

VxRef<VxDataSet> VxRasterLayer::dataSet() const {
    // The lock guards dataSet_; present() works on the copy returned here, not on the field.
    std::lock_guard<std::mutex> g(mutex_);
    return dataSet_;
}

std::vector<VxRef<VxSGNode2>> VxRasterLayer::present(const UpdateInfo& info) {
    std::vector<VxRef<VxSGNode2>> nodes;
    VxRef<VxDataSet> ds = dataSet();
    // The dataset reports its own failures through the error event and the log.
    if (!ds || !info.view.crs || !ds->initialize(true)) return nodes;
    const VxRef<VxCrs> dsCrs = ds->crs();
    VxRect pieces[2] = {info.view.area, VxRect()};
    // Compatible systems use the view area as it is; otherwise projectTo rewrites the pair in the
    // dataset's system, and a failed projection clears the second piece.
    if (!dsCrs->compatibleWith(info.view.crs) && !info.view.crs->projectTo(dsCrs, pieces[0], pieces[1]))
        pieces[1] = VxRect();
    const VxRect bounds = ds->bounds();
    VxProjectParams params;
    params.targetArea = info.view.area;
    for (VxRect piece : pieces) {
        // A null dataset bound means the piece is queried unclipped; pieces that are not valid
        // after clipping are skipped.
        if (!bounds.isNull()) piece = piece.intersected(bounds);
        if (!piece.isValid()) continue;
        VxRef<VxQueryResult> result = ds->query(piece);
        // Only the first feature of each answer is drawn.
        VxRef<VxFeature> feature = result && result->featureCount() ? result->feature(0) : nullptr;
        if (!feature || !feature->rasterGeometry() || !feature->rasterGeometry()->raster()) continue;
        const VxRef<VxRasterGeometry>& g = feature->rasterGeometry();
        // Coverages are stretched by toRGBA and rewrapped in a new feature with the same bounds,
        // system and id, so the visualizer gets a picture.
        if (g->raster()->isDataRaster()) {
            VxRef<VxRaster> picture = g->raster()->toRGBA();
            if (!picture) continue;
            feature = new VxFeature(VxRef<VxRasterGeometry>(new VxRasterGeometry(picture, g->bounds())),
                                    feature->crs(), feature->id(), false);
        }
        std::vector<VxRef<VxFeature>> projected;
        // A failed or empty reprojection skips only this piece, with a warning; the other piece is
        // still drawn.
        if (!feature->projectTo(info.view.crs, projected, &params, true) || projected.empty()) {
            VxLog::warning("RasterLayer " + name().str() + ": the raster cannot be shown in " + info.view.crs->id().str());
            continue;
        }
        // Built once and shared by every call: opacity 255, bilinear filter.
        static const VxRef<VxRasterVis> vis = VxRasterVis::createRGBVis(nullptr, 255, 1);
        for (const VxRef<VxFeature>& f : projected)
            if (VxRef<VxSGNode2> node = vis->createPresentation2(f, VxCreatePresParams())) nodes.push_back(node);
    }
    return nodes;
}

void VxRasterLayer::doUpdate(UpdateInfo& info) {
    if (!info.drawTarget) return;
    const VxSGRenderState2 state(info.view.transform, info.view.drawArea, VxRect(), 0.0);
    for (const VxRef<VxSGNode2>& n : present(info)) n->draw(*info.drawTarget, state);
}

void VxRasterLayer::doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) {
    for (VxRef<VxSGNode2>& n : present(info)) nodes.push_back(std::move(n));
}

void VxRasterLayer::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
                          const char*, bool isPublic) const {
    // Nothing more is written when predefinedToXml reports that it handled the object.
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("RasterLayer");
    if (isPublic) e->SetAttribute("Public", "true");
    // Without a parent, the element goes under resources.
    VxXmlSerializer::placeElement(parent ? parent : resources, propertyName, e);
    writeCoreProperties(s, resources, e);
    if (VxRef<VxDataSet> ds = dataSet()) ds->toXml(s, resources, e, "DataSet", "DataSet", false);
    s.addObject(this, e);
}

VxRef<VxRefCnt> VxRasterLayer::fromXml(VxXmlParserContext& ctx, const TiXmlElement* element) {
    VxRasterLayerParams p;
    readCoreProperties(ctx, element, p);
    VxXmlParser::readProperty(ctx, element, "DataSet", "DataSet", p.dataSet, __FILE__, __LINE__);
    // The error handler's substitute is cast to a dataset; a layer left with a null dataset
    // presents no nodes.
    if (!p.dataSet) {
        VxRef<VxRefCnt> substitute =
            ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, element, "DataSet");
        p.dataSet = substitute.cast<VxDataSet>();
    }
    return VxRef<VxRefCnt>(new VxRasterLayer(p));
}

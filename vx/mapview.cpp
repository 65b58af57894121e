/*
 * Builds one view's update info (area, pixel size, scale) and runs layers through it onto a
 * canvas. Both draw paths filter with takesPart, finish every doPrepare before any drawing starts,
 * and close with doUpdateCompleted; drawImmediate has layers draw into info_.drawTarget, while
 * drawWithNodes collects their nodes and draws them itself.
 */
#include "vx/mapview.h"

#include <cmath>

#include "vx/sgnode.h"

VxMapView::VxMapView(const VxRef<VxCrs>& crs, const VxRect& area, int width, int height, double pixelRatio) {
    VxView& v = info_.view;
    v.crs = crs;
    v.crs2 = crs;
    v.area = area;
    v.drawArea = area;
    // A zero or negative size leaves the pixel size at 0, which makes the scale 0 as well.
    v.pixelSizeX = width > 0 ? area.width() / width : 0;
    v.pixelSizeY = height > 0 ? area.height() / height : 0;
    v.transform = VxTransform2::fromView(area, width, height);
    info_.drawableWidth = width;
    info_.drawableHeight = height;
    // Called last because the scale it computes needs the crs and pixelSizeX set above.
    this->pixelRatio(pixelRatio);
}

void VxMapView::pixelRatio(double ratio) {
    VxView& v = info_.view;
    v.pixelRatio = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
    // A logical pixel spans pixelRatio physical ones.
    const double metresPerUnit = v.crs ? v.crs->lengthUnit() : 1.0;
    // Example: 2 units per physical pixel, ratio 2 and 1 metre per unit give 2 * 2 * 1 / 0.00028,
    // about 14286.
    v.scale = v.pixelSizeX * v.pixelRatio * metresPerUnit / kScreenPixelSize;
}

bool VxMapView::takesPart(const VxRef<VxLayer>& l) const {
    return l && l->enabled() && l->visibleAtScale(info_.view.scale) && l->conditionHolds();
}

void VxMapView::drawImmediate(const std::vector<VxRef<VxLayer>>& layers, VxCanvas& canvas) {
    for (const auto& l : layers)
        if (takesPart(l)) l->doPrepare(info_);
    for (const auto& l : layers) {
        if (!takesPart(l)) continue;
        // A translucent layer is drawn on its own first, so that its opacity applies to
        // it as a whole and not to each of its pictures in turn.
        const bool translucent = l->opacity() < 1.0;
        VxRef<VxCanvas> own = translucent ? new VxCanvas(canvas.width(), canvas.height()) : nullptr;
        info_.drawTarget = translucent ? own.get() : &canvas;
        l->doUpdate(info_);
        if (translucent) canvas.compose(*own, l->opacity());
    }
    // Reset so that doUpdateCompleted does not see the last layer's target, which may be that
    // layer's own canvas.
    info_.drawTarget = nullptr;
    for (const auto& l : layers)
        if (l && l->enabled()) l->doUpdateCompleted(info_);
}

size_t VxMapView::drawWithNodes(const std::vector<VxRef<VxLayer>>& layers, VxCanvas& canvas) {
    std::vector<VxRef<VxSGNode2>> nodes;
    for (const auto& l : layers)
        if (takesPart(l)) l->doPrepare(info_);
    for (const auto& l : layers)
        if (takesPart(l)) l->doCreatePresentation2(info_, nodes);
    const VxSGRenderState2 state(info_.view.transform, info_.view.drawArea, VxRect(), 0.0);
    for (const auto& n : nodes)
        if (n) n->draw(canvas, state);
    for (const auto& l : layers)
        if (l && l->enabled()) l->doUpdateCompleted(info_);
    // Counts every collected entry, null ones included.
    return nodes.size();
}

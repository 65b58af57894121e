#pragma once
// Drives the update cycle of a list of layers for one view onto a canvas.
#include <vector>

#include "vx/canvas.h"
#include "vx/export.h"
#include "vx/layer.h"
#include "vx/updateinfo.h"

class VX_EXPORT VxMapView {
public:
    // Metres per screen pixel used for the scale denominator.
    static constexpr double kScreenPixelSize = 0.00028;

    // width and height are the canvas's physical pixels; pixelRatio is how many of them make
    // one logical pixel (a 1024 x 768 view at ratio 2 is a 2048 x 1536 canvas).
    VxMapView(const VxRef<VxCrs>& crs, const VxRect& area, int width, int height, double pixelRatio = 1);

    const VxLayer::UpdateInfo& updateInfo() const { return info_; }
    VxLayer::UpdateInfo& updateInfo() { return info_; }
    // The map scale: that of a logical pixel, whatever the ratio.
    double scale() const { return info_.view.scale; }
    double pixelRatio() const { return info_.view.pixelRatio; }
    // Sets the ratio and recomputes the scale; the canvas size stays. Anything but a finite
    // ratio above 0 counts as 1.
    void pixelRatio(double ratio);

    // doPrepare, then doUpdate drawing straight onto the canvas (layers below full opacity
    // through a canvas of their own), then doUpdateCompleted.
    void drawImmediate(const std::vector<VxRef<VxLayer>>& layers, VxCanvas& canvas);
    // doPrepare, doCreatePresentation2 for every layer, the nodes drawn in order, then
    // doUpdateCompleted. Returns the number of nodes drawn.
    size_t drawWithNodes(const std::vector<VxRef<VxLayer>>& layers, VxCanvas& canvas);

private:
    // Enabled, visible at the view's scale, and its condition holds.
    bool takesPart(const VxRef<VxLayer>& l) const;
    VxLayer::UpdateInfo info_;
};

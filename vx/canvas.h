#pragma once
// An RGBA8 drawing surface: rasters are resampled onto it through a world-to-pixel transform
// and blended source-over with straight alpha.
#include <string>

#include "vx/export.h"
#include "vx/palette.h"
#include "vx/raster.h"
#include "vx/rect.h"
#include "vx/refcnt.h"
#include "vx/transform2.h"

class VX_EXPORT VxCanvas : public VxRefCnt {
public:
    enum class Filter { Nearest, Bilinear };

    VxCanvas(int width, int height, const VxColor& background = VxColor(0, 0, 0, 0));

    int width() const { return raster_->width(); }
    int height() const { return raster_->height(); }
    const VxRef<VxRaster>& raster() const { return raster_; }

    void clear(const VxColor& c) { raster_->clear(c.r, c.g, c.b, c.a); }
    VxColor pixel(int x, int y) const { return raster_->color(x, y); }
    void setPixel(int x, int y, const VxColor& c) { raster_->setColor(x, y, c); }
    // Blends c over the pixel; coordinates outside the canvas are ignored.
    void blendPixel(int x, int y, const VxColor& c);

    // Draws src, which covers srcBoundsWorld, at the place the transform gives. Each canvas
    // pixel whose centre falls inside the raster takes the sample at that point; palette and
    // data rasters are shown as toRGBA() shows them.
    void drawRaster(const VxRaster& src, const VxRect& srcBoundsWorld, const VxTransform2& transform,
                    Filter filter = Filter::Bilinear);

    // Blends another canvas of the same size over this one, its alpha scaled by opacity
    // (0 to 1): how a layer drawn on its own is laid over the layers below it.
    void compose(const VxCanvas& over, double opacity);

    // Blends the w x h pixels of src (RGBA8) from (x, y) on with their top-left at (toX, toY),
    // one to one: how a sub-view drawn on its own is put into place.
    void blendRegion(const VxRaster& src, int x, int y, int w, int h, int toX, int toY);

    bool writePng(const std::string& path) const;

private:
    // src (RGBA8) placed with its top-left pixel at (offsetX, offsetY), one to one.
    void blendAligned(const VxRaster& src, int offsetX, int offsetY);
    VxRef<VxRaster> raster_;
};

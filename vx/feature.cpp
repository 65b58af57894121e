/*
 * Implements a raster feature's ground operations: shifting its bounds, cutting out the whole
 * pixels inside a rectangle, and reprojecting it. Every new feature made here carries the same id
 * and flag. Clipping copies pixel rows into a raster laid out like the source. Projection either
 * reuses the raster under fresh bounds or lets vxWarpRaster produce one or more pieces. VxId::next
 * hands out ids from one process-wide atomic counter.
 */
#include "vx/feature.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "vx/rasterwarp.h"

VxId VxId::next() {
    static std::atomic<uint64_t> counter{0};
    VxId id;
    // Adding 1 after the increment keeps 0 free as the default id. fetch_add is atomic even with
    // relaxed order, so concurrent callers still get distinct values.
    id.value = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

VxFeature::VxFeature(const VxRef<VxRasterGeometry>& geometry, const VxRef<VxCrs>& crs, VxId id,
                     bool flag)
    : geometry_(geometry), crs_(crs), id_(id), flag_(flag) {}

VxFeature::~VxFeature() = default;

void VxFeature::move(double dx, double dy, double /*dz: rasters lie flat*/) {
    if (!geometry_) return;
    VxRect b = geometry_->bounds();
    b.minx += dx; b.maxx += dx;
    b.miny += dy; b.maxy += dy;
    // b is a local copy, so the setter is needed to store the shifted bounds on the geometry.
    geometry_->bounds(b);
}

VxRef<VxFeature> VxFeature::clipByRect(const VxRect& r) const {
    if (!geometry_ || !geometry_->raster()) return nullptr;
    const VxRaster& raster = *geometry_->raster();
    const VxRect& b = geometry_->bounds();
    if (!b.isValid() || !r.isValid() || !b.intersects(r)) return nullptr;
    // Pixel size in ground units. Columns count from minx and rows from maxy, so row 0 is the top.
    // Example: bounds x 0..100 over 10 columns gives pw 10; r.minx 25 and r.maxx 55 give c0 =
    // floor(2.5) = 2 and c1 = ceil(5.5) = 6.
    const double pw = b.width() / raster.width(), ph = b.height() / raster.height();
    // A hair of tolerance so that edges falling on pixel borders do not pull in a neighbour.
    const double eps = 1e-9;
    auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, double(hi))); };
    const int c0 = clampTo(std::floor((r.minx - b.minx) / pw + eps), raster.width());
    const int c1 = clampTo(std::ceil((r.maxx - b.minx) / pw - eps), raster.width());
    const int r0 = clampTo(std::floor((b.maxy - r.maxy) / ph + eps), raster.height());
    const int r1 = clampTo(std::ceil((b.maxy - r.miny) / ph - eps), raster.height());
    if (c1 <= c0 || r1 <= r0) return nullptr;

    VxRef<VxRasterGeometry> g;
    // When the cut covers the whole raster, the existing raster is reused without copying; only
    // the geometry object is new.
    if (c0 == 0 && r0 == 0 && c1 == raster.width() && r1 == raster.height()) {
        g = vxMake<VxRasterGeometry>(geometry_->raster(), b);
    } else {
        VxRef<VxRaster> part = vxRasterLike(raster, c1 - c0, r1 - r0);
        const size_t bpp = raster.bytesPerPixel();
        for (int y = r0; y < r1; ++y)
            std::memcpy(part->row(y - r0), raster.row(y) + bpp * c0, bpp * (c1 - c0));
        // The new bounds snap to the kept pixel edges, so they can be larger than r. In the
        // example above, x runs 20..60.
        g = vxMake<VxRasterGeometry>(part, VxRect(b.minx + c0 * pw, b.maxy - r1 * ph,
                                                  b.minx + c1 * pw, b.maxy - r0 * ph));
    }
    // The source metadata is carried over unchanged on both paths.
    g->sourceBounds(geometry_->sourceBounds());
    g->sourceEpsg(geometry_->sourceEpsg());
    return vxMake<VxFeature>(g, crs_, id_, flag_);
}

bool VxFeature::projectTo(const VxRef<VxCrs>& target, std::vector<VxRef<VxFeature>>& out,
                          const VxProjectParams* params, bool /*flag: no effect on rasters*/) const {
    if (!target || !crs_ || !geometry_ || !geometry_->raster()) return false;
    const VxRaster& raster = *geometry_->raster();
    const VxRect& bounds = geometry_->bounds();
    if (!bounds.isValid() || raster.width() <= 0 || raster.height() <= 0) return false;
    const VxRect area = params ? params->targetArea : VxRect();
    const bool bilinear = params ? params->bilinear : true;

    // Same system: a new geometry object (moving the result must not move this feature)
    // over the very same raster.
    if (crs_ == target || crs_->compatibleWith(target)) {
        VxRect b = bounds;
        vxPlaceNear(b, area, target->worldWidth());
        auto g = vxMake<VxRasterGeometry>(geometry_->raster(), b);
        out.push_back(vxMake<VxFeature>(g, target, id_, flag_));
        return true;
    }

    std::vector<VxWarpedPiece> pieces;
    // On failure pieces is discarded and out is left as it was.
    if (!vxWarpRaster(raster, bounds, crs_, target, area, bilinear, pieces)) return false;
    for (const VxWarpedPiece& p : pieces)
        out.push_back(vxMake<VxFeature>(vxMake<VxRasterGeometry>(p.raster, p.bounds), target, id_, flag_));
    return true;
}

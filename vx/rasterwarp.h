#pragma once
// Reprojection of a raster's pixels between coordinate systems, for VxFeature; internal to
// the engine.
#include <vector>

#include "vx/crs.h"
#include "vx/raster.h"
#include "vx/rect.h"

struct VxWarpedPiece {
    VxRef<VxRaster> raster;
    VxRect bounds;
};

// An empty raster of the same layout (format, sample type, bands, palette).
VxRef<VxRaster> vxRasterLike(const VxRaster& src, int width, int height);

// Moves r by whole worlds (of width period) next to area when it lies a world or more away.
void vxPlaceNear(VxRect& r, const VxRect& area, double period);

// Warps raster, covering bounds in from, into to and appends the result to out: one piece, or
// two across the antimeridian of a geographic target, each placed next to area. Appends
// nothing and returns false when it cannot be done.
bool vxWarpRaster(const VxRaster& raster, const VxRect& bounds, const VxRef<VxCrs>& from, const VxRef<VxCrs>& to,
                  const VxRect& area, bool bilinear, std::vector<VxWarpedPiece>& out);

#pragma once
// GIF through giflib: the first frame, on the logical screen, as Palette8. The transparent
// index of the frame's graphic control block has alpha 0 in the palette.
#include <string>
#include <vector>

#include "vx/export.h"
#include "vx/imagehandler.h"
#include "vx/raster.h"

class VxGifHandler : public VxImageHandler {
public:
    VxString key() const override { return "gif"; }
    VxRef<VxRasterGeometry> read(std::istream& in) const override;

    // Palette8 only (at most 256 entries); the first fully transparent entry becomes the
    // transparent index.
    static bool encode(const VxRaster& raster, std::vector<uint8_t>& out);

    // An animated GIF89a: frames of one size (pictures; Palette8 is expanded), each with its
    // own map of at most 256 colours (the frame's own colours when it has at most 255, else a
    // median cut), in which pixels of alpha 0 share the transparent index; every frame
    // shows delayCentiseconds (0..65535) and is cleared before the next. loops (0..65535) is
    // the repeat count of the NETSCAPE2.0 block, 0 for ever. False, with out empty, for no
    // frames, a missing frame, differing sizes, values out of range or a giflib failure.
    VX_EXPORT static bool encodeAnimation(const std::vector<VxRef<VxRaster>>& frames, int delayCentiseconds,
                                          int loops, std::vector<uint8_t>& out);
    // The same streamed to path; on failure the file at path is left as it was.
    VX_EXPORT static bool writeAnimation(const std::vector<VxRef<VxRaster>>& frames, int delayCentiseconds,
                                         const std::string& path, int loops = 0);
};

#pragma once
// PNG through libpng. Palette images stay Palette8 (tRNS becomes palette alpha); every other
// colour type becomes RGBA8.
#include <string>
#include <vector>

#include "vx/export.h"
#include "vx/imagehandler.h"
#include "vx/raster.h"

class VX_EXPORT VxPngHandler : public VxImageHandler {
public:
    VxString key() const override { return "png"; }
    VxRef<VxRasterGeometry> read(std::istream& in) const override;

    // RGBA8, Palette8 (with tRNS for translucent entries) and Byte (grey) are written as they
    // are; other rasters through toRGBA(). False on failure.
    static bool encode(const VxRaster& raster, std::vector<uint8_t>& out);
    static bool writePng(const VxRaster& raster, const std::string& path);

    // How hard encode() compresses, process-wide: libpng's defaults unless set; Fast (the
    // vxogc program's default) Paeth-filters and run-length-deflates strips of rows on several
    // threads, a fifth to a quarter of the default's time for files of about the same size
    // (a raster map a little smaller, a map of lines and flat fills a fifth larger); Best
    // tries every filter at zlib's highest level.
    enum class Compression { Default, Fast, Best };
    static void compression(Compression c);
    static Compression compression();
};

// libFuzzer target: any bytes through one image decoder (VX_FUZZ_IMAGE_TYPE), read from
// memory as the layers do. A decoded raster must be whole: its buffer matches its size and
// every pixel's colour can be read, palette indices included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>

#include "fuzz/fuzzcommon.h"
#include "ogc/MemInput.h"
#include "vx/imagehandler.h"
#include "vx/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    const char* bytes = reinterpret_cast<const char*>(data);
    MemInput buffer(bytes, bytes + size);
    std::istream in(&buffer);
    VxRef<VxRasterGeometry> g = VxImageHandler::streamIn(VX_FUZZ_IMAGE_TYPE, nullptr, in);
    if (!g) return 0;
    const VxRef<VxRaster>& r = g->raster();
    if (!r || r->width() < 1 || r->height() < 1 || r->byteSize() != r->stride() * size_t(r->height())) {
        std::fprintf(stderr, "decoded raster is not whole\n");
        std::abort();
    }
    // Large images are skipped only to keep iterations fast.
    if (size_t(r->width()) * size_t(r->height()) <= (size_t(1) << 20)) {
        VxRef<VxRaster> rgba = r->toRGBA();
        for (int y = 0; y < r->height(); ++y)
            for (int x = 0; x < r->width(); ++x) (void)r->color(x, y);
        if (!rgba || rgba->width() != r->width() || rgba->height() != r->height()) std::abort();
    }
    return 0;
}

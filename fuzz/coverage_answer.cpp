// libFuzzer target: any bytes as a GetCoverage answer, through the search for the TIFF
// inside multipart and XML answers and the TIFF decoder. The first byte picks how the
// answer was flagged: text, or an image with a TIFF or another content type.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/ogcwcsdataset.h"
#include "vx/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    if (size < 1) return 0;
    static const char* const types[] = {"image/tiff; subtype=geotiff", "image/png", "multipart/mixed; boundary=b",
                                        "IMAGE/GeoTIFF"};
    VxHttpResponse response;
    response.xml = data[0] & 1;
    response.contentType = types[(data[0] >> 1) & 3];
    response.data = vxFuzzText(data + 1, size - 1);
    std::string detail;
    VxRef<VxRasterGeometry> g = vxWcsCoverageImage(response, detail);
    if (g && g->raster()) (void)g->raster()->toRGBA();
    return 0;
}

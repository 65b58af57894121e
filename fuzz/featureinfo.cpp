// libFuzzer target: any bytes as a GetFeatureInfo answer. The first byte picks the content
// type it came with, so the sniffing and every reader (GML, msGMLOutput, QGIS, ArcGIS,
// GeoJSON) run. A service exception report may throw a VxException; anything else escaping,
// or a sanitizer report, is a fault.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/featureinfo/featureinfo.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    if (size < 1) return 0;
    static const char* const types[] = {"application/vnd.ogc.gml", "text/xml; charset=UTF-8", "application/json",
                                        "text/plain", "application/octet-stream", ""};
    const std::string body = vxFuzzText(data + 1, size - 1);
    try {
        const VxFeatureInfo fi = vxParseFeatureInfo(types[data[0] % 6], body);
        // Nothing is lost: an answer not read is kept whole.
        if (!fi.parsed && fi.text.str() != body) __builtin_trap();
    } catch (const VxException&) {
    }
    return 0;
}

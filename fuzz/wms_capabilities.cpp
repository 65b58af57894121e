// libFuzzer target: any bytes as a WMS GetCapabilities answer. The parser may refuse with a
// VxException; anything else escaping, or a sanitizer report, is a fault.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/wmsservice.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    try {
        VxRef<VxOgcWmsCapabilities> caps = VxOgcWmsService::parseCapabilities(vxFuzzText(data, size), "http://h/");
        // The copy walks the whole layer tree the parser built.
        if (caps) VxRef<VxOgcWmsCapabilities> copy(caps->clone());
    } catch (const VxException&) {
    }
    return 0;
}

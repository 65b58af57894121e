// libFuzzer target: any bytes as a WCS DescribeCoverage answer, added to an empty record.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/wcsservice.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities);
    try {
        VxWcsService::parseCoverageDescriptions(*caps, vxFuzzText(data, size), "http://h/dc");
    } catch (const VxException&) {
    }
    return 0;
}

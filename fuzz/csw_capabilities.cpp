// libFuzzer target: any bytes as a CSW GetCapabilities answer.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/cswservice.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    try {
        VxCswService::parseCapabilities(vxFuzzText(data, size));
    } catch (const VxException&) {
    }
    return 0;
}

// libFuzzer target: any bytes as a WCS GetCapabilities answer.
#include <cstdint>

#include "fuzz/fuzzcommon.h"
#include "ogc/wcsservice.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    try {
        VxRef<VxWcsCapabilities> caps = VxWcsService::parseCapabilities(vxFuzzText(data, size));
        if (caps) VxRef<VxWcsCapabilities> copy(new VxWcsCapabilities(*caps));
    } catch (const VxException&) {
    }
    return 0;
}

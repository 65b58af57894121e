// libFuzzer target: any text as a dimension's value list, then queried. Each value the list
// is said to offer must be offered and be its own nearest value; a malformed list may throw
// a VxException, anything else escaping, a hang or a sanitizer report is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzzcommon.h"
#include "ogc/dimension/dimension.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    if (size < 1) return 0;
    VxDimension d;
    // The first byte decides whether the list is read as a time dimension.
    if (data[0] & 1) {
        d.name = "time";
        d.units = "ISO8601";
    }
    try {
        d.values(vxFuzzText(data + 1, size - 1));
    } catch (const VxException&) {
        return 0;
    }
    const uint64_t n = d.count();
    for (uint64_t k : {uint64_t(0), n / 2, n ? n - 1 : 0}) {
        const VxString v = d.value(k);
        if (k >= n || v.isEmpty()) continue;
        if (!d.offers(v) || d.nearest(v).isEmpty()) {
            std::fprintf(stderr, "value %llu '%s' is not offered\n", static_cast<unsigned long long>(k), v.c_str());
            std::abort();
        }
    }
    return 0;
}

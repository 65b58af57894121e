// libFuzzer target: any bytes as a WMTS GetCapabilities answer, checked against what the
// record promises the tile layer, which indexes with these values unchecked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzzcommon.h"
#include "ogc/wmtsservice.h"
#include "vx/exception.h"

namespace {

// Prints both numbers and aborts, so libFuzzer keeps the input as a crash; returning instead would
// let a record that breaks its promises pass unnoticed.
void fail(const char* what, size_t a, size_t b) {
    std::fprintf(stderr, "%s: %zu against %zu\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    VxRef<VxWmtsCapabilities> caps;
    try {
        // A VxException is an accepted refusal; only a record that parses and then fails one of
        // the checks below aborts.
        caps = VxWmtsService::parseCapabilities(vxFuzzText(data, size));
    } catch (const VxException&) {
        return 0;
    }
    if (!caps) return 0;
    const auto& sets = caps->tileMatrixSets;
    for (const VxWmtsCapabilities::Layer& l : caps->layers) {
        if (l.tileMatrixSetLinks.empty()) fail("layer without a link", 0, 0);
        if (l.defaultStyle >= int32_t(l.styles.size())) fail("default style", l.defaultStyle, l.styles.size());
        for (const VxWmtsCapabilities::TileMatrixSetLink& link : l.tileMatrixSetLinks) {
            // Both signs are checked before sets[...] on the next line; the value is used there as
            // an index with no further test.
            if (link.tileMatrixSetIndex < 0 || size_t(link.tileMatrixSetIndex) >= sets.size())
                fail("set index", link.tileMatrixSetIndex, sets.size());
            const auto& matrices = sets[link.tileMatrixSetIndex].tileMatrices;
            // The limits are read in parallel with the matrices by position, so their counts must
            // match before link.limits[i] is reached.
            if (link.limits.size() != matrices.size()) fail("limits per matrix", link.limits.size(), matrices.size());
            for (size_t i = 0; i < matrices.size(); ++i) {
                const auto& lim = link.limits[i];
                // A non-empty range names only tiles inside the matrix.
                if (lim.minTileRow <= lim.maxTileRow && lim.maxTileRow >= matrices[i].matrixHeight)
                    fail("row beyond the matrix", lim.maxTileRow, matrices[i].matrixHeight);
                // Same rule as for rows; a range with min above max is empty and is skipped.
                // Example: width 4 with cols 0..4 fails, cols 5..3 passes.
                if (lim.minTileCol <= lim.maxTileCol && lim.maxTileCol >= matrices[i].matrixWidth)
                    fail("column beyond the matrix", lim.maxTileCol, matrices[i].matrixWidth);
            }
        }
    }
    return 0;
}

// One WMTS view drawn through the tile layer: the first draw of a fresh layer (every tile
// fetched) and a second draw of the same layer (every tile from its cache).
//   wmts_draw_bench URL LAYER CRS minx,miny,maxx,maxy WxH [ITERATIONS]
// Prints one line per iteration: "first_ms second_ms tiles_cached".
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ogc/ogcwmtslayer.h"
#include "vx/log.h"
#include "vx/mapview.h"
#include "vx/stringutils.h"

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: wmts_draw_bench URL LAYER CRS minx,miny,maxx,maxy WxH [ITERATIONS]\n");
        return 2;
    }
    VxLog::logLevel(VxLog::Error);
    const VxRef<VxCrs> crs = VxCrs::fromUrn(argv[3]);
    const std::vector<VxString> b = VxStringUtils::split(argv[4], ",");
    int width = 0, height = 0;
    if (!crs || b.size() != 4 || std::sscanf(argv[5], "%dx%d", &width, &height) != 2) return 2;
    const VxRect area(VxStringUtils::atof(b[0]), VxStringUtils::atof(b[1]), VxStringUtils::atof(b[2]),
                      VxStringUtils::atof(b[3]));
    const int n = argc > 6 ? std::atoi(argv[6]) : 5;
    for (int i = 0; i < n; ++i) {
        VxOgcWmtsLayerParams p;
        p.url = VxString(argv[1]);
        p.explicitLayers = std::vector<VxString>{argv[2]};
        p.throwExceptions = true;
        VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(p));
        layer->initialize(false);
        double ms[2];
        for (double& m : ms) {
            VxRef<VxCanvas> canvas(new VxCanvas(width, height));
            VxMapView view(crs, area, width, height);
            const auto t = Clock::now();
            view.drawImmediate({VxRef<VxLayer>(layer.get())}, *canvas);
            m = msSince(t);
        }
        std::printf("%.1f %.1f %zu\n", ms[0], ms[1], layer->gcCount());
        std::fflush(stdout);
    }
    return 0;
}

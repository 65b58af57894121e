// One WMTS view drawn twice by one fresh tile layer: the first draw fetches every tile, the
// second should take them all from the layer's cache.
//   wmts_draw_bench URL LAYER CRS minx,miny,maxx,maxy WxH [--step]
// WMTS_HTTP_VERSION=1.1|2 fixes the HTTP version (default: HTTP/2 where TLS negotiates it);
// WMTS_CA_BUNDLE=FILE verifies the server with that CA instead of the system's.
// Prints "first_ms second_ms tiles_cached". With --step it prints "ready" once the layer has
// negotiated and each draw's time on a line of its own, and waits for a line on stdin before
// each draw, so that the caller can read a proxy's request count per draw.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "ogc/http/network.h"
#include "ogc/ogcwmtslayer.h"
#include "vx/log.h"
#include "vx/mapview.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: wmts_draw_bench URL LAYER CRS minx,miny,maxx,maxy WxH [--step]\n");
        return 2;
    }
    VxLog::logLevel(VxLog::Error);
    const VxRef<VxCrs> crs = VxCrs::fromUrn(argv[3]);
    const std::vector<VxString> b = VxStringUtils::split(argv[4], ",");
    int width = 0, height = 0;
    if (!crs || b.size() != 4 || std::sscanf(argv[5], "%dx%d", &width, &height) != 2) return 2;
    const VxRect area(VxStringUtils::atof(b[0]), VxStringUtils::atof(b[1]), VxStringUtils::atof(b[2]),
                      VxStringUtils::atof(b[3]));
    const bool step = argc > 6 && std::strcmp(argv[6], "--step") == 0;

    VxHttpNetwork net = vxHttpNetwork();
    if (const char* v = std::getenv("WMTS_HTTP_VERSION")) {
        // A typo must not silently measure the default.
        if (std::strcmp(v, "1.1") == 0) net.version = VxHttpVersion::Http1_1;
        else if (std::strcmp(v, "2") == 0) net.version = VxHttpVersion::Negotiated;
        else {
            std::fprintf(stderr, "wmts_draw_bench: WMTS_HTTP_VERSION must be 1.1 or 2, not '%s'\n", v);
            return 2;
        }
    }
    if (const char* ca = std::getenv("WMTS_CA_BUNDLE")) net.tls.caBundle = ca;
    vxHttpSetNetwork(net);

    VxOgcWmtsLayerParams p;
    p.url = VxString(argv[1]);
    p.explicitLayers = std::vector<VxString>{argv[2]};
    // Reporting, not throwing: a throwing layer fetches one tile at a time. A failed tile
    // still fails the run (below).
    p.throwExceptions = false;
    if (const char* c = std::getenv("WMTS_CONNECTIONS")) VxOgcWmtsLayer::maxConcurrentRequests(std::atoi(c));
    // Only the tiles the view shows, as vxogc asks for them; WMTS_ALL_EDGE_TILES=1 measures
    // the library's default range, one tile past each edge inside a tile.
    VxOgcWmtsLayer::onlyTouchedTiles(std::getenv("WMTS_ALL_EDGE_TILES") == nullptr);
    std::atomic<int> failures{0};
    VxRuntime::errorEvent().setHandler(0, [&](VxEngineObject*, const VxErrorEventArgs&) { ++failures; });
    VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(p));
    try {
        layer->initialize(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wmts_draw_bench: %s\n", e.what());
        return 1;
    }
    if (!layer->initialized() || layer->initializationFailed()) {
        std::fprintf(stderr, "wmts_draw_bench: %s did not negotiate\n", argv[1]);
        return 1;
    }
    std::string line;
    if (step) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    // Fresh, again (all cached), then panned east by half a view (half cached).
    double ms[3];
    for (int d = 0; d < 3; ++d) {
        double& m = ms[d];
        if (step && !std::getline(std::cin, line)) return 1;
        VxRef<VxCanvas> canvas(new VxCanvas(width, height));
        const double shift = d == 2 ? area.width() / 2 : 0;
        VxMapView view(crs, VxRect(area.minx + shift, area.miny, area.maxx + shift, area.maxy), width, height);
        const auto t = Clock::now();
        view.drawImmediate({VxRef<VxLayer>(layer.get())}, *canvas);
        m = msSince(t);
        if (step) {
            std::printf("%.1f\n", m);
            std::fflush(stdout);
        }
    }
    if (!step) std::printf("%.1f %.1f %.1f %zu\n", ms[0], ms[1], ms[2], layer->gcCount());
    if (failures.load() > 0) {
        std::fprintf(stderr, "wmts_draw_bench: %d tile(s) failed\n", failures.load());
        return 1;
    }
    return 0;
}

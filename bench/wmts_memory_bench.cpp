// Peak resident memory while a WMTS layer pans across many distinct tiles: the tile cache
// must keep memory at its budget plus a constant however far the view travels.
//
//   wmts_memory_bench [--tiles N] [--budget-mib M]      (2000 tiles; the default budget)
// Prints "tiles T requests R peak_rss_mib P cache_mib C budget_mib B start_rss_mib S" (S: before the first view).
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ogc/ogcwmtslayer.h"
#include "vx/cachenode.h"
#include "vx/codecs/pnghandler.h"
#include "vx/log.h"
#include "vx/mapview.h"

namespace {

// One Web Mercator matrix of 256 x 256 tiles (level 8), every tile the same small PNG.
std::string capabilities(const std::string& base) {
    const double span = 2 * 20037508.3427892 / 256;
    return "<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" xmlns:ows=\"http://www.opengis.net/ows/1.1\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.0.0\"><ows:OperationsMetadata>"
           "<ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"" + base +
           "/wmts?\"/></ows:HTTP></ows:DCP></ows:Operation></ows:OperationsMetadata><Contents><Layer>"
           "<ows:Identifier>t</ows:Identifier><Style isDefault=\"true\"><ows:Identifier>s</ows:Identifier></Style>"
           "<Format>image/png</Format><TileMatrixSetLink><TileMatrixSet>g</TileMatrixSet></TileMatrixSetLink>"
           "</Layer><TileMatrixSet><ows:Identifier>g</ows:Identifier>"
           "<ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS><TileMatrix><ows:Identifier>8"
           "</ows:Identifier><ScaleDenominator>" + std::to_string(span / 256 / 0.00028) +
           "</ScaleDenominator><TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner>"
           "<TileWidth>256</TileWidth><TileHeight>256</TileHeight><MatrixWidth>256</MatrixWidth>"
           "<MatrixHeight>256</MatrixHeight></TileMatrix></TileMatrixSet></Contents></Capabilities>";
}

double peakRssMib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    int tiles = 2000;
    long budgetMib = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tiles") == 0) tiles = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--budget-mib") == 0) budgetMib = std::atol(argv[i + 1]);
        else return 2;
    }
    if (budgetMib >= 0) VxAbstractCacheNode::setBudget(size_t(budgetMib) << 20);
    if (const char* c = std::getenv("WMTS_CONNECTIONS")) VxOgcWmtsLayer::maxConcurrentRequests(std::atoi(c));
    VxLog::logLevel(VxLog::Error);

    VxRaster tile(256, 256, VxRasterFormat::RGBA8);
    tile.clear(40, 120, 200, 255);
    std::vector<uint8_t> png;
    VxPngHandler::encode(tile, png);
    const std::string body(png.begin(), png.end());
    std::atomic<int> requests{0};
    httplib::Server server;
    server.set_tcp_nodelay(true);  // else small answers wait for delayed acknowledgements
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string caps = capabilities(base);
    server.Get("/wmts", [&](const httplib::Request& rq, httplib::Response& rs) {
        if (rq.get_param_value("request") == "GetCapabilities") return rs.set_content(caps, "text/xml");
        ++requests;
        rs.set_content(body, "image/png");
    });
    std::thread serving([&] { server.listen_after_bind(); });

    VxOgcWmtsLayerParams p;
    p.url = VxString(base + "/wmts");
    VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(p));
    layer->initialize(false);
    // What the process holds before the first tile: libraries, PROJ, the server and its threads.
    const double startMib = peakRssMib();
    // A 1024 x 768 view holds 4 x 3 tiles; it steps a whole view east, then a row of views
    // south, so that every view's tiles are new.
    const double span = 2 * 20037508.3427892 / 256;
    const double x0 = -20037508.3427892, y0 = 20037508.3427892;
    int view = 0;
    while (requests.load() < tiles) {
        const int col = (view % 60) * 4, row = (view / 60) * 3;
        const VxRect area(x0 + col * span + 1, y0 - (row + 3) * span + 1, x0 + (col + 4) * span - 1,
                          y0 - row * span - 1);
        VxCanvas canvas(1024, 768);
        const auto t0 = std::chrono::steady_clock::now();
        VxMapView(VxCrs::fromUrn("EPSG:3857"), area, 1024, 768).drawImmediate({VxRef<VxLayer>(layer.get())}, canvas);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (std::getenv("VIEW_TIMES")) std::fprintf(stderr, "view %d: %.1f ms\n", view, ms);
        ++view;
    }
    server.stop();
    serving.join();
    std::printf("tiles %d requests %d peak_rss_mib %.1f cache_mib %.1f budget_mib %.0f start_rss_mib %.1f\n", tiles,
                requests.load(), peakRssMib(), VxAbstractCacheNode::bytesInUse() / 1048576.0,
                VxAbstractCacheNode::budget() / 1048576.0, startMib);
    return 0;
}

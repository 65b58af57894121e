// The WMTS tile layer against a loopback service: tile choice, exact GetTile requests, tile
// placement, the cache and its failed-tile markers, reprojection through the mosaic.
#include "ogc/errors.h"
#include "ogc/ogcwmtslayer.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"

namespace {

const double kWorld = 20037508.3427892;

// Sets: Web Mercator "g" (1, 2, 4 tiles across), geographic "geo" (2, 4, 8 across), "laea" (8 x 8
// tiles of 640 km from (2000 km, 6120 km)). Layer base (g) has styles light, dark and bin (tiles
// sent as application/octet-stream); at level 2, tile (1, 3) is missing and (0, 0) answers a
// service exception. Layer top (g, geo) is opaque in each tile's right half, mark (g, laea) in its
// top half. Every other capabilities document lists the sets the other way round.
struct TileService {
    LoopbackServer srv;
    std::atomic<int> tileRequests{0}, version{0};
    InFlight inFlight;
    int delayMs = 0;
    std::vector<std::string> targets;
    std::mutex m;

    std::string capabilities(bool kvp, bool flipped = false) const {
        const std::string sets = wmtsWorldSet(3), geoSet = wmtsWorldSet(3, true) + wmtsMatrixSet("laea",
            "urn:ogc:def:crs:EPSG::3035", wmtsMatrix("0", "8928571.43", "6120000 2000000", "8", "8", "256"));
        auto layer = [](const char* id, const std::string& inner) {
            return std::string("<Layer><ows:Title>") + id + "</ows:Title><ows:Identifier>" + id +
                   "</ows:Identifier>" + inner + "</Layer>";
        };
        return wmtsDoc((kvp ? wmtsGetTileGets({{srv.url("/wmts?"), ""}}) : "") + "<Contents>" +
                       layer("base", "<Style><ows:Identifier>dark</ows:Identifier></Style>"
                                     "<Style isDefault=\"true\"><ows:Identifier>light</ows:Identifier></Style>"
                                     "<Style><ows:Identifier>bin</ows:Identifier></Style>"
                                     "<Format>image/jpeg</Format><Format>image/png</Format>" + wmtsLink("g") +
                                     "<ResourceURL format=\"image/png\" resourceType=\"tile\" template=\"" +
                                     srv.url("/rest/base/") +
                                     "{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.png\"/>"
                                     "<InfoFormat>text/plain</InfoFormat><InfoFormat>application/json</InfoFormat>"
                                     "<ResourceURL format=\"application/json\" resourceType=\"FeatureInfo\" "
                                     "template=\"" + srv.url("/rest/info/") +
                                     "{tilecol}/{J}/{TileMatrix}/{I}/{TileRow}/{Style}.json\"/>") +
                       layer("top", "<Format>image/png</Format>" + wmtsLink("g") + wmtsLink("geo")) +
                       layer("mark", "<Format>image/png</Format>" + wmtsLink("g") + wmtsLink("laea")) +
                       (flipped ? geoSet + sets : sets + geoSet) + "</Contents>");
    }

    TileService() {
        srv.on("/wmts", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("request") == "GetCapabilities")
                return res.set_content(capabilities(true, version++ % 2 == 1), "text/xml");
            if (req.get_param_value("request") == "GetFeatureInfo") {
                std::string where;
                for (const char* k : {"tileMatrix", "tileRow", "tileCol", "I", "J", "infoFormat", "style"})
                    where += std::string(where.empty() ? "" : ",") + "\"" + k + "\":\"" + req.get_param_value(k) + "\"";
                return res.set_content("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                                       "\"id\":\"here\",\"properties\":{" + where + "},\"geometry\":null}]}",
                                       "application/json");
            }
            tile(req, req.get_param_value("layer"), req.get_param_value("style"),
                 req.get_param_value("tileMatrixSet"), std::stoi(req.get_param_value("tileMatrix")),
                 std::stoi(req.get_param_value("tileRow")), std::stoi(req.get_param_value("tileCol")), res);
        });
        srv.serve("/rest/caps.xml", capabilities(false), "application/xml");
        srv.on("/rest/base/light/g/2/2/1.png", [this](const httplib::Request& req, httplib::Response& res) {
            tile(req, "base", "light", "g", 2, 2, 1, res);
        });
    }

    // base: red = 60 x row, green = 60 x column, blue 200 (light) or 50 (dark).
    void tile(const httplib::Request& req, const std::string& layer, const std::string& style, const std::string& set,
              int z, int row, int col, httplib::Response& res) {
        ++tileRequests;
        {
            std::lock_guard<std::mutex> g(m);
            targets.push_back(req.target);
        }
        inFlight.hold(delayMs);
        if (layer == "base" && z == 2 && row == 1 && col == 3) return void(res.status = 404);
        if (layer == "base" && z == 2 && row == 0 && col == 0)
            return res.set_content(style == "bin" ? "no image" : "<ExceptionReport/>",
                                   style == "bin" ? "application/octet-stream" : "text/xml");
        VxRaster r(256, 256, VxRasterFormat::RGBA8);
        r.clear(static_cast<uint8_t>(60 * row), static_cast<uint8_t>(60 * col), style == "dark" ? 50 : 200, 255);
        if (layer != "base") {
            r.clear(0, 0, 0, 0);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x)
                    if (layer == "top" ? x >= 128 : y < 128)
                        r.setColor(x, y, layer == "mark" ? VxColor(10, 10, 10, 255)
                                                         : set == "g" ? VxColor(255, 255, 0, 255)
                                                                      : VxColor(0, 255, 255, 255));
        }
        res.set_content(pngOf(r), style == "bin" ? "application/octet-stream" : "image/png");
    }

    VxRef<VxOgcWmtsLayer> layer(bool throws, const std::string& path = "/wmts",
                                std::vector<VxString> layers = {"base"}) {
        VxOgcWmtsLayerParams p;
        p.name = "tiles";
        p.url = VxString(srv.url(path));
        p.throwExceptions = throws;
        p.explicitLayers = layers;
        return VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(p));
    }
};

// Sets how many tiles an update fetches at once while alive.
struct Connections {
    explicit Connections(int n) { VxOgcWmtsLayer::maxConcurrentRequests(n); }
    ~Connections() { VxOgcWmtsLayer::maxConcurrentRequests(6); }
};

const VxRect kMercator(-kWorld, -kWorld, kWorld, kWorld);

VxCanvas draw(VxOgcWmtsLayer& layer, const char* crs = "EPSG:3857", const VxRect& area = kMercator, int w = 1024,
              int h = 1024) {
    return drawView(VxRef<VxOgcWmtsLayer>(&layer), crs, area, w, h);
}

TEST(WmtsLayer, TileLevelByScale) {
    VxWmtsCapabilities::TileMatrixSet set;
    EXPECT_EQ(VxOgcWmtsLayer::getTileLevel(set, 5000, 0, 0), 0u);
    for (double s : {8000.0, 4000.0, 2000.0}) set.tileMatrices.push_back({"", s});
    const struct { double scale; unsigned level; } rows[] = {{5000, 1}, {100000, 0}, {10, 2}, {2000 * 1.4142, 1}};
    for (const auto& r : rows) EXPECT_EQ(VxOgcWmtsLayer::getTileLevel(set, r.scale, 0, 0), r.level) << r.scale;
}

// One tile at a time, the walk is row-major with exact GetTile requests; tiles are placed, the
// missing tile and the service exception reported (thrown, the first failure leaves the update),
// and the next draw asks only for the exception again: tiles and the failed tile's marker are
// cached until flushed. Fetching ahead over several connections changes nothing a caller sees:
// the same requests, cache entries, events, exception and log lines, in the same order.
TEST(WmtsLayer, WalkIsRowMajorCachesFailuresAndFetchingAheadReportsTheSame) {
    TileService service;
    service.delayMs = 20;
    using Outcome = std::tuple<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>, size_t,
                               std::string>;  // sorted requests, events, log lines, cache entries, exception
    auto run = [&](int connections, bool throws) {
        Connections c(connections);
        VxRef<VxOgcWmtsLayer> layer = service.layer(throws);
        layer->initialize(false);
        {
            std::lock_guard<std::mutex> g(service.m);
            service.targets.clear();
        }
        service.inFlight.peak = 0;
        ErrorEvents events;
        LogCapture cap;
        const std::string error = thrown([&] {
            const VxCanvas canvas = draw(*layer);
            if (connections > 1) return;
            EXPECT_EQ(canvas.pixel(256 + 128, 512 + 128), VxColor(120, 60, 200, 255));  // tile row 2, column 1
            EXPECT_EQ(canvas.pixel(3 * 256 + 128, 256 + 128).a, 0);  // the missing tile
            EXPECT_EQ(canvas.pixel(128, 128).a, 0);                  // the service exception
        });
        Outcome o{service.targets, events.messages, cap.texts(), layer->gcCount(), error};
        if (connections == 1 && !throws) {
            EXPECT_EQ(service.targets.at(0),
                      "/wmts?&service=WMTS&request=GetTile&version=1.0.0&layer=base&style=light&format=image/png"
                      "&tileMatrixSet=g&tileMatrix=2&tileRow=0&tileCol=0");
            EXPECT_NE(service.targets.at(1).find("&tileRow=0&tileCol=1"), std::string::npos);
            EXPECT_NE(service.targets.at(4).find("&tileRow=1&tileCol=0"), std::string::npos);
            EXPECT_EQ(events.messages, std::vector<std::string>({"Service exception:<ExceptionReport/>",
                                                                 "Failed to get tile from WMTS service."}));
            service.targets.clear();
            draw(*layer);
            EXPECT_EQ(service.targets, std::vector<std::string>{service.targets.at(0)});
            EXPECT_NE(service.targets.at(0).find("&tileRow=0&tileCol=0"), std::string::npos);
            layer->flushCache(true);
            service.targets.clear();
            draw(*layer);
            EXPECT_EQ(service.targets.size(), 16u);
        }
        std::sort(std::get<0>(o).begin(), std::get<0>(o).end());
        return o;
    };
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing" : "reporting");
        const Outcome walk = run(1, throws);
        const Outcome ahead = run(6, throws);
        // Only the reporting walk may fetch ahead; a throwing one would ask for more.
        EXPECT_EQ(service.inFlight.peak.load() > 1, !throws);
        EXPECT_EQ(ahead, walk);
        EXPECT_EQ(std::get<0>(walk).size(), throws ? 1u : 16u);
        EXPECT_EQ(std::get<4>(walk), throws ? "OgcWmtsError: tiles: Service exception:<ExceptionReport/>" : "returned");
    }
}

// An update cancelled while its tiles are on the way ends then, quietly: nothing cached, no
// failed-tile marker, no event, no log line above debug; the next update fetches every tile.
// Reporting and throwing layers (one tile at a time) alike.
TEST(WmtsLayer, CancelledUpdatesEndQuietlyAndTheNextFetchesEverything) {
    TileService service;
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing" : "reporting");
        VxRef<VxOgcWmtsLayer> layer = service.layer(throws);
        layer->initialize(false);
        service.delayMs = 2000;
        service.tileRequests = 0;
        ErrorEvents events;
        LogCapture log(VxLog::Info);
        std::thread canceller([&] {
            while (service.inFlight.now.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            layer->cancelUpdate();
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(thrown([&] { draw(*layer); }), "returned");
        canceller.join();
        // Not a speed figure: a draw that waited for its tiles would take 2 s or more.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_TRUE(events.messages.empty());
        EXPECT_EQ(log.texts(), std::vector<std::string>());
        EXPECT_EQ(layer->gcCount(), 0u);
        service.delayMs = 0;
        while (service.inFlight.now.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int asked = service.tileRequests.load();
        thrown([&] { draw(*layer); });
        EXPECT_EQ(service.tileRequests.load() - asked, throws ? 1 : 16);
    }
}

TEST(WmtsLayer, TilesFromSeveralThreadsAtOnce) {
    TileService service;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false);
    layer->initialize(false);
    ASSERT_TRUE(layer->capabilities());
    VxRef<VxOgcWmtsServerLayer> base(dynamic_cast<VxOgcWmtsServerLayer*>(layer->layers()->get(0).get()));
    VxOgcWmtsLayer::TileSource source;
    ASSERT_TRUE(layer->tileSource(base, 0, 2, source));
    std::atomic<int> got{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned row = (i + 4 * t) % 16 / 4, col = (i + 4 * t) % 4;
                (layer->getTile(source, row, col) ? got : missing)++;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::make_pair(got.load(), missing.load()), std::make_pair(4 * 14, 4 * 2));
    // Everything but the service exception is now cached, as a tile or as a failure.
    service.tileRequests = 0;
    for (unsigned i = 0; i < 16; ++i) layer->getTile(source, i / 4, i % 4);
    EXPECT_EQ(service.tileRequests.load(), 1);
    // Rows and columns beyond 24 bits keep keys of their own.
    EXPECT_FALSE(VxOgcWmtsLayer::tileKey(source, 1u << 24, 0) == VxOgcWmtsLayer::tileKey(source, 0, 0));
    EXPECT_FALSE(VxOgcWmtsLayer::tileKey(source, 0, 1u << 31) == VxOgcWmtsLayer::tileKey(source, 0, 0));
}

// Update threads draw while others reset the layer, negotiate again against a document that
// lists the sets the other way round, and flush: each draw works from the record it started
// with, and once the others stop, a draw shows the service's tiles.
TEST(WmtsLayer, ResetRenegotiateAndFlushWhileThreadsDraw) {
    TileService service;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false, "/wmts", {"base", "top"});
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (const char* crs : {"EPSG:3857", "EPSG:4326"})
        threads.emplace_back([&, crs] {
            const bool mercator = std::string(crs) == "EPSG:3857";
            for (int i = 0; i < 40 && !stop; ++i) {
                layer->initialize(true);
                draw(*layer, crs, mercator ? kMercator : VxRect(-180, -90, 180, 90), 256, mercator ? 256 : 128);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            layer->reset();
            layer->initialize(true);
            layer->flushCache(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
    });
    for (auto& t : threads) t.join();
    EXPECT_GE(service.version.load(), 2);
    const VxCanvas canvas = draw(*layer, "EPSG:3857", kMercator, 256, 256);
    EXPECT_EQ(canvas.pixel(64, 128), VxColor(0, 0, 200, 255));
    EXPECT_EQ(canvas.pixel(192, 128), VxColor(255, 255, 0, 255));
}

// Several layers, styles and sets of one tile layer each keep tiles of their own: the
// composite equals the single layers drawn over each other, a new style is asked for at
// once, and a layer's second set does not show the first set's tiles.
TEST(WmtsLayer, LayersStylesAndSetsKeepTheirOwnTiles) {
    TileService service;
    VxRef<VxOgcWmtsLayer> all = service.layer(false, "/wmts", {"base", "top", "mark"});
    const VxCanvas composite = draw(*all, "EPSG:3857", kMercator, 512, 512);
    EXPECT_EQ(service.tileRequests.load(), 3 * 4);
    VxCanvas expected(512, 512);
    for (const char* name : {"base", "top", "mark"}) {
        const VxCanvas single = draw(*service.layer(false, "/wmts", {name}), "EPSG:3857", kMercator, 512, 512);
        for (int i = 0; i < 512 * 512; ++i)
            if (single.pixel(i % 512, i / 512).a == 255) expected.setPixel(i % 512, i / 512, single.pixel(i % 512, i / 512));
    }
    int differ = 0;
    for (int i = 0; i < 512 * 512; ++i) differ += !(composite.pixel(i % 512, i / 512) == expected.pixel(i % 512, i / 512));
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(composite.pixel(64, 384), VxColor(60, 0, 200, 255));
    EXPECT_EQ(composite.pixel(448, 64), VxColor(10, 10, 10, 255));
    VxRef<VxOgcWmtsServerLayer> base(dynamic_cast<VxOgcWmtsServerLayer*>(all->layers()->get(0).get()));
    base->style("dark");
    service.tileRequests = 0;
    EXPECT_EQ(draw(*all, "EPSG:3857", kMercator, 512, 512).pixel(64, 384), VxColor(60, 0, 50, 255));
    EXPECT_EQ(service.tileRequests.load(), 4);
    // top at level 0 of g, then of geo: the same matrix index, row and column.
    VxRef<VxOgcWmtsLayer> top = service.layer(false, "/wmts", {"top"});
    draw(*top, "EPSG:3857", kMercator, 256, 256);
    service.tileRequests = 0;
    EXPECT_EQ(draw(*top, "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256).pixel(192, 128), VxColor(0, 255, 255, 255));
    EXPECT_EQ(service.tileRequests.load(), 2);
}

// Which tiles a view asks for: none beside the grid or for a view that cannot be projected, a
// coarser matrix or nothing past the bound, only the touched tiles when asked; tiles sent as
// generic binary decoded by their signature, another CRS drawn through the mosaic, a RESTful
// template filled in.
TEST(WmtsLayer, RequestsStayWithinTheViewAndTheBound) {
    struct Case {
        const char* name; std::vector<VxString> layers; const char *style, *crs; VxRect area; int w, h;
        size_t bound; bool touched; int requests; std::vector<std::string> events;
        std::vector<std::tuple<int, int, VxColor>> pixels;
        std::vector<std::string> targets;  // when given, exactly these
        std::string path = "/wmts";
    };
    const double q = kWorld / 2;
    const std::string tooMany =
        "The view needs 2 tiles of layer top even at its coarsest matrix, more than the limit of 1 tiles a view";
    const std::string failed = "Failed to get tile from WMTS service.";
    const Case cases[] = {
        {"west of the grid", {"mark"}, "", "EPSG:3035", VxRect(0, 3e6, 1e6, 4e6), 256, 256, 4096, false, 0, {}, {}, {}},
        {"north of the grid", {"mark"}, "", "EPSG:3035", VxRect(3e6, 7e6, 4e6, 8e6), 256, 256, 4096, false, 0, {}, {}, {}},
        {"cannot be projected", {"base"}, "", "EPSG:4326", VxRect(-10, 91, 10, 95), 256, 256, 4096, false, 0,
         {"The view cannot be projected into the CRS of tile matrix set g of layer base"}, {}, {}},
        {"bound: a coarser matrix", {"base"}, "", "EPSG:3857", kMercator, 1024, 1024, 3, false, 1, {}, {}, {}},
        {"bound: nothing at all", {"top"}, "", "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256, 1, false, 0, {tooMany},
         {}, {}},
        {"edges inclusive", {"base"}, "", "EPSG:3857", VxRect(-q + 1e3, -q + 1e3, -1e3, -1e3), 256, 256, 4096, false, 4,
         {}, {}, {}},
        {"touched only", {"base"}, "", "EPSG:3857", VxRect(-q + 1e3, -q + 1e3, -1e3, -1e3), 256, 256, 4096, true, 1,
         {}, {}, {}},
        {"generic binary", {"base"}, "bin", "EPSG:3857", VxRect(-kWorld, q, 0, kWorld), 512, 256, 4096, true, 2,
         {failed}, {{384, 128, VxColor(0, 60, 200, 255)}}, {}},  // tile (0, 1)
        {"level 1 reprojected", {"base"}, "", "EPSG:4326", VxRect(-180, -85, 180, 85), 512, 256, 4096, false, 4, {},
         {{128, 67, VxColor(0, 0, 200, 255)}, {384, 67, VxColor(0, 60, 200, 255)}, {384, 188, VxColor(60, 60, 200, 255)}},
         {}},
        // Only tile (2, 1) has a template path that answers.
        {"restful", {"base"}, "", "EPSG:3857", VxRect(-q + 1, -q + 1, -1, -1), 256, 256, 4096, false, 1,
         {failed, failed, failed}, {}, {"/rest/base/light/g/2/2/1.png"}, "/rest/caps.xml"},
    };
    TileService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxOgcWmtsLayer::maximumTiles(c.bound);
        VxOgcWmtsLayer::onlyTouchedTiles(c.touched);
        VxRef<VxOgcWmtsLayer> layer = service.layer(false, c.path, c.layers);
        layer->initialize(false);
        if (*c.style) dynamic_cast<VxOgcWmtsServerLayer*>(layer->layers()->get(0).get())->style(c.style);
        service.tileRequests = 0;
        service.targets.clear();
        ErrorEvents events;
        const VxCanvas canvas = draw(*layer, c.crs, c.area, c.w, c.h);
        EXPECT_EQ(service.tileRequests.load(), c.requests);
        EXPECT_EQ(events.messages, c.events);
        for (const auto& [x, y, color] : c.pixels) EXPECT_EQ(canvas.pixel(x, y), color) << x << "," << y;
        if (!c.targets.empty()) { EXPECT_EQ(service.targets, c.targets); }
    }
    VxOgcWmtsLayer::maximumTiles(4096);
    VxOgcWmtsLayer::onlyTouchedTiles(false);
}

// Failed initialization: HttpClientLayer.InitializationFailureLeavesTheLayerEmptyUntilReset.
TEST(WmtsLayer, ServerLayersStylesBoundsAndExplicitLists) {
    TileService service;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false);
    ASSERT_EQ(layer->layers()->size(), 1u);
    VxRef<VxOgcWmtsServerLayer> base(dynamic_cast<VxOgcWmtsServerLayer*>(layer->layers()->get(0).get()));
    LogCapture log;
    base->style("dark");
    base->style("neon");
    EXPECT_EQ(base->style().str(), "");
    EXPECT_EQ(log.count("WMTS server layer base: Style neon not supported using default style", VxLog::Warning), 1u);
    expectRectNear(base->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857")), kMercator, 1e-3, 1e-3);
    EXPECT_EQ(base->getFixScales(nullptr)->size(), 3u);
    VxRef<VxOgcWmtsServerLayer> copy(dynamic_cast<VxOgcWmtsServerLayer*>(base->cloneWithMap(nullptr).get()));
    EXPECT_TRUE(copy->styles()->size() == 3u && copy->styles().get() != base->styles().get());
    VxOgcWmtsLayerParams bad;
    bad.url = VxString(service.srv.url("/wmts"));
    bad.explicitLayers = std::vector<VxString>{"a", "b"};
    bad.explicitStyles = std::vector<VxString>{"s"};
    EXPECT_THROW(VxOgcWmtsLayer{bad}, VxXOgcWmtsError);
}

}  // namespace

// Identify asks about the tile under the point at the matrix drawn, with the pixel inside that
// tile: by KVP in the preferred format, or through the FeatureInfo template whatever the order
// and case of its placeholders; a point outside every tile asks nothing.
TEST(WmtsLayer, IdentifyAsksTheTileAndPixelUnderThePoint) {
    TileService s;
    const double k = kWorld, half = 0.5 / 256;  // half a pixel: off the pixel edges
    s.srv.serve("/rest/info/1/192/1/64/1/light.json",
                "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
                "{\"via\":\"template\"},\"geometry\":null}]}",
                "application/json");
    const VxRect east(0.5 * k, -k, 1.5 * k, k);  // past the antimeridian: level 2, tiles of half a world
    const struct {
        const char* path; VxRect area; double x, y;
        const char* expected;  // the answer's attributes; "" when nothing may be asked
    } rows[] = {
        {"/wmts", kMercator, (0.25 + half) * k, -(0.75 + half) * k,
         "tileMatrix=1 tileRow=1 tileCol=1 I=64 J=192 infoFormat=application/json style=light"},
        {"/wmts", kMercator, -0.9 * k, 0.1 * k,
         "tileMatrix=1 tileRow=0 tileCol=0 I=25 J=230 infoFormat=application/json style=light"},
        {"/wmts", east, (1.25 + half) * k, 0.6 * k,
         "tileMatrix=2 tileRow=0 tileCol=0 I=128 J=204 infoFormat=application/json style=light"},
        {"/rest/caps.xml", kMercator, (0.25 + half) * k, -(0.75 + half) * k, "via=template"},
        {"/wmts", kMercator, 0.25 * k, 1.5 * k, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.x) + "," + std::to_string(r.y));
        VxRef<VxOgcWmtsLayer> layer = s.layer(false, r.path);  // the RESTful service lacks most tiles
        draw(*layer, "EPSG:3857", r.area, 512, 512);
        const size_t before = s.srv.requests().size();
        const std::vector<VxFeatureInfo> answers = layer->identify(r.x, r.y);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].asked, *r.expected != 0) << answers[0].reason;
        EXPECT_EQ(s.srv.requests().size(), before + (*r.expected ? 1 : 0));
        if (!*r.expected) continue;
        ASSERT_TRUE(answers[0].parsed && answers[0].features.size() == 1) << answers[0].text;
        std::string got;
        for (const auto& [name, value] : answers[0].features[0].attributes)
            got += (got.empty() ? "" : " ") + name.str() + "=" + value.str();
        EXPECT_EQ(got, r.expected);
    }
}

// Dimension values: KVP sends only those the host gives (a layer without any asks as before);
// a RESTful template takes every placeholder, a missing value its default. Each value has its
// own tiles in the cache: a second pass over a time series asks for nothing.
TEST(WmtsLayer, DimensionValuesReachTheWireAndKeepTheirOwnTiles) {
    LoopbackServer srv;
    const std::string layer =
        "<Layer><ows:Identifier>t</ows:Identifier><Format>image/png</Format>" + wmtsLink("geo") +
        "<Dimension><ows:Identifier>Time</ows:Identifier><Default>2024-01-03</Default>"
        "<Value>2024-01-01/2024-01-03/P1D</Value></Dimension><Dimension><ows:Identifier>band</ows:Identifier>"
        "<Default>red</Default><Value>red</Value></Dimension><ResourceURL format=\"image/png\" resourceType=\"tile\" "
        "template=\"" + srv.url("/rest/{time}/{Band}/{TileMatrix}/{TileRow}/{TileCol}.png") + "\"/></Layer>";
    const std::string sets = wmtsWorldSet(1, true);
    const std::string blue = solidPng(256, 256, VxColor(0, 0, 255, 255));
    const std::string kvp = wmtsDoc(wmtsGetTileGets({{srv.url("/kvp"), ""}}) + "<Contents>" + layer + sets + "</Contents>");
    srv.on("/kvp", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("request") == "GetCapabilities") return res.set_content(kvp, "text/xml");
        res.set_content(blue, "image/png");
    });
    srv.serve("/rest.xml", wmtsDoc("<Contents>" + layer + sets + "</Contents>"), "text/xml");
    for (const char* p : {"/rest/2024-01-03/red/0/0/0.png", "/rest/2024-01-03/red/0/0/1.png",
                          "/rest/2024-01-01/red/0/0/0.png", "/rest/2024-01-01/red/0/0/1.png"})
        srv.serve(p, blue, "image/png");
    const struct { const char *path, *time, *expected; } rows[] = {  // time "" leaves it to the service; the first tile
        {"/kvp", "", "/kvp?service=WMTS&request=GetTile&version=1.0.0&layer=t&style=&format=image/png&tileMatrixSet=geo"
                     "&tileMatrix=0&tileRow=0&tileCol=0"},
        {"/kvp", "2024-01-02", "/kvp?service=WMTS&request=GetTile&version=1.0.0&layer=t&style=&format=image/png"
                               "&tileMatrixSet=geo&tileMatrix=0&tileRow=0&tileCol=0&Time=2024-01-02"},
        {"/rest.xml", "", "/rest/2024-01-03/red/0/0/0.png"},
        {"/rest.xml", "2024-01-01", "/rest/2024-01-01/red/0/0/0.png"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.time);
        VxOgcWmtsLayerParams p;
        p.url = VxString(srv.url(r.path));
        if (*r.time) p.time = VxString(r.time);
        VxRef<VxOgcWmtsLayer> l(new VxOgcWmtsLayer(p));
        srv.clearRequests();
        draw(*l, "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256);
        std::vector<std::string> tiles;
        for (const auto& q : srv.requests())
            if (q.target.find("GetCapabilities") == std::string::npos && q.path != "/rest.xml") tiles.push_back(q.target);
        ASSERT_EQ(tiles.size(), 2u);
        std::sort(tiles.begin(), tiles.end());  // fetched ahead, in any order
        EXPECT_EQ(tiles[0], r.expected);
        // The other value, then this one again: only the other value's tiles are new.
        l->dimension("time", "2024-01-01");
        draw(*l, "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256);
        l->dimension("TIME", *r.time ? r.time : "");
        srv.clearRequests();
        draw(*l, "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256);
        EXPECT_TRUE(srv.requests().empty());
    }
}

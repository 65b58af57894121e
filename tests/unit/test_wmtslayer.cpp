// The WMTS tile layer against a loopback service: tile choice, exact GetTile requests, tile
// placement, the cache and its failed-tile markers, reprojection through the mosaic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>

#include "ogc/errors.h"
#include "ogc/ogcwmtslayer.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"

namespace {

const double kWorld = 20037508.3427892;

// One Web Mercator set "g" of three levels (1, 2 and 4 tiles across) and one geographic set
// "geo" (2, 4 and 8 tiles across). Layer base (set g) has styles light and dark, and bin,
// whose tiles come as application/octet-stream; at level 2 of g, tile (1, 3) is missing (404)
// and tile (0, 0) answers a service exception. Layer top (sets g and geo) is opaque in the
// right half of each tile only, layer mark (sets g and laea, a Lambert azimuthal grid of 8 x 8
// tiles of 640 km from (2000 km, 6120 km)) in the top half only. A document of a later
// version lists the sets the other way round.
struct TileService {
    LoopbackServer srv;
    std::atomic<int> tileRequests{0}, version{0};
    InFlight inFlight;
    int delayMs = 0;
    std::vector<std::string> targets;
    std::mutex m;

    std::string capabilities(bool kvp, bool flipped = false) const {
        std::string g, geo;
        const double scales[] = {559082264.0287178, 279541132.0143589, 139770566.0071794, 69885283.0035897};
        for (int z = 0; z < 3; ++z) {
            g += wmtsMatrix(std::to_string(z), std::to_string(scales[z]), "-20037508.3427892 20037508.3427892",
                            std::to_string(1 << z), std::to_string(1 << z), "256");
            geo += wmtsMatrix(std::to_string(z), std::to_string(scales[z + 1]), "90 -180", std::to_string(2 << z),
                              std::to_string(1 << z), "256");
        }
        const std::string sets = wmtsMatrixSet("g", "urn:ogc:def:crs:EPSG::3857", g);
        const std::string geoSet = wmtsMatrixSet("geo", "urn:ogc:def:crs:EPSG::4326", geo) +
                                   wmtsMatrixSet("laea", "urn:ogc:def:crs:EPSG::3035",
                                                 wmtsMatrix("0", "8928571.43", "6120000 2000000", "8", "8", "256"));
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
                                     "{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.png\"/>") +
                       layer("top", "<Format>image/png</Format>" + wmtsLink("g") + wmtsLink("geo")) +
                       layer("mark", "<Format>image/png</Format>" + wmtsLink("g") + wmtsLink("laea")) +
                       (flipped ? geoSet + sets : sets + geoSet) + "</Contents>");
    }

    TileService() {
        srv.on("/wmts", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("request") == "GetCapabilities")
                return res.set_content(capabilities(true, version++ % 2 == 1), "text/xml");
            tile(req, req.get_param_value("layer"), req.get_param_value("style"),
                 req.get_param_value("tileMatrixSet"), std::stoi(req.get_param_value("tileMatrix")),
                 std::stoi(req.get_param_value("tileRow")), std::stoi(req.get_param_value("tileCol")), res);
        });
        srv.serve("/rest/caps.xml", capabilities(false), "application/xml");
        srv.on("/rest/base/light/g/2/2/1.png", [this](const httplib::Request& req, httplib::Response& res) {
            tile(req, "base", "light", "g", 2, 2, 1, res);
        });
    }

    // base: solid, red = 60 x row, green = 60 x column, blue 200 (light) or 50 (dark).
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

VxCanvas draw(VxOgcWmtsLayer& layer, const char* crs, const VxRect& area, int w, int h) {
    VxMapView view(VxCrs::fromUrn(crs), area, w, h);
    VxCanvas canvas(w, h);
    view.drawImmediate({VxRef<VxLayer>(&layer)}, canvas);
    return canvas;
}

TEST(WmtsLayer, TileLevelByScale) {
    VxWmtsCapabilities::TileMatrixSet set;
    EXPECT_EQ(VxOgcWmtsLayer::getTileLevel(set, 5000, 0, 0), 0u);
    for (double s : {8000.0, 4000.0, 2000.0}) set.tileMatrices.push_back({"", s});
    const struct { double scale; unsigned level; } rows[] = {{5000, 1}, {100000, 0}, {10, 2}, {2000 * 1.4142, 1}};
    for (const auto& r : rows) EXPECT_EQ(VxOgcWmtsLayer::getTileLevel(set, r.scale, 0, 0), r.level) << r.scale;
}

// Sets how many tiles an update fetches at once while alive.
struct Connections {
    explicit Connections(int n) { VxOgcWmtsLayer::maxConcurrentRequests(n); }
    ~Connections() { VxOgcWmtsLayer::maxConcurrentRequests(6); }
};

TEST(WmtsLayer, DirectViewRequestsRowMajorCachesAndRemembersFailures) {
    Connections oneAtATime(1);  // so that arrival order is the walk's order
    TileService service;
    ErrorEvents events;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false);
    VxCanvas canvas = draw(*layer, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024);

    ASSERT_EQ(service.targets.size(), 16u);
    EXPECT_EQ(service.targets[0],
              "/wmts?&service=WMTS&request=GetTile&version=1.0.0&layer=base&style=light&format=image/png"
              "&tileMatrixSet=g&tileMatrix=2&tileRow=0&tileCol=0");
    EXPECT_NE(service.targets[1].find("&tileRow=0&tileCol=1"), std::string::npos);
    EXPECT_NE(service.targets[4].find("&tileRow=1&tileCol=0"), std::string::npos);
    const VxColor c = canvas.pixel(256 + 128, 512 + 128);  // tile row 2, column 1
    EXPECT_EQ(std::vector<int>({c.r, c.g, c.b, c.a}), std::vector<int>({120, 60, 200, 255}));
    EXPECT_EQ(canvas.pixel(3 * 256 + 128, 256 + 128).a, 0);  // the missing tile
    EXPECT_EQ(canvas.pixel(128, 128).a, 0);                  // the service exception
    EXPECT_EQ(events.messages, std::vector<std::string>({"Service exception:<ExceptionReport/>",
                                                         "Failed to get tile from WMTS service."}));

    // Cached tiles and the failed tile's marker: only the exception is asked for again.
    service.targets.clear();
    draw(*layer, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024);
    ASSERT_EQ(service.targets.size(), 1u);
    EXPECT_NE(service.targets[0].find("&tileRow=0&tileCol=0"), std::string::npos);
    layer->flushCache(true);
    service.targets.clear();
    draw(*layer, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024);
    EXPECT_EQ(service.targets.size(), 16u);

    // Throwing: the first failure in row-major order leaves the update.
    VxRef<VxOgcWmtsLayer> throwing = service.layer(true);
    try {
        draw(*throwing, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024);
        ADD_FAILURE() << "no exception";
    } catch (const VxXOgcWmtsError& e) {
        EXPECT_EQ(e.asString().str(), "tiles: Service exception:<ExceptionReport/>");
    }
}

// Fetching ahead over several connections changes nothing a caller sees: the same requests,
// cache entries, events, exception and log lines, in the same order, as one tile at a time.
TEST(WmtsLayer, FetchingAheadReportsWhatTheWalkReports) {
    TileService service;
    service.delayMs = 20;
    struct Outcome {
        std::vector<std::string> targets, events, log;
        size_t cached = 0;
        std::string thrown;
    };
    auto run = [&](int connections, bool throws) {
        Connections c(connections);
        Outcome o;
        VxRef<VxOgcWmtsLayer> layer = service.layer(throws);
        layer->initialize(false);
        {
            std::lock_guard<std::mutex> g(service.m);
            service.targets.clear();
        }
        service.inFlight.peak = 0;
        ErrorEvents events;
        LogCapture cap;
        try {
            draw(*layer, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024);
        } catch (const VxXOgcWmtsError& e) {
            o.thrown = e.asString().str();
        }
        o.log = cap.texts();
        o.events = events.messages;
        o.cached = layer->gcCount();
        o.targets = service.targets;
        std::sort(o.targets.begin(), o.targets.end());
        return o;
    };
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing" : "reporting");
        const Outcome walk = run(1, throws);
        const Outcome ahead = run(6, throws);
        // Only the reporting walk may fetch ahead; a throwing one would ask for more.
        EXPECT_EQ(service.inFlight.peak.load() > 1, !throws);
        EXPECT_EQ(ahead.targets, walk.targets);
        EXPECT_EQ(ahead.events, walk.events);
        EXPECT_EQ(ahead.log, walk.log);
        EXPECT_EQ(ahead.cached, walk.cached);
        EXPECT_EQ(ahead.thrown, walk.thrown);
        EXPECT_EQ(walk.targets.size(), throws ? 1u : 16u);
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
    EXPECT_EQ(got.load(), 4 * 14);
    EXPECT_EQ(missing.load(), 4 * 2);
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
                draw(*layer, crs, mercator ? VxRect(-kWorld, -kWorld, kWorld, kWorld) : VxRect(-180, -90, 180, 90),
                     256, mercator ? 256 : 128);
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
    const VxCanvas canvas = draw(*layer, "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 256, 256);
    const VxColor left = canvas.pixel(64, 128), right = canvas.pixel(192, 128);
    EXPECT_EQ(std::vector<int>({left.r, left.g, left.b, left.a}), std::vector<int>({0, 0, 200, 255}));
    EXPECT_EQ(std::vector<int>({right.r, right.g, right.b, right.a}), std::vector<int>({255, 255, 0, 255}));
}

// Several layers, styles and sets of one tile layer each keep tiles of their own: the
// composite equals the single layers drawn over each other, a new style is asked for at
// once, and a layer's second set does not show the first set's tiles.
TEST(WmtsLayer, LayersStylesAndSetsKeepTheirOwnTiles) {
    TileService service;
    const VxRect world(-kWorld, -kWorld, kWorld, kWorld);
    VxRef<VxOgcWmtsLayer> all = service.layer(false, "/wmts", {"base", "top", "mark"});
    const VxCanvas composite = draw(*all, "EPSG:3857", world, 512, 512);
    EXPECT_EQ(service.tileRequests.load(), 3 * 4);
    VxCanvas expected(512, 512);
    for (const char* name : {"base", "top", "mark"}) {
        const VxCanvas single = draw(*service.layer(false, "/wmts", {name}), "EPSG:3857", world, 512, 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                if (single.pixel(x, y).a == 255) expected.setPixel(x, y, single.pixel(x, y));
    }
    int differ = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) differ += !(composite.pixel(x, y) == expected.pixel(x, y));
    EXPECT_EQ(differ, 0);
    const VxColor quadrant = composite.pixel(64, 384), marked = composite.pixel(448, 64);
    EXPECT_EQ(std::vector<int>({quadrant.r, quadrant.g, quadrant.b}), std::vector<int>({60, 0, 200}));
    EXPECT_EQ(std::vector<int>({marked.r, marked.g, marked.b}), std::vector<int>({10, 10, 10}));

    VxRef<VxOgcWmtsServerLayer> base(dynamic_cast<VxOgcWmtsServerLayer*>(all->layers()->get(0).get()));
    base->style("dark");
    service.tileRequests = 0;
    const VxColor dark = draw(*all, "EPSG:3857", world, 512, 512).pixel(64, 384);
    EXPECT_EQ(service.tileRequests.load(), 4);
    EXPECT_EQ(std::vector<int>({dark.r, dark.g, dark.b}), std::vector<int>({60, 0, 50}));

    // top at level 0 of g, then of geo: the same matrix index, row and column.
    VxRef<VxOgcWmtsLayer> top = service.layer(false, "/wmts", {"top"});
    draw(*top, "EPSG:3857", world, 256, 256);
    service.tileRequests = 0;
    const VxColor cyan = draw(*top, "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256).pixel(192, 128);
    EXPECT_EQ(service.tileRequests.load(), 2);
    EXPECT_EQ(std::vector<int>({cyan.r, cyan.g, cyan.b, cyan.a}), std::vector<int>({0, 255, 255, 255}));
}

// Which tiles a view asks for: none beside the grid or for a view that cannot be projected,
// a coarser matrix or nothing past the bound, only the touched tiles when asked, and tiles
// sent as generic binary decoded by their signature.
TEST(WmtsLayer, RequestsStayWithinTheViewAndTheBound) {
    struct Case {
        const char* name;
        std::vector<VxString> layers;
        const char* style;
        const char* crs;
        VxRect area;
        int w, h;
        size_t bound;
        bool touched;
        int requests;
        std::vector<std::string> events;
    };
    const double q = kWorld / 2;
    const std::string tooMany =
        "The view needs 2 tiles of layer top even at its coarsest matrix, more than the limit of 1 tiles a view";
    const Case cases[] = {
        {"west of the grid", {"mark"}, "", "EPSG:3035", VxRect(0, 3e6, 1e6, 4e6), 256, 256, 4096, false, 0, {}},
        {"north of the grid", {"mark"}, "", "EPSG:3035", VxRect(3e6, 7e6, 4e6, 8e6), 256, 256, 4096, false, 0, {}},
        {"cannot be projected", {"base"}, "", "EPSG:4326", VxRect(-10, 91, 10, 95), 256, 256, 4096, false, 0,
         {"The view cannot be projected into the CRS of tile matrix set g of layer base"}},
        {"bound: a coarser matrix", {"base"}, "", "EPSG:3857", VxRect(-kWorld, -kWorld, kWorld, kWorld), 1024, 1024, 3,
         false, 1, {}},
        {"bound: nothing at all", {"top"}, "", "EPSG:4326", VxRect(-180, -90, 180, 90), 512, 256, 1, false, 0, {tooMany}},
        {"edges inclusive", {"base"}, "", "EPSG:3857", VxRect(-q + 1e3, -q + 1e3, -1e3, -1e3), 256, 256, 4096, false, 4, {}},
        {"touched only", {"base"}, "", "EPSG:3857", VxRect(-q + 1e3, -q + 1e3, -1e3, -1e3), 256, 256, 4096, true, 1, {}},
        {"generic binary", {"base"}, "bin", "EPSG:3857", VxRect(-kWorld, q, 0, kWorld), 512, 256, 4096, true, 2,
         {"Failed to get tile from WMTS service."}},
    };
    TileService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxOgcWmtsLayer::maximumTiles(c.bound);
        VxOgcWmtsLayer::onlyTouchedTiles(c.touched);
        service.tileRequests = 0;
        VxRef<VxOgcWmtsLayer> layer = service.layer(false, "/wmts", c.layers);
        layer->initialize(false);
        if (*c.style) dynamic_cast<VxOgcWmtsServerLayer*>(layer->layers()->get(0).get())->style(c.style);
        ErrorEvents events;
        const VxCanvas canvas = draw(*layer, c.crs, c.area, c.w, c.h);
        EXPECT_EQ(service.tileRequests.load(), c.requests);
        EXPECT_EQ(events.messages, c.events);
        if (c.requests == 2) {
            EXPECT_EQ(canvas.pixel(384, 128), VxColor(0, 60, 200, 255));  // tile (0, 1), binary
        }
    }
    VxOgcWmtsLayer::maximumTiles(4096);
    VxOgcWmtsLayer::onlyTouchedTiles(false);
}

TEST(WmtsLayer, OtherCrsGoesThroughTheMosaicAndRestfulTemplatesAreFilled) {
    TileService service;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false);
    // Level 1 (2 x 2 tiles) reprojected into longitude and latitude.
    VxCanvas canvas = draw(*layer, "EPSG:4326", VxRect(-180, -85, 180, 85), 512, 256);
    EXPECT_EQ(service.tileRequests.load(), 4);
    const struct { double lon, lat; int r, g; } probes[] = {{-90, 40, 0, 0}, {90, 40, 0, 60}, {90, -40, 60, 60}};
    for (const auto& p : probes) {
        const VxColor c = canvas.pixel(int((p.lon + 180) / 360 * 512), int((85 - p.lat) / 170 * 256));
        EXPECT_EQ(std::vector<int>({c.r, c.g, c.b, c.a}), std::vector<int>({p.r, p.g, 200, 255})) << p.lon << " " << p.lat;
    }

    VxRef<VxOgcWmtsLayer> rest = service.layer(false, "/rest/caps.xml");
    service.targets.clear();
    draw(*rest, "EPSG:3857", VxRect(-kWorld / 2 + 1, -kWorld / 2 + 1, -1, -1), 256, 256);  // tile (2, 1) only
    ASSERT_TRUE(rest->capabilities() && rest->capabilities()->restful);
    EXPECT_EQ(service.targets, std::vector<std::string>({"/rest/base/light/g/2/2/1.png"}));
}

TEST(WmtsLayer, ServerLayersStylesBoundsAndInitialization) {
    TileService service;
    VxRef<VxOgcWmtsLayer> layer = service.layer(false);
    ASSERT_EQ(layer->layers()->size(), 1u);
    VxRef<VxOgcWmtsServerLayer> base(dynamic_cast<VxOgcWmtsServerLayer*>(layer->layers()->get(0).get()));
    LogCapture log;
    base->style("dark");
    EXPECT_EQ(base->style().str(), "dark");
    base->style("neon");
    EXPECT_EQ(base->style().str(), "");
    EXPECT_EQ(log.count("WMTS server layer base: Style neon not supported using default style", VxLog::Warning), 1u);
    const VxRect b = base->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857"));
    EXPECT_NEAR(b.minx, -kWorld, 1e-3);
    EXPECT_NEAR(b.maxy, kWorld, 1e-3);
    EXPECT_EQ(base->getFixScales(nullptr)->size(), 3u);
    VxRef<VxOgcWmtsServerLayer> copy(dynamic_cast<VxOgcWmtsServerLayer*>(base->cloneWithMap(nullptr).get()));
    EXPECT_EQ(copy->styles()->size(), 3u);
    EXPECT_NE(copy->styles().get(), base->styles().get());

    VxOgcWmtsLayerParams bad;
    bad.url = VxString(service.srv.url("/wmts"));
    bad.explicitLayers = std::vector<VxString>{"a", "b"};
    bad.explicitStyles = std::vector<VxString>{"s"};
    EXPECT_THROW(VxOgcWmtsLayer{bad}, VxXOgcWmtsError);

    // A dead service: suppressed, an event and an empty layer; unsuppressed, the exception.
    ErrorEvents events;
    VxRef<VxOgcWmtsLayer> dead(new VxOgcWmtsLayer(VxString("http://127.0.0.1:1/wmts")));
    dead->initialize(true);
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_EQ(events.messages[0].rfind("Initialization of OgcWmtsLayer '", 0), 0u);
    EXPECT_TRUE(dead->initializationFailed());
    EXPECT_EQ(dead->layers()->size(), 0u);
    VxRef<VxOgcWmtsLayer> fresh(new VxOgcWmtsLayer(VxString("http://127.0.0.1:1/wmts")));
    EXPECT_THROW(fresh->doPrepare(VxLayer::UpdateInfo()), VxXWmtsServiceNegotiationFailed);
}

}  // namespace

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

// One Web Mercator set of three levels (1, 2 and 4 tiles across). At level 2, tile (1, 3)
// is missing (404) and tile (0, 0) answers a service exception.
struct TileService {
    LoopbackServer srv;
    std::atomic<int> tileRequests{0};
    InFlight inFlight;
    int delayMs = 0;
    std::vector<std::string> targets;
    std::mutex m;

    std::string capabilities(bool kvp) const {
        std::string matrices;
        const double scales[] = {559082264.0287178, 279541132.0143589, 139770566.0071794};
        for (int z = 0; z < 3; ++z)
            matrices += wmtsMatrix(std::to_string(z), std::to_string(scales[z]), "-20037508.3427892 20037508.3427892",
                                   std::to_string(1 << z), std::to_string(1 << z), "256");
        return wmtsDoc((kvp ? wmtsGetTileGets({{srv.url("/wmts?"), ""}}) : "") +
                       "<Contents><Layer><ows:Title>Base</ows:Title><ows:Identifier>base</ows:Identifier>"
                       "<Style><ows:Identifier>dark</ows:Identifier></Style>"
                       "<Style isDefault=\"true\"><ows:Identifier>light</ows:Identifier></Style>"
                       "<Format>image/jpeg</Format><Format>image/png</Format>" + wmtsLink("g") +
                       "<ResourceURL format=\"image/png\" resourceType=\"tile\" template=\"" + srv.url("/rest/base/") +
                       "{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.png\"/></Layer>" +
                       wmtsMatrixSet("g", "urn:ogc:def:crs:EPSG::3857", matrices) + "</Contents>");
    }

    TileService() {
        srv.on("/wmts", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("request") == "GetCapabilities") return res.set_content(capabilities(true), "text/xml");
            tile(req, std::stoi(req.get_param_value("tileMatrix")), std::stoi(req.get_param_value("tileRow")),
                 std::stoi(req.get_param_value("tileCol")), res);
        });
        srv.serve("/rest/caps.xml", capabilities(false), "application/xml");
        srv.on("/rest/base/light/g/2/2/1.png", [this](const httplib::Request& req, httplib::Response& res) {
            tile(req, 2, 2, 1, res);
        });
    }

    // Solid tiles: red = 60 x row, green = 60 x column, blue 200.
    void tile(const httplib::Request& req, int z, int row, int col, httplib::Response& res) {
        ++tileRequests;
        {
            std::lock_guard<std::mutex> g(m);
            targets.push_back(req.target);
        }
        inFlight.hold(delayMs);
        if (z == 2 && row == 1 && col == 3) return void(res.status = 404);
        if (z == 2 && row == 0 && col == 0) return res.set_content("<ExceptionReport/>", "text/xml");
        VxRaster r(256, 256, VxRasterFormat::RGBA8);
        r.clear(static_cast<uint8_t>(60 * row), static_cast<uint8_t>(60 * col), 200, 255);
        res.set_content(pngOf(r), "image/png");
    }

    VxRef<VxOgcWmtsLayer> layer(bool throws, const std::string& path = "/wmts") {
        VxOgcWmtsLayerParams p;
        p.name = "tiles";
        p.url = VxString(srv.url(path));
        p.throwExceptions = throws;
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
    const auto& set = layer->capabilities()->tileMatrixSets[0];
    std::atomic<int> got{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned row = (i + 4 * t) % 16 / 4, col = (i + 4 * t) % 4;
                (layer->getTile(base, VxOgcWmtsLayer::tileKey(2, row, col), set, set.tileMatrices[2], row, col)
                     ? got
                     : missing)++;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(got.load(), 4 * 14);
    EXPECT_EQ(missing.load(), 4 * 2);
    // Everything but the service exception is now cached, as a tile or as a failure.
    service.tileRequests = 0;
    for (unsigned i = 0; i < 16; ++i)
        layer->getTile(base, VxOgcWmtsLayer::tileKey(2, i / 4, i % 4), set, set.tileMatrices[2], i / 4, i % 4);
    EXPECT_EQ(service.tileRequests.load(), 1);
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
    EXPECT_EQ(copy->styles()->size(), 2u);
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

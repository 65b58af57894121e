// A layer's HTTP exchanges as a map view sees them: buffering, a failed negotiation, pieces
// across the antimeridian, threads, 3D, and faults under load.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "ogc/errors.h"
#include "ogc/ogcwmtslayer.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"

namespace {

VxRef<VxOgcWmsLayer> layerOf(WmsLoopback& s, bool buffered, bool throws) {
    VxOgcWmsLayerParams p;
    p.buffered = buffered;
    p.throwExceptions = throws;
    return s.layer(p);
}

// PNG of the requested size: red in the top-left quadrant, blue elsewhere.
void answerQuadrants(const httplib::Request& req, httplib::Response& res) {
    const int w = std::stoi(req.get_param_value("width")), h = std::stoi(req.get_param_value("height"));
    VxRaster r(w, h, VxRasterFormat::RGBA8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r.setColor(x, y, (x < w / 2 && y < h / 2) ? VxColor(255, 0, 0, 255) : VxColor(0, 0, 255, 255));
    res.set_content(pngOf(r), "image/png");
}

size_t drawOnce(VxLayer& l, const char* crs, const VxRect& area, int w, int h, VxCanvas* canvas = nullptr) {
    VxRef<VxCanvas> own(new VxCanvas(w, h));
    return VxMapView(VxCrs::fromUrn(crs), area, w, h).drawWithNodes({VxRef<VxLayer>(&l)}, canvas ? *canvas : *own);
}

// Web Mercator x from 170 E to 170 W (190 E), 10 degrees either side of the equator.
const VxRect kAcross(18924313.434856508, -1118889.97, 21150703.250722975, 1118889.97);

long residentKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

// Buffered, an unchanged view reuses the image; a pan or a zoom fetches anew. Unbuffered,
// every draw fetches. An empty view asks for nothing and reports nothing.
TEST(HttpClientLayer, BufferingReusesAnUnchangedViewOnlyIn2DAnd3D) {
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered);
        WmsLoopback s;
        s.getMap = answerQuadrants;
        auto l = layerOf(s, buffered, true);
        for (const VxRect& area : {VxRect(0, 0, 1000, 500), VxRect(0, 0, 1000, 500), VxRect(10, 0, 1010, 500),
                                   VxRect(0, 0, 2000, 1000), VxRect(5, 0, 5, 500)})
            drawOnce(*l, "EPSG:3857", area, 100, 50);
        EXPECT_EQ(s.mapTargets().size(), buffered ? 3u : 4u);
    }

    // 3D: the node sits at the view's centre and holds the image moved by minus that centre;
    // the buffered image itself keeps its place for the next cycle.
    WmsLoopback s;
    s.getMap = answerQuadrants;
    auto l = layerOf(s, true, true);
    VxMapView view(VxCrs::fromUrn("EPSG:4326"), VxRect(10, 40, 20, 50), 100, 100);
    VxLayer::UpdateInfo& info = view.updateInfo();
    info.is3D = true;
    for (int cycle = 0; cycle < 2; ++cycle) {
        std::vector<VxRef<VxSGNode3>> nodes;
        l->doPrepare(info);
        l->doCreatePresentation3(info, nodes);
        ASSERT_EQ(nodes.size(), 1u);
        auto* offset = dynamic_cast<VxSGCenterPointOffset3*>(nodes[0].get());
        ASSERT_TRUE(offset);
        EXPECT_EQ(std::make_pair(offset->x, offset->y), std::make_pair(15.0, 45.0));
        auto* leaf = dynamic_cast<VxSGFeatureNode3*>(offset->child.get());
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->feature->rasterGeometry()->bounds(), VxRect(-5, -5, 5, 5));
    }
    EXPECT_EQ(s.mapTargets().size(), 1u);  // the second cycle reused the unmoved image
}

// A failed negotiation is reported (event and warning) or thrown, as the layer says; either
// way the layer draws nothing and is not asked again until reset. WMS and WMTS alike, save that
// a WMTS update negotiates unsuppressed: a fresh WMTS layer's first draw throws.
TEST(HttpClientLayer, InitializationFailureLeavesTheLayerEmptyUntilReset) {
    WmsLoopback s;
    s.capabilities = "<html>down</html>";
    s.srv.serve("/wmts", s.capabilities, "text/html");
    const auto check = [&](auto l, const std::string& kind, const std::string& path, size_t asks, bool throws,
                           const std::string& id, const std::string& failure) {
        SCOPED_TRACE(kind + (throws ? " throwing" : " reporting"));
        s.srv.clearRequests();
        ErrorEvents events;
        LogCapture log(VxLog::Warning);
        const std::string error = thrown([&] {  // WMS by a draw; WMTS as a host initializes it, suppressed
            kind == "OgcWmsLayer" ? (void)drawOnce(*l, "EPSG:4326", VxRect(0, 0, 1, 1), 10, 10) : l->initialize(true);
        });
        EXPECT_EQ(error, throws ? id + ": " + failure : "returned");
        EXPECT_EQ(events.messages, throws ? Lines() : Lines{"Initialization of " + kind + " 'roads' failed: " + failure});
        EXPECT_EQ(log.count("Error occurred during initialization of " + kind + " roads. The error was suppressed and "
                            "the layer will work as if empty.", VxLog::Warning), throws ? 0u : 1u);
        EXPECT_TRUE(l->initializationFailed());
        EXPECT_EQ(s.srv.requests(path).size(), asks);
        EXPECT_EQ(drawOnce(*l, "EPSG:4326", VxRect(0, 0, 1, 1), 10, 10), 0u);  // nothing thrown
        EXPECT_EQ(l->layers()->size(), 0u);
        EXPECT_EQ(s.srv.requests(path).size(), asks);  // not retried
        l->reset();
        EXPECT_FALSE(l->initializationFailed());
        EXPECT_EQ(thrown([&] { l->initialize(false); }), id + ": " + failure);
        EXPECT_EQ(s.srv.requests(path).size(), 2 * asks);
    };
    for (bool throws : {false, true}) {
        VxOgcWmsLayerParams p;
        p.name = "roads";
        p.throwExceptions = throws;
        check(s.layer(p), "OgcWmsLayer", "/wms", 3u, throws, "ServiceNegotiationFailed",
              "Failed to negotiate capabilities with service at: " + s.srv.url("/wms?"));
        VxOgcWmtsLayerParams t;
        t.name = "roads", t.url = VxString(s.srv.url("/wmts")), t.throwExceptions = throws;
        check(VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(t)), "OgcWmtsLayer", "/wmts", 2u, throws,
              "WmtsServiceNegotiationFailed", "roads: Failed to negotiate capabilities with WMTS service at: " +
                  s.srv.url("/wmts?"));
    }
    VxRef<VxOgcWmtsLayer> fresh(new VxOgcWmtsLayer(VxString(s.srv.url("/wmts"))));
    EXPECT_THROW(fresh->doPrepare(VxLayer::UpdateInfo()), VxXWmtsServiceNegotiationFailed);
}

// A view across the antimeridian of an EPSG:4326 service takes two requests, the piece past
// it first; each lands at its own place. Fetching the first piece while the second is fetched
// changes nothing a caller sees: the same requests, events, exception and log lines, in the
// same order, in both throw modes.
TEST(HttpClientLayer, PiecesFetchedTogetherReportWhatOneAfterTheOtherReports) {
    WmsLoopback s;
    s.capabilities = wms130("", wmsGetMap(s.srv.url("/wms?")) + "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    s.getMap = answerQuadrants;
    VxRef<VxCanvas> canvas(new VxCanvas(200, 100));
    EXPECT_EQ(drawOnce(*layerOf(s, false, true), "EPSG:3857", kAcross, 200, 100, canvas.get()), 2u);
    auto maps = s.mapTargets();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_NE(maps[0].find(",-180.000000,"), std::string::npos) << maps[0];
    EXPECT_NE(maps[1].find(",170.000000,"), std::string::npos) << maps[1];
    // Each half shows its own image: red top-left quadrant at the left of each half.
    EXPECT_EQ(canvas->pixel(10, 10), VxColor(255, 0, 0, 255));
    EXPECT_EQ(canvas->pixel(110, 10), VxColor(255, 0, 0, 255));
    EXPECT_EQ(canvas->pixel(90, 90), VxColor(0, 0, 255, 255));

    InFlight inFlight;
    s.getMap = [&](const httplib::Request& req, httplib::Response& res) {
        inFlight.hold(50);
        if (req.target.find(",-180.000000,") != std::string::npos)  // the piece asked for first fails
            return res.set_content("<ServiceExceptionReport>east</ServiceExceptionReport>", "text/xml");
        answerQuadrants(req, res);
    };
    struct Outcome {
        std::vector<std::string> targets, events, log;
        std::string thrown;
        int peak = 0;
    };
    auto run = [&](bool together, bool throws) {
        VxHttpClientLayer::fetchPiecesTogether(together);
        Outcome o;
        auto l = layerOf(s, false, throws);
        l->initialize(false);
        s.srv.clearRequests();
        inFlight.peak = 0;
        ErrorEvents events;
        LogCapture cap;
        o.thrown = thrown([&] { drawOnce(*l, "EPSG:3857", kAcross, 200, 100); });
        o.log = cap.texts();
        o.events = events.messages;
        o.targets = s.mapTargets();
        std::sort(o.targets.begin(), o.targets.end());
        o.peak = inFlight.peak;
        return o;
    };
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing" : "reporting");
        const Outcome inTurn = run(false, throws), together = run(true, throws);
        VxHttpClientLayer::fetchPiecesTogether(true);
        EXPECT_EQ(together.peak, throws ? 1 : 2);
        EXPECT_EQ(together.targets, inTurn.targets);
        EXPECT_EQ(together.events, inTurn.events);
        EXPECT_EQ(together.log, inTurn.log);
        EXPECT_EQ(together.thrown, inTurn.thrown);
        EXPECT_EQ(inTurn.targets.size(), throws ? 1u : 2u);
    }
}

// Faults under load: eight update threads (four WMS layers, one a copy sharing another's
// capabilities, and four WMTS layers) against a server that fails one map or tile request in
// five at random, while the application changes time-outs, credentials, buffering and styles,
// enables and disables server layers, and flushes the layers. No data race; every failure the
// server injects is reported exactly once, and every map drawn is a whole image.
// VX_LOAD_SECONDS sets how long it runs (3 s unless set; the sanitizer runs give it longer).
TEST(FaultsUnderLoad, EightThreadsEveryFailureReportedOnce) {
    const char* env = std::getenv("VX_LOAD_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 3;
    std::atomic<int> failedMaps{0}, failedTiles{0}, maps{0}, tiles{0};
    std::mutex m;
    std::mt19937 random{20261207};
    auto fails = [&] {
        std::lock_guard<std::mutex> g(m);
        return random() % 5 == 0;
    };
    const std::string tile = solidPng(256, 256, VxColor(255, 128, 0, 255));
    WmsLoopback s;  // declared after what its handlers use, so stopped before that goes
    s.capabilities = wms130("<MaxWidth>2000</MaxWidth>", wmsGetMap(s.srv.url("/wms?")) +
                                "<Layer><Title>all</Title><CRS>EPSG:4326</CRS><Layer><Name>a</Name><Style><Name>s</Name>"
                                "</Style></Layer><Layer><Name>b</Name></Layer></Layer>");
    s.getMap = [&](const httplib::Request& req, httplib::Response& res) {
        ++maps;
        if (fails()) return ++failedMaps, void(res.status = 500);
        answerQuadrants(req, res);
    };
    const std::string caps = wmtsWorldDoc(s.srv.url("/wmts?"), "base",
                                          "<Style isDefault=\"true\"><ows:Identifier>light</ows:Identifier></Style>", 3);
    s.srv.on("/wmts", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("request") == "GetCapabilities") return res.set_content(caps, "text/xml");
        ++tiles;
        if (fails()) return ++failedTiles, void(res.status = 500);
        res.set_content(tile, "image/png");
    });
    std::vector<VxRef<VxOgcWmsLayer>> wmsLayers;
    std::vector<VxRef<VxOgcWmtsLayer>> wmtsLayers;
    for (int i = 0; i < 4; ++i) {
        VxOgcWmsLayerParams p;
        p.buffered = i % 2 == 0;
        wmsLayers.push_back(i == 1 ? wmsLayers[0]->cloneWithMap(nullptr).cast<VxOgcWmsLayer>() : s.layer(p));
        if (i == 0) {
            ASSERT_TRUE(wmsLayers[0]->layers());
        }
        VxOgcWmtsLayerParams w;
        w.name = VxString("tiles" + std::to_string(i));
        w.url = VxString(s.srv.url("/wmts"));
        wmtsLayers.push_back(VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(w)));
    }
    std::atomic<int> wmsReports{0}, wmtsReports{0}, otherReports{0};
    VxRuntime::errorEvent().setHandler(0, [&](VxEngineObject* sender, const VxErrorEventArgs& a) {
        if (dynamic_cast<VxOgcWmsLayer*>(sender) && a.message.str() == "Failed to get map image from WMS service.")
            ++wmsReports;
        else
            ++(dynamic_cast<VxOgcWmtsLayer*>(sender) ? wmtsReports : otherReports);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::atomic<long> draws{0}, torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            std::mt19937 r(i);
            for (int n = 0; !stop; ++n, ++draws) {
                VxCanvas canvas(i < 4 ? 32 : 256, i < 4 ? 32 : 256);
                if (i < 4) {
                    const double x = r() % 20;
                    VxMapView(VxCrs::fromUrn("EPSG:4326"), VxRect(x, 40, x + 10, 50), 32, 32).drawWithNodes({VxRef<VxLayer>(wmsLayers[i].get())}, canvas);
                    const VxColor corner = canvas.pixel(2, 2), opposite = canvas.pixel(29, 29);
                    torn += (corner.a || opposite.a) &&
                            !(corner == VxColor(255, 0, 0, 255) && opposite == VxColor(0, 0, 255, 255));
                } else {
                    const double w = 2e7 / (1 << (r() % 3)), x = (static_cast<int>(r() % 7) - 3) * w / 4;
                    VxMapView(VxCrs::fromUrn("EPSG:3857"), VxRect(x - w / 2, -w / 2, x + w / 2, w / 2), 256, 256)
                        .drawWithNodes({VxRef<VxLayer>(wmtsLayers[i - 4].get())}, canvas);
                }
            }
        });
    // The application, meanwhile.
    long firstThird = 0;
    for (int k = 0; std::chrono::steady_clock::now() < until; ++k) {
        VxOgcWmsLayer& l = *wmsLayers[k % 4];
        l.timeout(5 + k % 3);
        l.user(k % 2 ? "u" : "");
        l.password(k % 2 ? "p" : "");
        l.buffered(k % 2 == 0);
        (void)l.cacheId();
        if (VxRef<VxOgcWmsServerLayer> child = l.getChildLayer(0)) child->enabled(k % 3 != 0), child->style(k % 2 ? "s" : "");
        if (k % 5 == 0) wmtsLayers[k % 4]->flushCache(true);
        if (k % 7 == 0) l.flushCache(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (firstThird == 0 && std::chrono::steady_clock::now() > until - std::chrono::seconds(seconds) * 2 / 3)
            firstThird = residentKiB();
    }
    stop = true;
    for (auto& th : threads) th.join();
    VxRuntime::errorEvent().setHandler(0, nullptr);

    EXPECT_GT(draws.load(), 40);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(failedMaps.load(), 0);
    EXPECT_GT(failedTiles.load(), 0);
    EXPECT_EQ(wmsReports.load(), failedMaps.load()) << maps << " maps";
    EXPECT_EQ(wmtsReports.load(), failedTiles.load()) << tiles << " tiles";
    EXPECT_EQ(otherReports.load(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Caches stay within their budgets: no growth with the time spent.
    EXPECT_LT(residentKiB() - firstThird, 64 * 1024);
#endif
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>

#include "ogc/errors.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/codecs/gifhandler.h"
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

size_t drawOnce(VxOgcWmsLayer& l, const char* crs, const VxRect& area, int w, int h, VxCanvas* canvas = nullptr) {
    VxMapView view(VxCrs::fromUrn(crs), area, w, h);
    VxRef<VxCanvas> own(new VxCanvas(w, h));
    return view.drawWithNodes({VxRef<VxLayer>(&l)}, canvas ? *canvas : *own);
}

}  // namespace

// Buffered, an unchanged view reuses the image; a pan or a zoom fetches anew. Unbuffered,
// every draw fetches. An empty view asks for nothing and reports nothing.
TEST(HttpClientLayer, BufferingReusesAnUnchangedViewOnly) {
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
}

// Reported as an event and an error line, or thrown; a view wider than the service's
// MaxWidth (2000) is refused without a request.
TEST(HttpClientLayer, EveryFailureIsAnEventOrAnExceptionAsTheLayerSays) {
    WmsLoopback s;
    const std::string png = pngOf(VxRaster(2, 2, VxRasterFormat::RGBA8));
    const std::string tooLarge = "Requested image size is too large. Consider putting the OgcWmsLayer into a TileLayer.";
    const struct {
        std::string body, type;
        std::string message;  // event text when not throwing
        std::string thrownId;
        int width = 50;
    } cases[] = {
        {"", "image/png", "Service exception: Unknown error.", "OgcError"},
        {"<Err>bad</Err>", "text/xml", "Service exception: <Err>bad</Err>", "OgcError"},
        {"<x/>", "application/vnd.ogc.wms_xml", "Service exception: Unknown error.", "OgcError"},
        {"<ServiceExceptionReport/>", "application/vnd.ogc.se_xml", "Failed to get map image from WMS service.",
         "RequestError"},
        {"abc", "image/jpg", "Unknown image format received: image/jpg", "OgcError"},
        {png.substr(0, 20), "image/png", "ImageHandler failed to read image of format: image/png", "OgcError"},
        {png, "image/png", tooLarge, "OgcError", 2001},
        {"abc", "application/octet-stream", "Failed to get map image from WMS service.", "RequestError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        s.getMap = [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, c.type); };
        s.srv.clearRequests();
        {
            ErrorEvents events;
            LogCapture log(VxLog::Error);
            drawOnce(*layerOf(s, false, false), "EPSG:4326", VxRect(0, 0, 10, 10), c.width, 50);
            EXPECT_EQ(events.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(log.count("OgcWmsLayer: " + c.message, VxLog::Error), c.thrownId == "OgcError" ? 1u : 0u);
        }
        const std::string error =
            thrown([&] { drawOnce(*layerOf(s, false, true), "EPSG:4326", VxRect(0, 0, 10, 10), c.width, 50); });
        const auto maps = s.mapTargets();
        ASSERT_EQ(maps.size(), c.width > 2000 ? 0u : 2u);
        EXPECT_EQ(error, c.thrownId + ": " +
                             (c.thrownId == "OgcError" ? c.message
                                                       : "Request '" + maps.back().substr(5) + "' to server '127.0.0.1' failed."));
    }
}

// Object stores send images as generic binary: decoded as their signature says.
TEST(HttpClientLayer, GenericBinaryImagesAreDrawn) {
    WmsLoopback s;
    VxRaster blue(4, 4, VxRasterFormat::RGBA8);
    blue.clear(0, 0, 255, 255);
    for (const char* type : {"application/octet-stream", "binary/octet-stream"}) {
        s.getMap = [&](const httplib::Request&, httplib::Response& res) { res.set_content(pngOf(blue), type); };
        ErrorEvents events;
        VxCanvas canvas(8, 8);
        drawOnce(*layerOf(s, false, false), "EPSG:4326", VxRect(0, 0, 10, 10), 8, 8, &canvas);
        EXPECT_TRUE(events.messages.empty()) << type;
        EXPECT_EQ(canvas.pixel(4, 4), VxColor(0, 0, 255, 255)) << type;
    }
}

// A failed negotiation is reported (event and warning) or thrown, as the layer says; either
// way the layer draws nothing and is not retried until reset.
TEST(HttpClientLayer, InitializationFailureLeavesTheLayerEmptyUntilReset) {
    WmsLoopback s;
    s.capabilities = "<html>down</html>";
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        s.capabilityRequests = 0;
        VxOgcWmsLayerParams p;
        p.name = "roads";
        p.throwExceptions = throws;
        VxRef<VxOgcWmsLayer> l = s.layer(p);
        ErrorEvents events;
        LogCapture log(VxLog::Warning);
        if (throws) {
            EXPECT_THROW(drawOnce(*l, "EPSG:4326", VxRect(0, 0, 1, 1), 10, 10), VxXServiceNegotiationFailed);
            EXPECT_TRUE(events.messages.empty());
        } else {
            EXPECT_EQ(drawOnce(*l, "EPSG:4326", VxRect(0, 0, 1, 1), 10, 10), 0u);
            EXPECT_EQ(events.messages, std::vector<std::string>{"Initialization of OgcWmsLayer 'roads' failed: Failed "
                                                                "to negotiate capabilities with service at: " +
                                                                s.srv.url("/wms?")});
            EXPECT_EQ(log.count("Error occurred during initialization of OgcWmsLayer roads. The error was suppressed "
                                "and the layer will work as if empty.", VxLog::Warning), 1u);
        }
        EXPECT_TRUE(l->initializationFailed());
        EXPECT_EQ(s.capabilityRequests.load(), 3);
        EXPECT_EQ(drawOnce(*l, "EPSG:4326", VxRect(0, 0, 1, 1), 10, 10), 0u);
        EXPECT_EQ(s.capabilityRequests.load(), 3);  // not retried, nothing thrown
        l->reset();
        EXPECT_FALSE(l->initializationFailed());
        EXPECT_THROW(l->initialize(false), VxXServiceNegotiationFailed);
        EXPECT_EQ(s.capabilityRequests.load(), 6);
    }
}

// Each piece lands at its own place; the one past the antimeridian is fetched first.
TEST(HttpClientLayer, ViewAcrossTheAntimeridianTakesTwoRequestsSecondPieceFirst) {
    WmsLoopback s;
    s.capabilities = wms130("", wmsGetMap(s.srv.url("/wms?")) + "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    s.getMap = answerQuadrants;
    auto l = layerOf(s, false, true);
    // Web Mercator x from 170 E to 170 W (190 E).
    const double x170 = 18924313.434856508, x190 = 21150703.250722975;
    VxRef<VxCanvas> canvas(new VxCanvas(200, 100));
    EXPECT_EQ(drawOnce(*l, "EPSG:3857", VxRect(x170, -1118889.97, x190, 1118889.97), 200, 100, canvas.get()), 2u);
    const auto maps = s.mapTargets();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_NE(maps[0].find(",-180.000000,"), std::string::npos) << maps[0];
    EXPECT_NE(maps[1].find(",170.000000,"), std::string::npos) << maps[1];
    // Each half shows its own image: red top-left quadrant at the left of each half.
    EXPECT_EQ(canvas->pixel(10, 10), VxColor(255, 0, 0, 255));
    EXPECT_EQ(canvas->pixel(110, 10), VxColor(255, 0, 0, 255));
    EXPECT_EQ(canvas->pixel(90, 90), VxColor(0, 0, 255, 255));
}

// Fetching the first piece while the second is fetched changes nothing a caller sees: the
// same requests, events, exception and log lines, in the same order, in both throw modes.
TEST(HttpClientLayer, PiecesFetchedTogetherReportWhatOneAfterTheOtherReports) {
    WmsLoopback s;
    s.capabilities = wms130("", wmsGetMap(s.srv.url("/wms?")) + "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    InFlight inFlight;
    s.getMap = [&](const httplib::Request& req, httplib::Response& res) {
        inFlight.hold(50);
        // The piece past the antimeridian (asked for first) fails.
        if (req.target.find(",-180.000000,") != std::string::npos)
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
        try {
            drawOnce(*l, "EPSG:3857", VxRect(18924313.434856508, -1118889.97, 21150703.250722975, 1118889.97), 200, 100);
        } catch (const VxException& e) {
            o.thrown = e.asString().str();
        }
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

TEST(HttpClientLayer, PaletteImagesKeepEveryColour) {
    WmsLoopback s;
    s.getMap = [](const httplib::Request&, httplib::Response& res) {
        VxRef<VxPalette> pal(new VxPalette());
        pal->addColor(VxColor(10, 20, 30, 255));
        pal->addColor(VxColor(10, 20, 30, 255));  // repeated colour
        pal->addColor(VxColor(0, 255, 0, 255));
        VxRaster r(3, 1, VxRasterFormat::Palette8, pal);
        for (uint8_t i = 0; i < 3; ++i) r.row(0)[i] = i;
        std::vector<uint8_t> gif;
        VxGifHandler::encode(r, gif);
        res.set_content(std::string(gif.begin(), gif.end()), "image/gif");
    };
    auto l = layerOf(s, false, true);
    VxRef<VxCanvas> canvas(new VxCanvas(3, 1));
    drawOnce(*l, "EPSG:4326", VxRect(0, 0, 3, 1), 3, 1, canvas.get());
    EXPECT_EQ(canvas->pixel(0, 0), VxColor(10, 20, 30, 255));
    EXPECT_EQ(canvas->pixel(1, 0), VxColor(10, 20, 30, 255));
    EXPECT_EQ(canvas->pixel(2, 0), VxColor(0, 255, 0, 255));
}

// Updates on worker threads while the application changes the layer: no data race, and
// every drawn frame is a whole image.
TEST(HttpClientLayer, ConcurrentUpdatesAndSetters) {
    WmsLoopback s;
    s.getMap = answerQuadrants;
    auto l = layerOf(s, true, true);
    ASSERT_TRUE(l->layers());
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0}, whole{0};
    // One update thread per layer (a layer holds the images of the view it last drew);
    // the copy shares the capabilities with the original.
    VxRef<VxOgcWmsLayer> copy = l->cloneWithMap(nullptr).cast<VxOgcWmsLayer>();
    auto drawer = [&](VxOgcWmsLayer* layer, double shift) {
        for (int i = 0; i < 15; ++i) {
            VxRef<VxCanvas> canvas(new VxCanvas(40, 40));
            VxMapView view(VxCrs::fromUrn("EPSG:4326"), VxRect(shift, 0, shift + 10 + (i % 3), 10), 40, 40);
            view.drawWithNodes({VxRef<VxLayer>(layer)}, *canvas);
            ++frames;
            if (canvas->pixel(2, 2) == VxColor(255, 0, 0, 255) && canvas->pixel(38, 38) == VxColor(0, 0, 255, 255))
                ++whole;
        }
    };
    std::thread a(drawer, l.get(), 0.0), b(drawer, copy.get(), 1.0);
    std::thread setter([&] {
        int i = 0;
        while (!stop.load()) {
            l->getChildLayer(0)->style(i % 2 ? "x" : "");
            copy->getChildLayer(0)->enabled(true);
            l->timeout(5 + i % 3);
            l->user(i % 2 ? "u" : "");
            (void)l->cacheId();
            (void)l->changeCounter();
            l->buffered(i % 2 == 0);
            ++i;
        }
    });
    a.join();
    b.join();
    stop = true;
    setter.join();
    EXPECT_EQ(frames.load(), 30);
    EXPECT_EQ(whole.load(), 30);
}

// 3D: the node sits at the view's centre and holds the image moved by minus that centre;
// the buffered image itself keeps its place for the next cycle.
TEST(HttpClientLayer, ThreeDimensionalPresentationIsCentred) {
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
        EXPECT_EQ(offset->x, 15);
        EXPECT_EQ(offset->y, 45);
        auto* leaf = dynamic_cast<VxSGFeatureNode3*>(offset->child.get());
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->feature->rasterGeometry()->bounds(), VxRect(-5, -5, 5, 5));
    }
    EXPECT_EQ(s.mapTargets().size(), 1u);  // the second cycle reused the unmoved image
}

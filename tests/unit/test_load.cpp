// Faults under load: eight update threads (four WMS layers, four WMTS layers) against a
// server that fails one map or tile request in five at random, while the application
// changes time-outs, credentials and styles, enables and disables server layers, and
// flushes and resets the layers. Every failure the server injects is reported exactly once.
// VX_LOAD_SECONDS sets how long it runs (3 s unless set; the sanitizer runs give it longer).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "ogc/ogcwmtslayer.h"
#include "support/ogcdocs.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"
#include "vx/runtime.h"

namespace {

// Serves both services from one loopback server: WMS through WmsLoopback and tiles on an extra
// /wmts route. The counters are atomic because the server's handler threads increment them while
// draws run, and the test reads them only after the draw threads are joined.
struct FlakyServices {
    WmsLoopback wms;
    std::string tile;
    std::atomic<int> failedMaps{0}, failedTiles{0}, maps{0}, tiles{0};
    std::mutex m;
    // The seed is fixed, but which requests fail depends on how threads interleave, so only totals
    // are compared.
    std::mt19937 random{20261207};

    // The mutex is needed because handlers run concurrently and mt19937 is not safe to share. One
    // value in five is a multiple of 5, giving the one-in-five failure rate.
    bool fails() {
        std::lock_guard<std::mutex> g(m);
        return random() % 5 == 0;
    }

    ~FlakyServices() { wms.srv.stop(); }  // before tile, which its handlers read
    FlakyServices() {
        VxRaster r(32, 32, VxRasterFormat::RGBA8);
        r.clear(0, 128, 255, 255);
        const std::string map = pngOf(r);
        VxRaster t(256, 256, VxRasterFormat::RGBA8);
        t.clear(255, 128, 0, 255);
        tile = pngOf(t);
        // Layer a declares style s, which the application loop below sets and clears on a child
        // layer.
        wms.capabilities = wms130("<MaxWidth>2000</MaxWidth>", wmsGetMap(wms.srv.url("/wms?")) +
                                      "<Layer><Title>all</Title><CRS>EPSG:4326</CRS>"
                                      "<Layer><Name>a</Name><Style><Name>s</Name></Style></Layer>"
                                      "<Layer><Name>b</Name></Layer></Layer>");
        // The comma expression counts the failure and returns with status 500 before any content
        // is set.
        wms.getMap = [this, map](const httplib::Request&, httplib::Response& res) {
            ++maps;
            if (fails()) return ++failedMaps, void(res.status = 500);
            res.set_content(map, "image/png");
        };
        std::string matrices;
        // Each zoom level halves the previous scale, and matrix z is 2^z by 2^z tiles of 256
        // pixels: z = 2 gives a 4 by 4 matrix.
        const double scales[] = {559082264.0287178, 279541132.0143589, 139770566.0071794};
        for (int z = 0; z < 3; ++z)
            matrices += wmtsMatrix(std::to_string(z), std::to_string(scales[z]), "-20037508.3427892 20037508.3427892",
                                   std::to_string(1 << z), std::to_string(1 << z), "256");
        const std::string caps = wmtsDoc(wmtsGetTileGets({{wms.srv.url("/wmts?"), ""}}) +
                                         "<Contents><Layer><ows:Title>Base</ows:Title><ows:Identifier>base</ows:Identifier>"
                                         "<Style isDefault=\"true\"><ows:Identifier>light</ows:Identifier></Style>"
                                         "<Format>image/png</Format>" + wmtsLink("g") + "</Layer>" +
                                         wmtsMatrixSet("g", "urn:ogc:def:crs:EPSG::3857", matrices) + "</Contents>");
        wms.srv.on("/wmts", [this, caps](const httplib::Request& req, httplib::Response& res) {
            // Capabilities requests are neither counted nor failed, so only tile fetches feed
            // tiles and failedTiles.
            if (req.get_param_value("request") == "GetCapabilities") return res.set_content(caps, "text/xml");
            ++tiles;
            if (fails()) return ++failedTiles, void(res.status = 500);
            res.set_content(tile, "image/png");
        });
    }
};

// ru_maxrss is the peak resident size, in KiB on Linux, so differences measure growth of the peak.
long residentKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST(FaultsUnderLoad, EightThreadsEveryFailureReportedOnce) {
    const char* env = std::getenv("VX_LOAD_SECONDS");
    // A non-numeric value gives atoi 0, which is raised to 1 second.
    const int seconds = env ? std::max(1, std::atoi(env)) : 3;
    FlakyServices s;
    std::vector<VxRef<VxOgcWmsLayer>> wmsLayers;
    std::vector<VxRef<VxOgcWmtsLayer>> wmtsLayers;
    for (int i = 0; i < 4; ++i) {
        VxOgcWmsLayerParams p;
        p.throwExceptions = false;
        // Layers 0 and 2 are buffered, layers 1 and 3 are not.
        p.buffered = i % 2 == 0;
        wmsLayers.push_back(s.wms.layer(p));
        VxOgcWmtsLayerParams t;
        t.name = VxString("tiles" + std::to_string(i));
        t.url = VxString(s.wms.srv.url("/wmts"));
        t.throwExceptions = false;
        wmtsLayers.push_back(VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(t)));
    }
    std::atomic<int> wmsReports{0}, wmtsReports{0}, otherReports{0};
    // A WMS report counts only with this exact message; any other report lands in otherReports,
    // which must stay zero.
    VxRuntime::errorEvent().setHandler(0, [&](VxEngineObject* sender, const VxErrorEventArgs& a) {
        if (dynamic_cast<VxOgcWmsLayer*>(sender) && a.message.str() == "Failed to get map image from WMS service.")
            ++wmsReports;
        else if (dynamic_cast<VxOgcWmtsLayer*>(sender))
            ++wmtsReports;
        else
            ++otherReports;
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::atomic<long> draws{0};
    std::vector<std::thread> threads;
    // Threads 0 to 3 draw WMS layer i, threads 4 to 7 draw WMTS layer i - 4, each with its own
    // seeded generator.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            std::mt19937 r(i);
            for (int n = 0; !stop; ++n) {
                VxCanvas canvas(32, 32);
                if (i < 4) {
                    // x runs from 0 to 19, so views pan a 10-degree square along latitudes 40 to
                    // 50.
                    const double x = r() % 20;
                    VxMapView view(VxCrs::fromUrn("EPSG:4326"), VxRect(x, 40, x + 10, 50), 32, 32);
                    view.drawWithNodes({VxRef<VxLayer>(wmsLayers[i].get())}, canvas);
                } else {
                    // w halves with each zoom step, and x moves by quarter widths from -3w/4 to
                    // 3w/4: r() % 3 = 1 and r() % 7 = 0 give w = 1e7 and x = -7.5e6.
                    const double w = 2e7 / (1 << (r() % 3)), x = (static_cast<int>(r() % 7) - 3) * w / 4;
                    VxMapView view(VxCrs::fromUrn("EPSG:3857"), VxRect(x - w / 2, -w / 2, x + w / 2, w / 2), 256, 256);
                    VxCanvas big(256, 256);
                    view.drawWithNodes({VxRef<VxLayer>(wmtsLayers[i - 4].get())}, big);
                }
                ++draws;
            }
        });
    // The application, meanwhile.
    long firstThird = 0;
    // Each pass changes WMS layer k % 4, cycling time-outs through 5 to 7 and setting credentials
    // and style s on odd k. Its child is disabled when k is a multiple of 3.
    for (int k = 0; std::chrono::steady_clock::now() < until; ++k) {
        VxOgcWmsLayer& l = *wmsLayers[k % 4];
        l.timeout(5 + k % 3);
        l.user(k % 2 ? "u" : "");
        l.password(k % 2 ? "p" : "");
        if (VxRef<VxOgcWmsServerLayer> child = l.getChildLayer(0)) {
            child->enabled(k % 3 != 0);
            child->style(k % 2 ? "s" : "");
        }
        // WMTS caches are flushed every fifth pass and WMS caches every seventh, forcing refetches
        // while draws run.
        if (k % 5 == 0) wmtsLayers[k % 4]->flushCache(true);
        if (k % 7 == 0) l.flushCache(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The baseline is taken once a third of the run has passed, so warm-up growth is not
        // counted.
        if (firstThird == 0 && std::chrono::steady_clock::now() > until - std::chrono::seconds(seconds) * 2 / 3)
            firstThird = residentKiB();
    }
    // Threads finish their current draw and exit. Joining before the handler is removed means
    // every report is counted before the totals are read.
    stop = true;
    for (auto& t : threads) t.join();
    VxRuntime::errorEvent().setHandler(0, nullptr);

    EXPECT_GT(draws.load(), 40);
    EXPECT_GT(s.failedMaps.load(), 0);
    EXPECT_GT(s.failedTiles.load(), 0);
    // Equality holds only if each injected 500 produces exactly one report; the streamed totals
    // are shown if it fails.
    EXPECT_EQ(wmsReports.load(), s.failedMaps.load()) << s.maps << " maps";
    EXPECT_EQ(wmtsReports.load(), s.failedTiles.load()) << s.tiles << " tiles";
    EXPECT_EQ(otherReports.load(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Caches stay within their budgets: no growth with the time spent.
    EXPECT_LT(residentKiB() - firstThird, 64 * 1024);
#endif
}

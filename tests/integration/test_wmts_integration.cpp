// WMTS maps drawn through the real tile layer from MapCache in front of the sample MapServer:
// the same views drawn through WMS from the map MapCache caches must show the same features
// in the same place, and the tile cache must spare the server every tile it already holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ogc/ogcwmslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "sample_services.h"
#include "support/errorevents.h"
#include "vx/mapview.h"

namespace {

class WmtsIntegration : public SampleServicesTest {
protected:
    void SetUp() override {
        SampleServicesTest::SetUp();
        if (!std::ifstream(SampleServices::dataDir() + "/basemap.conf")) GTEST_SKIP() << "no Natural Earth basemap";
        const SampleServices::Response r = SampleServices::get(SampleServices::url("/mapcache/wmts?SERVICE=WMTS&REQUEST=GetCapabilities"));
        ASSERT_EQ(r.status, 200) << "MapCache is not serving: " << r.body;
    }
};

// Requests that reached MapCache since the last reset (its own WMS requests excluded).
std::vector<std::string> tileRequests() {
    std::vector<std::string> out;
    for (const std::string& line : SampleServices::requestLog())
        if (line.rfind("GET /mapcache", 0) == 0 && line.find("GetCapabilities") == std::string::npos &&
            line.find("WMTSCapabilities.xml") == std::string::npos)
            out.push_back(line);
    return out;
}

VxRef<VxCanvas> draw(VxLayer& layer, const char* crs, const VxRect& area, int w, int h, const std::string& png) {
    VxRef<VxCanvas> canvas(new VxCanvas(w, h));
    VxMapView(VxCrs::fromUrn(crs), area, w, h).drawImmediate({VxRef<VxLayer>(&layer)}, *canvas);
    canvas->writePng(png);  // kept for a person to look at: build/tests/wmts-*.png
    return canvas;
}

VxRef<VxOgcWmtsLayer> wmts(const std::string& path, const char* layer) {
    VxOgcWmtsLayerParams p;
    p.url = VxString(SampleServices::url(path));
    p.explicitLayers = std::vector<VxString>{layer};
    p.throwExceptions = false;
    VxRef<VxOgcWmtsLayer> l(new VxOgcWmtsLayer(p));
    l->initialize(false);
    return l;
}

// Share of pixels left empty where the reference shows something: gaps between tiles.
double holes(const VxCanvas& a, const VxCanvas& reference) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y).a == 0 && reference.pixel(x, y).a != 0;
    return double(n) / (a.width() * a.height());
}

// Share of pixels whose colour differs by more than a resampling step in some channel.
double differing(const VxCanvas& a, const VxCanvas& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const VxColor p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(p.r - q.r) > 48 || std::abs(p.g - q.g) > 48 || std::abs(p.b - q.b) > 48 ||
                std::abs(p.a - q.a) > 48)
                ++n;
        }
    return double(n) / (a.width() * a.height());
}

}  // namespace

TEST_F(WmtsIntegration, TilesShowWhatWmsShowsAndAreAskedForOnce) {
    const std::vector<VxString> layers = {"ocean", "land", "admin1", "borders", "disputed"};
    const std::vector<VxString> layers4326 = {"ocean4326", "land4326", "admin14326", "borders4326", "disputed4326"};
    struct View {
        const char* name;
        const char* path;  // capabilities: KVP endpoint or RESTful document
        const char* crs;
        VxRect area;
        int w, h;
        const char* set;      // the tile matrix set every request names
        const char* wmsPath;  // the same view through WMS
        bool geographicWms;
        double maxDiffering;
    };
    const View views[] = {
        // Europe in Web Mercator, tiles shown as they come.
        {"kvp-3857", "/mapcache/wmts", "EPSG:3857", VxRect(-2000000, 4000000, 5000000, 9000000), 512, 366,
         "GoogleMapsCompatible", "/basemap", false, 0.03},
        {"rest-3857", "/mapcache-rest/wmts/1.0.0/WMTSCapabilities.xml", "EPSG:3857",
         VxRect(-2000000, 4000000, 5000000, 9000000), 512, 366, "/GoogleMapsCompatible/", "/basemap", false, 0.03},
        // The grid whose TopLeftCorner is written northing first.
        {"kvp-3035", "/mapcache/wmts", "EPSG:3035", VxRect(2500000, 1200000, 6500000, 5500000), 400, 430,
         "tileMatrixSet=LAEA", "/basemap", false, 0.03},
        // Great Britain in its national grid: no such set, Web Mercator tiles reprojected.
        {"mosaic-27700", "/mapcache/wmts", "EPSG:27700", VxRect(0, 0, 700000, 1250000), 280, 500,
         "GoogleMapsCompatible", "/basemap", false, 0.04},
        // More tiles across than one mosaic takes: sampled straight into the view.
        {"view-27700", "/mapcache/wmts", "EPSG:27700", VxRect(100000, 0, 650000, 700000), 440, 560,
         "GoogleMapsCompatible", "/basemap", false, 0.04},
        // New Zealand to Fiji, across the antimeridian: two passes, the grid's last and
        // first columns.
        {"dateline-3857", "/mapcache/wmts", "EPSG:3857", VxRect(16697923.62, -6446275.84, 22263898.16, -1118889.97),
         256, 245, "GoogleMapsCompatible", "/wms4326", true, 0.03},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        VxRef<VxOgcWmtsLayer> tiles = wmts(v.path, "basemap");
        ASSERT_FALSE(tiles->initializationFailed());
        SampleServices::resetStats();
        VxRef<VxCanvas> got = draw(*tiles, v.crs, v.area, v.w, v.h, std::string("wmts-") + v.name + ".png");
        const std::vector<std::string> asked = tileRequests();
        ASSERT_FALSE(asked.empty());
        for (const std::string& r : asked) EXPECT_NE(r.find(v.set), std::string::npos) << r;
        if (std::string(v.name) == "dateline-3857") {
            const size_t at = asked[0].find("tileMatrix=");
            ASSERT_NE(at, std::string::npos);
            const std::string last = "tileCol=" + std::to_string((1 << std::atoi(asked[0].c_str() + at + 11)) - 1);
            size_t west = 0, east = 0;
            for (const std::string& r : asked) {
                west += r.find("tileCol=0") != std::string::npos;
                east += r.find(last) != std::string::npos;
            }
            EXPECT_GT(west, 0u);
            EXPECT_GT(east, 0u);
        }

        // The same view again: every tile from the layer's cache.
        SampleServices::resetStats();
        VxRef<VxCanvas> again = draw(*tiles, v.crs, v.area, v.w, v.h, std::string("wmts-") + v.name + "-again.png");
        EXPECT_EQ(tileRequests().size(), 0u);
        EXPECT_EQ(differing(*got, *again), 0.0);

        VxOgcWmsLayerParams p;
        p.url = VxString(SampleServices::url(v.wmsPath));
        p.explicitLayers = v.geographicWms ? layers4326 : layers;
        p.throwExceptions = true;
        VxRef<VxOgcWmsLayer> map(new VxOgcWmsLayer(p));
        map->initialize(false);
        VxRef<VxCanvas> reference = draw(*map, v.crs, v.area, v.w, v.h, std::string("wmts-") + v.name + "-wms.png");
        EXPECT_LE(differing(*got, *reference), v.maxDiffering);
        EXPECT_EQ(holes(*got, *reference), 0.0);
    }
}

TEST_F(WmtsIntegration, FailedTilesAreNotAskedForAgainUntilTheCacheIsFlushed) {
    ErrorEvents events;
    VxRef<VxOgcWmtsLayer> tiles = wmts("/mapcache/wmts", "unreachable");
    const double m = 20037508.342789244;
    const VxRect world(-m, -m, m, m);
    SampleServices::resetStats();
    draw(*tiles, "EPSG:3857", world, 512, 512, "wmts-unreachable.png");
    const size_t first = tileRequests().size();
    EXPECT_EQ(first, 4u);  // level 1: 2 x 2 tiles
    EXPECT_EQ(events.messages.size(), first);

    SampleServices::resetStats();
    draw(*tiles, "EPSG:3857", world, 512, 512, "wmts-unreachable.png");
    EXPECT_EQ(tileRequests().size(), 0u);

    tiles->flushCache(true);
    SampleServices::resetStats();
    draw(*tiles, "EPSG:3857", world, 512, 512, "wmts-unreachable.png");
    EXPECT_EQ(tileRequests().size(), first);
}

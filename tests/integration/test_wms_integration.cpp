// Maps and coverages through the real layers and datasets from the sample MapServer (and MapCache
// in front of it) on loopback; the Natural Earth basemap in the colours
// samples/mapserver/naturalearth.inc.in gives it. Drawn maps are kept in build/tests/*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ogc/ogcwcsdataset.h"
#include "sample_services.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "vx/configloader.h"

namespace {

const double kM = 20037508.342789244;  // Web Mercator half-world

VxRef<VxCanvas> draw(VxLayer& l, const char* crs, const VxRect& area, int w, int h, const std::string& png,
                     size_t* nodes = nullptr) {
    VxRef<VxCanvas> canvas(new VxCanvas(w, h));
    const size_t n = VxMapView(VxCrs::fromUrn(crs), area, w, h).drawWithNodes({VxRef<VxLayer>(&l)}, *canvas);
    if (nodes) *nodes = n;
    canvas->writePng(png + ".png");
    return canvas;
}

// Lines of the requests since the last reset that start with `start` and hold `part` but not `but`.
std::vector<std::string> requests(const std::string& start, const std::string& part = "", const std::string& but = "\n") {
    std::vector<std::string> out;
    for (const std::string& line : SampleServices::requestLog())
        if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos && line.find(but) == std::string::npos)
            out.push_back(line);
    return out;
}

// Band values of a GeoTIFF at a longitude/latitude, as GDAL reads them.
std::vector<double> gdalValues(const std::string& file, double lon, double lat) {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "gdallocationinfo -valonly -geoloc '%s' %.10g %.10g 2>/dev/null", file.c_str(), lon, lat);
    std::vector<double> out;
    if (FILE* p = popen(cmd, "r")) {
        for (double v; std::fscanf(p, "%lf", &v) == 1;) out.push_back(v);
        pclose(p);
    }
    return out;
}

class MapsIntegration : public SampleServicesTest {};

}  // namespace

// Each view's requests, in order, and the features at their places: whatever the version's
// axis order, reprojected from a service without the view's CRS, across the antimeridian
// (two requests, the piece past it first; no gap, no border along it).
TEST_F(MapsIntegration, WmsViewsAskWhatTheyNeedAndPutTheFeaturesInPlace) {
    const std::vector<VxColor> land = {{233, 226, 200, 255}, {214, 230, 196, 255}, {240, 214, 198, 255},
                                       {222, 214, 232, 255}, {245, 236, 186, 255}};
    const std::vector<VxColor> ocean = {{170, 211, 223, 255}}, none = {};
    const VxColor city(0, 0, 255, 255), dateland(230, 180, 40, 255), road(255, 140, 0, 255), rgb(57, 66, 198, 255);
    struct Probe {
        double lon, lat;
        std::vector<VxColor> any;  // empty: nothing drawn there
        int tolerance;
    };
    const double y20 = 2273030.926987689;
    const struct {
        const char* path;
        std::vector<VxString> layers;
        const char* crs;
        VxRect area;
        int w, h, version;  // -1: not checked
        std::vector<const char*> requests;
        std::vector<Probe> probes;
        bool needsBasemap = false;
    } views[] = {
        {"/wms", {"cities"}, "EPSG:4326", VxRect(0, 40, 20, 60), 200, 200, 1,
         {"BBOX=40.000000,0.000000,60.000000,20.000000"}, {{10, 50, {city}, 6}, {3, 44, none, 0}}},
        {"/wms111", {"cities"}, "EPSG:4326", VxRect(0, 40, 20, 60), 200, 200, 0,
         {"BBOX=0.000000,40.000000,20.000000,60.000000"}, {{10, 50, {city}, 6}, {3, 44, none, 0}}},
        {"/wms", {"roads", "cities"}, "EPSG:4326", VxRect(0, 40, 20, 60), 200, 200, -1, {"LAYERS=roads,cities&"},
         {{10, 55, {road}, 20}}},  // Meridian Road
        // lon 0..20, lat 40..50; source pixel (57, 66) at lon 5.75, lat 46.65.
        {"/wms4326", {"rgb4326"}, "EPSG:3857", VxRect(0, 4865942.279503176, 2226389.8158654715, 6446275.841017158), 200,
         150, -1, {"CRS=EPSG:4326"}, {{5.75, 46.65, {rgb}, 12}}},
        {"/wms4326", {"dateline4326"}, "EPSG:3857", VxRect(kM * 170 / 180, -y20, kM * 190 / 180, y20), 200, 200, -1,
         {",-180.000000,", ",170.000000,"}, {{175, 0, {dateland}, 6}, {-175, 0, {dateland}, 6}}},
        // Mid-Atlantic, central Sahara, central Australia.
        {"/basemap", {"ocean", "land"}, "EPSG:3857", VxRect(-kM, -kM, kM, kM), 200, 200, -1, {""},
         {{-40, 30, ocean, 0}, {2, 26, land, 0}, {134, -25, land, 0}}, true},
        // Chukotka, from a service in EPSG:4326 only.
        {"/wms4326", {"land4326", "borders4326"}, "EPSG:3857", VxRect(kM * 175 / 180, 9349764.17, kM * 185 / 180, 10446997.31),
         200, 200, -1, {",-180.000000,", ",175.000000,"}, {{179.99, 67.5, land, 0}, {-179.99, 67.5, land, 0}}, true},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(std::string(v.path) + " " + v.layers[0].str());
        if (v.needsBasemap && !SampleServices::haveBasemap()) continue;
        SampleServices::resetStats();
        auto l = sampleWms(v.path, v.layers);
        EXPECT_TRUE(v.version < 0 || l->capabilities()->version == v.version);
        size_t nodes = 0;
        VxRef<VxCanvas> canvas = draw(*l, v.crs, v.area, v.w, v.h, std::string(v.path).substr(1) + "-" + v.layers[0].str(), &nodes);
        EXPECT_EQ(nodes, v.requests.size());
        const auto maps = requests("GET /", "REQUEST=GetMap");
        ASSERT_EQ(maps.size(), v.requests.size());
        for (size_t i = 0; i < maps.size(); ++i) EXPECT_NE(maps[i].find(v.requests[i]), std::string::npos) << maps[i];
        for (const Probe& p : v.probes) {
            // Longitude east of 180 continues the view's x rather than wrapping.
            double x = p.lon, y = p.lat;
            if (std::string(v.crs) == "EPSG:3857") {
                VxCrs::wgs84LongLat()->transform(VxCrs::fromUrn("EPSG:3857"), &x, &y, 1);
                if (p.lon < 0 && v.area.minx > 0) x += 2 * kM;
            }
            const VxColor c = canvas->pixel(int((x - v.area.minx) / v.area.width() * v.w),
                                            int((v.area.maxy - y) / v.area.height() * v.h));
            bool found = p.any.empty() && c.a == 0;
            for (const VxColor& want : p.any) found |= near(VxColor(c.r, c.g, c.b, 255), want, p.tolerance) && c.a > 200;
            EXPECT_TRUE(found) << p.lon << "," << p.lat << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
        }
    }
    if (!SampleServices::haveBasemap()) GTEST_SKIP() << "no Natural Earth basemap in " << SampleServices::dataDir();
}

// MapServer answers multipart/mixed; the values are the source's at each pixel centre as the
// raster is placed. The box spans pixel centres, as MapServer reads a WCS 1.1 box, so the grid
// comes back unshifted.
TEST_F(MapsIntegration, WcsQueriesHoldTheSourceValues) {
    const struct {
        const char* coverage;
        VxRect box;
        VxSampleType type;
        int bands, width;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {"elevation", VxRect(5.05, 45.05, 14.95, 54.95), VxSampleType::Float32, 1, 100, {{0, 0}, {50, 50}, {99, 99}, {13, 77}}},
        {"rgb", VxRect(2.05, 41.05, 5.95, 44.95), VxSampleType::UInt8, 3, 40, {{0, 0}, {20, 20}, {39, 39}, {5, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coverage);
        VxRef<VxOgcWcsDataSet> d(new VxOgcWcsDataSet(SampleServices::url("/wcs"), c.coverage));
        d->name(c.coverage);
        d->initialize();
        VxRef<VxQueryResult> result = d->query(c.box);
        ASSERT_TRUE(result && result->feature(0));
        const VxRef<VxRasterGeometry> g = result->feature(0)->rasterGeometry();
        const VxRaster& r = *g->raster();
        EXPECT_EQ(r.sampleType(), c.type);
        EXPECT_EQ(r.bands(), c.bands);
        EXPECT_EQ(r.width(), c.width);
        EXPECT_EQ(g->bounds(), c.box);
        for (auto [col, row] : c.pixels) {
            SCOPED_TRACE(std::to_string(col) + "," + std::to_string(row));
            const std::vector<double> expected =
                gdalValues(SampleServices::dataDir() + "/" + c.coverage + ".tif", c.box.minx + (col + 0.5) * c.box.width() / r.width(),
                           c.box.maxy - (row + 0.5) * c.box.height() / r.height());
            ASSERT_EQ(expected.size(), static_cast<size_t>(r.bands()));
            for (int band = 0; band < r.bands(); ++band) EXPECT_DOUBLE_EQ(r.sample(col, row, band), expected[band]);
        }
    }
}

// The same views drawn through WMS from the map MapCache caches show the same features in the
// same place, and the tile cache spares the server every tile it already holds.
TEST_F(MapsIntegration, WmtsTilesShowWhatWmsShowsAndAreAskedForOnce) {
    if (!SampleServices::haveBasemap()) GTEST_SKIP() << "no Natural Earth basemap";
    const std::vector<VxString> layers = {"ocean", "land", "admin1", "borders", "disputed"};
    const std::vector<VxString> layers4326 = {"ocean4326", "land4326", "admin14326", "borders4326", "disputed4326"};
    const VxRect europe(-2000000, 4000000, 5000000, 9000000);
    const struct {
        const char *name, *path;  // capabilities (RESTful tiles from MapCache: TimeSeries, Identify)
        const char* crs;
        VxRect area;
        int w, h;
        const char* set;      // the tile matrix set every request names
        const char* wmsPath;  // the same view through WMS, in EPSG:4326 unless /basemap
        double maxDiffering;
    } views[] = {
        {"kvp-3857", "/mapcache/wmts", "EPSG:3857", europe, 512, 366, "GoogleMapsCompatible", "/basemap", 0.03},
        // The grid whose TopLeftCorner is written northing first.
        {"kvp-3035", "/mapcache/wmts", "EPSG:3035", VxRect(2500000, 1200000, 6500000, 5500000), 400, 430,
         "tileMatrixSet=LAEA", "/basemap", 0.03},
        // Great Britain in its national grid: no such set, Web Mercator tiles reprojected.
        {"mosaic-27700", "/mapcache/wmts", "EPSG:27700", VxRect(0, 0, 700000, 1250000), 280, 500,
         "GoogleMapsCompatible", "/basemap", 0.04},
        // More tiles across than one mosaic takes: sampled straight into the view.
        {"view-27700", "/mapcache/wmts", "EPSG:27700", VxRect(100000, 0, 650000, 700000), 440, 560,
         "GoogleMapsCompatible", "/basemap", 0.04},
        // New Zealand to Fiji, across the antimeridian: two passes (a pass missing leaves holes).
        {"dateline-3857", "/mapcache/wmts", "EPSG:3857", VxRect(16697923.62, -6446275.84, 22263898.16, -1118889.97),
         256, 245, "GoogleMapsCompatible", "/wms4326", 0.03},
    };
    auto tileRequests = [] { return requests("GET /mapcache", "", "Capabilities"); };
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        VxRef<VxOgcWmtsLayer> tiles = sampleWmts(v.path, {"basemap"});
        ASSERT_FALSE(tiles->initializationFailed());
        SampleServices::resetStats();
        VxRef<VxCanvas> got = draw(*tiles, v.crs, v.area, v.w, v.h, "wmts-" + std::string(v.name));
        const std::vector<std::string> asked = tileRequests();
        ASSERT_FALSE(asked.empty());
        for (const std::string& r : asked) EXPECT_NE(r.find(v.set), std::string::npos) << r;
        // The same view again: every tile from the layer's cache.
        SampleServices::resetStats();
        VxRef<VxCanvas> again = draw(*tiles, v.crs, v.area, v.w, v.h, "wmts-" + std::string(v.name) + "-again");
        EXPECT_EQ(tileRequests().size(), 0u);
        VxRef<VxCanvas> reference = draw(*sampleWms(v.wmsPath, std::string(v.wmsPath) == "/basemap" ? layers : layers4326),
                                         v.crs, v.area, v.w, v.h, "wmts-" + std::string(v.name) + "-wms");
        int differing = 0, holes = 0, same = 0;
        for (int y = 0; y < v.h; ++y)
            for (int x = 0; x < v.w; ++x) {
                const VxColor a = got->pixel(x, y), b = reference->pixel(x, y);
                differing += !near(a, b, 48);  // more than a resampling step
                holes += a.a == 0 && b.a != 0;     // gaps between tiles
                same += near(a, again->pixel(x, y), 48);
            }
        EXPECT_LE(differing, v.maxDiffering * v.w * v.h);
        EXPECT_EQ(holes, 0);
        EXPECT_EQ(same, v.w * v.h);
    }
}

// The module loaded as the engine loads it, by path with dlopen, draws the example
// configuration files: every layer of each file, in order.
TEST_F(MapsIntegration, ThePluginLoadedByPathDrawsTheExampleFiles) {
    if (!SampleServices::haveBasemap()) GTEST_SKIP() << "no Natural Earth basemap";
    const VxColor ocean(170, 211, 223, 255);
    const struct {
        const char* file;
        int seaX, seaY, landX, landY;  // the Bay of Biscay's west, and Germany
        std::vector<std::pair<std::string, std::string>> requests;
    } cases[] = {
        {"europe-3035.xml.in", 60, 500, 390, 440, {{"GET /mapcache", "LAEA"}, {"GET /basemap?", "LAYERS=names"}}},
        {"europe-4326.xml.in", 30, 300, 470, 250,
         {{"GET /basemap?", "GetCoverage"}, {"GET /basemap?", "LAYERS=admin1"}, {"GET /basemap?", "LAYERS=names"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SampleServices::resetStats();
        ErrorEvents events;
        VxXmlParserContext ctx;
        ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(new ErrorHandler(ErrorHandler::Policy::Throw)));
        {
            VxConfigLoader loader(ctx);
            VxString error;
            ASSERT_TRUE(loader.loadPlugin(VX_PLUGIN, error)) << error;
            std::string text = readFile(std::string(VX_SOURCE_DIR) + "/samples/config/" + c.file);
            for (size_t at; (at = text.find("@BASE@")) != std::string::npos;) text.replace(at, 6, SampleServices::url(""));
            VxMapConfig map = loader.read(text);
            VxRef<VxCanvas> canvas(new VxCanvas(map.width, map.height));
            VxMapView(map.crs, map.extent, map.width, map.height).drawImmediate(map.layers, *canvas);
            canvas->writePng(std::string("config-") + c.file + ".png");
            map.layers.clear();
            EXPECT_TRUE(near(canvas->pixel(c.seaX, c.seaY), ocean, 3)) << "sea";
            const VxColor land = canvas->pixel(c.landX, c.landY);
            EXPECT_EQ(land.a, 255);
            EXPECT_FALSE(near(land, ocean, 20)) << "land";
        }
        // The loader took its registrations back with it.
        EXPECT_TRUE(ctx.classNames().empty());
        EXPECT_TRUE(ctx.typeConverterNames().empty());
        EXPECT_TRUE(events.messages.empty());
        for (const auto& [start, part] : c.requests) EXPECT_FALSE(requests(start, part).empty()) << start << part;
    }
}

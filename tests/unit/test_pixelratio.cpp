// Views with a pixel ratio: tiles of the level for the physical pixels, maps of the physical
// size with the resolution parameter of the server family, and the map scale as at ratio 1.
#include <gtest/gtest.h>

#include "ogc/ogcwmtslayer.h"
#include "ogc/wmsservice.h"
#include "support/files.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"

namespace {
using P = VxWmsResolutionParameter;
const double kWorld = 20037508.3427892;

// The pairs of a query whose keys are among keys (any case), in order.
std::string pairsOf(const std::string& target, std::initializer_list<const char*> keys) {
    std::string out;
    for (const VxString& pair : VxStringUtils::split(VxString(target.substr(target.find('?') + 1)), "&"))
        for (const char* k : keys)
            if (VxStringUtils::isEqualIgnoreCase(VxString(pair.str().substr(0, pair.str().find('='))), k))
                out += (out.empty() ? "" : "&") + pair.str();
    return out;
}

// Capabilities of a service at url, in MapServer's namespace (how its family is told) when asked;
// every way of telling a family is checked on the corpus (WmsCapabilitiesCorpus.AgreesWithOwslib).
std::string capabilitiesOf(bool mapserver, const std::string& url) {
    std::string doc = wms130("", wmsGetMap(url) + "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    if (mapserver) doc.insert(doc.find("<WMS_Capabilities ") + 18, "xmlns:ms=\"http://mapserver.gis.umn.edu/mapserver\" ");
    return doc;
}

// "matrix/row/col" of every GetTile, sorted.
std::vector<std::string> tilesAsked(const LoopbackServer& srv) {
    std::vector<std::string> out;
    for (const auto& r : srv.requests("/tiles")) {
        const std::string t = pairsOf(r.target, {"tileMatrix", "tileRow", "tileCol"});
        std::vector<VxString> v = VxStringUtils::split(VxString(t), "=&");
        out.push_back(v[1].str() + "/" + v[3].str() + "/" + v[5].str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PixelRatio, WmtsAsksTheLevelOfThePhysicalPixelsForTheSameArea) {
    // The world, and an area inside the north-west tile of level 1.
    const VxRect world(-kWorld, -kWorld, kWorld, kWorld);
    const VxRect inside(-0.9 * kWorld, 0.1 * kWorld, -0.1 * kWorld, 0.9 * kWorld);
    const struct {
        VxRect area;
        double ratio;
        std::vector<std::string> tiles;
    } rows[] = {
        {world, 1, {"0/0/0"}},
        {world, 2, {"1/0/0", "1/0/1", "1/1/0", "1/1/1"}},
        {world, 1.5, {"1/0/0", "1/0/1", "1/1/0", "1/1/1"}},  // nearer level 1 than level 0
        {inside, 1, {"1/0/0"}},
        {inside, 2, {"2/0/0", "2/0/1", "2/1/0", "2/1/1"}},
    };
    // Only the tiles the area touches, so that the lists name the area itself.
    struct Touched {
        bool was = VxOgcWmtsLayer::onlyTouchedTiles();
        Touched() { VxOgcWmtsLayer::onlyTouchedTiles(true); }
        ~Touched() { VxOgcWmtsLayer::onlyTouchedTiles(was); }
    } touched;
    LoopbackServer service;  // Web Mercator tiles, 1, 2, 4 and 8 across, all blue
    service.serve("/wmts", wmtsWorldDoc(service.url("/tiles?"), "t", "", 4), "text/xml");
    service.serve("/tiles", solidPng(256, 256, VxColor(0, 0, 255, 255)), "image/png");
    for (const auto& r : rows) {
        service.clearRequests();
        VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(VxString(service.url("/wmts"))));
        const int size = static_cast<int>(256 * r.ratio);  // a 256 x 256 view in physical pixels
        VxMapView view(VxCrs::fromUrn("EPSG:3857"), r.area, size, size, r.ratio);
        VxCanvas canvas(size, size);
        view.drawImmediate({VxRef<VxLayer>(layer.get())}, canvas);
        EXPECT_EQ(tilesAsked(service), r.tiles) << r.ratio;
        // The map scale is that of the logical view, and the tiles fill the physical canvas.
        const double scale1 = VxMapView(VxCrs::fromUrn("EPSG:3857"), r.area, 256, 256).scale();
        EXPECT_NEAR(view.scale(), scale1, scale1 * 1e-12) << r.ratio;
        for (int at : {0, size / 2, size - 1}) EXPECT_EQ(canvas.pixel(at, at), VxColor(0, 0, 255, 255)) << at;
        // The ratio set afterwards recomputes the scale from the same canvas.
        view.pixelRatio(1);
        EXPECT_NEAR(view.scale() * r.ratio, scale1, scale1 * 1e-12);
    }
}

TEST(PixelRatio, WmsAsksThePhysicalSizeWithTheFamilysResolutionParameter) {
    const struct {
        bool mapserver;  // the family told by the document, else the setting's
        double ratio;
        P setting;
        const char* vendor;
        const char* expected;
    } rows[] = {
        {true, 1, P::Auto, "", ""},  // never at ratio 1
        {true, 2, P::Auto, "", "map_resolution=144"},
        {true, 1.5, P::Auto, "", "map_resolution=108"},
        {false, 2, P::GeoServer, "format_options=antialias:none", "format_options=antialias:none;dpi:181"},
        {false, 2, P::Qgis, "", "DPI=181"},
        {false, 2, P::Auto, "", ""},  // unknown family: the larger picture alone
        {false, 2, P::MapServer, "", "map_resolution=144"},
        {true, 2, P::None, "", ""},
        {true, 2, P::Auto, "MAP_RESOLUTION=300", "MAP_RESOLUTION=300"},  // the user's, once
        {false, 2, P::GeoServer, "format_options=dpi:300", "format_options=dpi:300"},
    };
    WmsLoopback s;
    s.getMap = solidMaps(VxColor(0, 200, 0, 255));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(int(r.setting)) + (r.mapserver ? " mapserver" : "") + " at " + std::to_string(r.ratio));
        s.capabilities = capabilitiesOf(r.mapserver, s.srv.url("/wms?"));
        s.srv.clearRequests();
        VxOgcWmsLayerParams p;
        p.resolutionParameter = r.setting;
        p.vendorSpecificParameters = VxString(r.vendor);
        VxRef<VxOgcWmsLayer> layer = s.layer(p);
        // A 200 x 100 view in physical pixels.
        const int width = static_cast<int>(200 * r.ratio), height = static_cast<int>(100 * r.ratio);
        VxMapView view(VxCrs::wgs84LongLat(), VxRect(0, 0, 20, 10), width, height, r.ratio);
        VxCanvas canvas(width, height);
        view.drawImmediate({VxRef<VxLayer>(layer.get())}, canvas);
        const std::vector<std::string> maps = s.mapTargets();
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(pairsOf(maps[0], {"width", "height"}),
                  "width=" + std::to_string(width) + "&height=" + std::to_string(height));
        EXPECT_EQ(pairsOf(maps[0], {"map_resolution", "format_options", "DPI"}), r.expected) << maps[0];
        EXPECT_EQ(canvas.pixel(width - 1, height - 1), VxColor(0, 200, 0, 255));  // the picture fills the canvas
    }
}

// The Natural Earth basemap drawn through the WMS layer: geography in its place, in the
// colours samples/mapserver/naturalearth.inc.in gives it, and no gap at the antimeridian.
#include <gtest/gtest.h>

#include <fstream>

#include "ogc/ogcwmslayer.h"
#include "sample_services.h"
#include "vx/mapview.h"

namespace {

const int kLand[5][3] = {{233, 226, 200}, {214, 230, 196}, {240, 214, 198}, {222, 214, 232}, {245, 236, 186}};
const int kOcean[3] = {170, 211, 223};

bool is(const VxColor& c, const int (&rgb)[3]) { return c.r == rgb[0] && c.g == rgb[1] && c.b == rgb[2] && c.a == 255; }
bool isLand(const VxColor& c) {
    for (const auto& rgb : kLand)
        if (is(c, rgb)) return true;
    return false;
}

class Basemap : public SampleServicesTest {};

}  // namespace

TEST_F(Basemap, OceanAndLandWhereTheyAreAlsoAcrossTheAntimeridian) {
    if (!std::ifstream(SampleServices::dataDir() + "/basemap.conf")) {
        std::string why;
        std::getline(std::ifstream(SampleServices::dataDir() + "/naturalearth.unavailable"), why);
        GTEST_SKIP() << "no Natural Earth basemap in " << SampleServices::dataDir() << ": " << why;
    }
    const double m = 20037508.342789244;  // Web Mercator half-world
    struct Probe { double lon, lat; bool land; };
    struct View { const char* path; std::vector<VxString> layers; VxRect area; std::vector<Probe> probes; };
    const View views[] = {
        // Served in EPSG:3857: mid-Atlantic, central Sahara, central Australia.
        {"/basemap", {"ocean", "land"}, VxRect(-m, -m, m, m), {{-40, 30, false}, {2, 26, true}, {134, -25, true}}},
        // Chukotka (175E..175W, 64N..68N) from an EPSG:4326-only service, two requests:
        // land on both sides of 180, no border along it.
        {"/wms4326", {"land4326", "borders4326"}, VxRect(m * 175 / 180, 9349764.17, m * 185 / 180, 10446997.31),
         {{179.99, 67.5, true}, {-179.99, 67.5, true}}},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.path);
        VxOgcWmsLayerParams p;
        p.url = VxString(SampleServices::url(v.path));
        p.explicitLayers = v.layers;
        p.throwExceptions = true;
        VxRef<VxOgcWmsLayer> layer(new VxOgcWmsLayer(p));
        layer->initialize(false);
        VxRef<VxCanvas> canvas(new VxCanvas(200, 200));
        VxMapView(VxCrs::fromUrn("EPSG:3857"), v.area, 200, 200).drawWithNodes({VxRef<VxLayer>(layer.get())}, *canvas);
        for (const Probe& pr : v.probes) {
            // Longitude east of 180 continues the view's x rather than wrapping.
            double x = 0, y = pr.lat;
            VxCrs::wgs84LongLat()->transform(VxCrs::fromUrn("EPSG:3857"), &x, &y, 1);
            x = (pr.lon < 0 && v.area.minx > 0 ? pr.lon + 360 : pr.lon) * m / 180;
            const VxColor c = canvas->pixel(static_cast<int>((x - v.area.minx) / v.area.width() * 200),
                                            static_cast<int>((v.area.maxy - y) / v.area.height() * 200));
            EXPECT_TRUE(pr.land ? isLand(c) : is(c, kOcean))
                << pr.lon << "," << pr.lat << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
        }
    }
}

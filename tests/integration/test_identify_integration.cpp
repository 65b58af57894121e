// Identify against the sample MapServer (and MapCache in front of it): a point
// must return the feature drawn under it, by the sample data's own coordinates
// (samples/vector/*.geojson), whatever the version, axis order, reprojection or antimeridian.
#include <gtest/gtest.h>

#include <cmath>

#include "sample_services.h"

namespace {

const double kM = 20037508.342789244;  // Web Mercator half-world

class Identify : public SampleServicesTest {};

// Mercator x is linear in longitude, also past 180 where a view runs on east.
double mercatorX(double lon) { return lon / 180 * kM; }
double mercatorY(double lat) {
    double x = 0, y = lat;
    VxCrs::wgs84LongLat()->transform(VxCrs::fromUrn("EPSG:3857"), &x, &y, 1);
    return y;
}

// "name" of every feature answered, in order.
std::string names(const std::vector<VxFeatureInfo>& answers) {
    std::string out;
    for (const VxFeatureInfo& a : answers)
        for (const VxFeatureInfoFeature& f : a.features)
            for (const auto& [k, v] : f.attributes)
                if (k == "name") out += (out.empty() ? "" : ",") + v.str();
    return out;
}

}  // namespace

// WMS layers ask the picture drawn that holds the point, for the queryable layers drawn;
// MapCache passes WMTS GetFeatureInfo on to its WMS source: the tile and pixel under a city, by
// KVP and through the RESTful template, in a geographic and a Mercator grid.
TEST_F(Identify, AskThePictureThatHoldsThePointForTheLayersDrawn) {
    const VxRect geo(-180, -90, 180, 90), world(-kM, -kM, kM, kM), dateline(0.8 * kM, -0.5 * kM, 1.2 * kM, 0.5 * kM);
    const std::string rest = "/mapcache-rest/wmts/1.0.0/WMTSCapabilities.xml";
    const struct {
        const char* name;
        std::string path;  // WMTS through MapCache under /mapcache
        std::vector<VxString> layers;
        const char* crs;
        VxRect area;
        double x, y;          // in the view's CRS
        const char* sent;     // the version's pixel parameter; the tile asked for
        const char* queried;  // QUERY_LAYERS sent
        const char* found;
    } rows[] = {
        {"1.3.0, latitude first on the wire", "/wms", {"countries", "roads"}, "EPSG:4326", geo, 100, 30, "&I=",
         "countries", "Pentagonia"},
        {"1.1.1", "/wms111", {"countries", "roads"}, "EPSG:4326", geo, 100, 30, "&X=", "countries", "Pentagonia"},
        {"a point feature", "/wms", {"cities"}, "EPSG:4326", geo, 10, 50, "&I=", "cities", "Centropolis"},
        {"the view's own CRS", "/wms", {"countries"}, "EPSG:3857", world, mercatorX(10), mercatorY(47), "&I=",
         "countries", "Rectania"},
        {"reprojected from the only CRS offered", "/wms4326", {"countries4326"}, "EPSG:3857", world,
         mercatorX(135), mercatorY(-30), "&I=", "countries4326", "Southland"},
        {"east of the antimeridian", "/wms4326", {"dateline4326"}, "EPSG:3857", dateline, mercatorX(175), 0, "&I=",
         "dateline4326", "Dateland"},
        {"west of it, past 180 in the view", "/wms4326", {"dateline4326"}, "EPSG:3857", dateline, mercatorX(185), 0,
         "&I=", "dateline4326", "Dateland"},
        {"WMTS, geographic grid", "/mapcache/wmts", {"world"}, "EPSG:4326", geo, 10, 50, "tileMatrix=0&tileRow=0&tileCol=1&", "",
         "Rectania,Centropolis"},
        {"WMTS, Mercator grid", "/mapcache/wmts", {"world"}, "EPSG:3857", world, mercatorX(10), mercatorY(50),
         "tileMatrix=1&tileRow=0&tileCol=1&", "", "Rectania,Centropolis"},
        {"WMTS, RESTful", rest, {"world"}, "EPSG:3857", world, mercatorX(10), mercatorY(50), "/GoogleMapsCompatible/1/0/1/", "",
         "Rectania,Centropolis"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bool wmts = r.path.rfind("/mapcache", 0) == 0;
        if (wmts && !SampleServices::haveBasemap()) continue;
        const auto ask = [&r](auto layer, int size) {
            drawView(layer, r.crs, r.area, size, size);
            SampleServices::resetStats();
            return layer->identify(r.x, r.y);
        };
        const auto answers = wmts ? ask(sampleWmts(r.path, r.layers), 512) : ask(sampleWms(r.path, r.layers), 400);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(answers[0].asked) << answers[0].reason;
        EXPECT_TRUE(answers[0].parsed) << answers[0].format << ": " << answers[0].text;
        EXPECT_EQ(names(answers), r.found) << answers[0].request;
        const std::string request = answers[0].request.str();
        EXPECT_NE(request.find(r.sent), std::string::npos) << request;
        if (wmts) continue;
        EXPECT_NE(request.find("REQUEST=GetFeatureInfo"), std::string::npos);
        EXPECT_NE(request.find(std::string("&QUERY_LAYERS=") + r.queried + "&"), std::string::npos) << request;
        EXPECT_EQ(SampleServices::requestLog().size(), 1u);
    }

    // The two pieces across the antimeridian are asked about in turn, each at its own box.
    VxRef<VxOgcWmsLayer> layer = sampleWms("/wms4326", {"dateline4326"});
    drawView(layer, "EPSG:3857", dateline, 400, 400);
    EXPECT_NE(layer->identify(mercatorX(175), 0)[0].request, layer->identify(mercatorX(185), 0)[0].request);

    // Outside what was drawn nothing is asked; a text answer is kept as text.
    SampleServices::resetStats();
    const VxFeatureInfo outside = layer->identify(0, 0)[0];
    EXPECT_FALSE(outside.asked);
    EXPECT_EQ(outside.reason, "The point is outside everything the layer drew");
    EXPECT_TRUE(SampleServices::requestLog().empty());
    VxIdentifyOptions plain;
    plain.formats = {"text/plain"};
    const VxFeatureInfo text = layer->identify(mercatorX(175), 0, plain)[0];
    EXPECT_EQ(text.format.str().rfind("text/plain", 0), 0u) << text.format;
    EXPECT_FALSE(text.parsed);
    EXPECT_NE(text.text.str().find("Dateland"), std::string::npos) << text.text;
}

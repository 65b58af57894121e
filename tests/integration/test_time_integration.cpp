// Time series from the sample services: map "timeseries" draws one storm a day
// (samples/vector/storms.geojson: Alpha 120..90 W on 2024-01-01, Charlie 90..120 E on
// 2024-01-03), through WMS TIME and through MapCache's WMTS time dimension.
#include <gtest/gtest.h>

#include <fstream>

#include "ogc/ogcwmslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "sample_services.h"
#include "vx/mapview.h"

namespace {

class TimeSeries : public SampleServicesTest {};

const VxRect kWorld(-180, -90, 180, 90);

// Whether the storm of each end of the series shows in a 360 x 180 picture of the world.
std::pair<bool, bool> stormsShown(VxLayer& layer) {
    VxCanvas canvas(360, 180);
    VxMapView(VxCrs::fromUrn("EPSG:4326"), kWorld, 360, 180).drawImmediate({VxRef<VxLayer>(&layer)}, canvas);
    auto red = [&](int x, int y) {
        const VxColor c = canvas.pixel(x, y);
        return c.a > 0 && c.r > 150 && c.g < 100;
    };
    return {red(180 - 105, 85), red(180 + 105, 85)};  // lon -105 and 105, lat 5
}

}  // namespace

TEST_F(TimeSeries, WmsTimeDrawsThatDaysStormAndTheDimensionIsRead) {
    VxOgcWmsLayerParams p;
    p.url = VxString(SampleServices::url("/wmst"));
    p.throwExceptions = true;
    VxRef<VxOgcWmsLayer> layer(new VxOgcWmsLayer(p));
    layer->initialize(false);
    EXPECT_EQ(layer->defaultTime(), "2024-01-03");
    EXPECT_EQ(layer->nearestTime("2023-06-01"), "2024-01-01");
    const VxRef<VxOgcWmsServerLayer> storms = layer->findLayerByName("storms");
    ASSERT_TRUE(storms && storms->dimensions.size() == 1);
    EXPECT_EQ(storms->dimensions[0].count(), 3u);
    layer->time("2024-01-01");
    EXPECT_EQ(stormsShown(*layer), std::make_pair(true, false));
    layer->time("2024-01-03");
    EXPECT_EQ(stormsShown(*layer), std::make_pair(false, true));
}

TEST_F(TimeSeries, WmtsFramesAreTheirOwnTilesAndASecondPassAsksNothing) {
    if (!std::ifstream(SampleServices::dataDir() + "/basemap.conf").good())
        GTEST_SKIP() << "MapCache needs the Natural Earth basemap";
    for (const char* path : {"/mapcache/wmts", "/mapcache-rest/wmts/1.0.0/WMTSCapabilities.xml"}) {
        SCOPED_TRACE(path);
        VxOgcWmtsLayerParams p;
        p.url = VxString(SampleServices::url(path));
        p.explicitLayers = std::vector<VxString>{"storms"};
        VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(p));
        for (const char* day : {"2024-01-01", "2024-01-03"}) {
            layer->dimension("TIME", day);
            EXPECT_EQ(stormsShown(*layer), std::make_pair(day[9] == '1', day[9] == '3')) << day;
        }
        SampleServices::resetStats();
        for (const char* day : {"2024-01-01", "2024-01-03"}) {
            layer->dimension("TIME", day);
            stormsShown(*layer);
        }
        EXPECT_TRUE(SampleServices::requestLog().empty());
    }
}

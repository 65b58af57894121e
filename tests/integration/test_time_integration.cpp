// Time series from the sample services: map "timeseries" draws one storm a day
// (samples/vector/storms.geojson: Alpha 120..90 W on 2024-01-01, Charlie 90..120 E on
// 2024-01-03), through MapCache's WMTS time dimension.
#include <gtest/gtest.h>

#include "sample_services.h"

namespace {

class TimeSeries : public SampleServicesTest {};

// Whether the storm of each end of the series shows in a 360 x 180 picture of the world.
template <class Layer>
std::pair<bool, bool> stormsShown(const VxRef<Layer>& layer) {
    const VxCanvas canvas = drawView(layer, "EPSG:4326", VxRect(-180, -90, 180, 90), 360, 180);
    auto red = [&](int x, int y) {
        const VxColor c = canvas.pixel(x, y);
        return c.a > 0 && c.r > 150 && c.g < 100;
    };
    return {red(180 - 105, 85), red(180 + 105, 85)};  // lon -105 and 105, lat 5
}

}  // namespace

// Each day shows its own storm only through MapCache's WMTS time dimension (KVP and RESTful),
// whose frames are tiles of their own that a second pass takes from the cache. WMS TIME against
// the same map: Cli.TimesDrawOneFramePerValueAndAnAnimation.
TEST_F(TimeSeries, EachDayShowsItsOwnStorm) {
    if (!SampleServices::haveBasemap()) GTEST_SKIP() << "MapCache needs the Natural Earth basemap";
    const char* days[] = {"2024-01-01", "2024-01-03"};
    for (const char* path : {"/mapcache/wmts", "/mapcache-rest/wmts/1.0.0/WMTSCapabilities.xml"}) {
        SCOPED_TRACE(path);
        VxRef<VxOgcWmtsLayer> layer = sampleWmts(path, {"storms"});
        for (int pass = 0; pass < 2; ++pass) {
            SampleServices::resetStats();
            for (const char* day : days) {
                layer->dimension("TIME", day);
                EXPECT_EQ(stormsShown(layer), std::make_pair(day[9] == '1', day[9] == '3')) << day << " pass " << pass;
            }
        }
        EXPECT_TRUE(SampleServices::requestLog().empty());
    }
}

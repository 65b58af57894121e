// Views larger than a service draws at once, through the tile layer: the same pixels as one
// picture from a service without the limit, sub-views within the limit, failures per cell.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "support/errorevents.h"
#include "support/wmsloopback.h"
#include "vx/mapview.h"
#include "vx/tilelayer.h"

namespace {

// A WMS in EPSG:3857 whose every pixel takes a colour from where it lies in the world, so a
// picture cut anywhere shows the same pixels; `failing` answers 500 for the GetMap whose BBOX
// holds that point.
struct PatternWms : WmsLoopback {
    double failX = NAN, failY = NAN;
    std::atomic<int> delayMs{0};
    explicit PatternWms(int maxSize) {
        capabilities = wms130("<MaxWidth>" + std::to_string(maxSize) + "</MaxWidth><MaxHeight>" +
                                  std::to_string(maxSize) + "</MaxHeight>",
                              wmsGetMap(srv.url("/wms?")) + "<Layer><Name>top</Name><CRS>EPSG:3857</CRS></Layer>");
        getMap = [this](const httplib::Request& req, httplib::Response& res) {
            const int w = std::stoi(req.get_param_value("width")), h = std::stoi(req.get_param_value("height"));
            double b[4];
            std::istringstream in(req.get_param_value("BBOX"));
            for (double& v : b) {
                in >> v;
                in.ignore(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            if (failX >= b[0] && failX <= b[2] && failY >= b[1] && failY <= b[3]) {
                res.status = 500;
                return;
            }
            VxRaster r(w, h, VxRasterFormat::RGBA8);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    // Cells of 7 km never have an edge on a pixel centre of these views.
                    const long cx = std::lround(std::floor((b[0] + (i + 0.5) * (b[2] - b[0]) / w) / 7000));
                    const long cy = std::lround(std::floor((b[3] - (j + 0.5) * (b[3] - b[1]) / h) / 7000));
                    r.setColor(i, j, VxColor((cx * 37) & 255, (cy * 91) & 255, ((cx + cy) * 13) & 255, 255));
                }
            res.set_content(pngOf(r), "image/png");
        };
    }
};

const VxRect kArea(0, 0, 2000000, 1500000);  // 1 km per pixel at 2000 x 1500

VxRef<VxCanvas> draw(const VxRef<VxLayer>& layer, bool nodes) {
    VxRef<VxCanvas> canvas(new VxCanvas(2000, 1500));
    VxMapView view(VxCrs::fromUrn("EPSG:3857"), kArea, 2000, 1500);
    if (nodes) view.drawWithNodes({layer}, *canvas);
    else view.drawImmediate({layer}, *canvas);
    return canvas;
}

size_t differingPixels(const VxCanvas& a, const VxCanvas& b) {
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += !(a.pixel(x, y) == b.pixel(x, y));
    return n;
}

TEST(TileLayer, DrawsLargeViewsInSubViewsWithTheSamePixelsAsOnePicture) {
    PatternWms whole(4096);
    const VxRef<VxCanvas> expected = draw(VxRef<VxLayer>(whole.layer().get()), false);
    ASSERT_EQ(whole.mapTargets().size(), 1u);
    ASSERT_EQ(expected->pixel(1999, 1499).a, 255);

    // With a gutter of 8 each sub-view holds 496 x 496 of the view: 5 x 4 of them.
    struct Case { int gutter; bool nodes; size_t subViews; };
    for (const Case c : {Case{0, false, 12}, Case{8, false, 20}, Case{8, true, 20}}) {
        SCOPED_TRACE("gutter " + std::to_string(c.gutter) + (c.nodes ? ", nodes" : ", immediate"));
        PatternWms limited(512);
        VxTileLayerParams p;
        p.layer = VxRef<VxLayer>(limited.layer().get());
        p.gutter = c.gutter;
        const VxRef<VxCanvas> got = draw(VxRef<VxLayer>(new VxTileLayer(p)), c.nodes);
        EXPECT_EQ(differingPixels(*expected, *got), 0u);

        // Sub-views within the limit whose insides, gutters cut off, tile the view.
        const std::vector<std::string> asked = limited.mapTargets();
        ASSERT_EQ(asked.size(), c.subViews);
        long inside = 0;
        for (const std::string& t : asked) {
            httplib::Params q;
            httplib::detail::parse_query_text(t.substr(t.find('?') + 1), q);
            const int w = std::stoi(q.find("width")->second), h = std::stoi(q.find("height")->second);
            EXPECT_LE(w, 512);
            EXPECT_LE(h, 512);
            inside += long(w - 2 * c.gutter) * (h - 2 * c.gutter);
        }
        EXPECT_EQ(inside, 2000L * 1500);
    }
}

TEST(TileLayer, AFailedSubViewIsReportedOnceByTheWrappedLayerAndLeavesItsCellEmpty) {
    PatternWms limited(512);
    limited.failX = 1900000;  // the last column of the second row
    limited.failY = 800000;
    VxRef<VxOgcWmsLayer> wms = limited.layer();
    VxTileLayerParams p;
    p.layer = VxRef<VxLayer>(wms.get());
    VxRef<VxTileLayer> tiles(new VxTileLayer(p));
    std::vector<VxEngineObject*> senders;
    VxRuntime::errorEvent().setHandler(0, [&](VxEngineObject* s, const VxErrorEventArgs&) { senders.push_back(s); });
    const VxRef<VxCanvas> got = draw(VxRef<VxLayer>(tiles.get()), false);
    VxRuntime::errorEvent().setHandler(0, nullptr);

    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], wms.get());
    EXPECT_EQ(got->pixel(1950, 700).a, 0);    // the failed cell
    EXPECT_EQ(got->pixel(1950, 200).a, 255);  // the one above it
    EXPECT_EQ(got->pixel(1400, 700).a, 255);  // the one left of it
    // The copy that drew a cell is the one identify asks there.
    const VxRef<VxLayer> drawer = tiles->layerAt(100000, 100000);
    auto* copy = dynamic_cast<VxOgcWmsLayer*>(drawer.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, wms.get());
    ASSERT_EQ(copy->lastDrawn().pieces.size(), 1u);
    EXPECT_TRUE(copy->lastDrawn().pieces[0].bounds.intersects(VxRect(99999, 99999, 100001, 100001)));
}

TEST(TileLayer, ACancelEndsTheSubViewsInFlightQuietlyAndTheNextUpdateDrawsAll) {
    PatternWms limited(512);
    VxTileLayerParams p;
    p.layer = VxRef<VxLayer>(limited.layer().get());
    VxRef<VxTileLayer> tiles(new VxTileLayer(p));
    limited.delayMs = 1500;
    ErrorEvents events;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {  // once the first sub-view waits for its answer
        while (limited.mapTargets().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelledAt = std::chrono::steady_clock::now();
        tiles->cancelUpdate();
    });
    const VxRef<VxCanvas> cancelled = draw(VxRef<VxLayer>(tiles.get()), false);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::milliseconds(1000));
    EXPECT_TRUE(events.messages.empty());
    EXPECT_EQ(cancelled->pixel(10, 10).a, 0);
    limited.delayMs = 0;
    const VxRef<VxCanvas> next = draw(VxRef<VxLayer>(tiles.get()), false);
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{1999, 1499}}) EXPECT_EQ(next->pixel(x, y).a, 255);
}

}  // namespace

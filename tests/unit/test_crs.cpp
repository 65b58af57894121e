// Coordinate systems, and raster features projected, split and clipped with them.
#include <set>
#include <tuple>

#include "ogc/ogcservice.h"
#include "support/common.h"
#include "vx/exception.h"

namespace {
// Opaque; red rises with the column, green with the row.
VxRef<VxRaster> gradient(int w, int h) {
    auto r = vxMake<VxRaster>(w, h, VxRasterFormat::RGBA8);
    for (int i = 0; i < w * h; ++i)
        r->setColor(i % w, i / w, VxColor(uint8_t(i % w * 255 / (w - 1)), uint8_t(i / w * 255 / (h - 1)), 128));
    return r;
}

// Output pixel (column, row) whose centre is nearest to world point (x, y).
std::pair<double, double> pixelOf(const VxFeature& f, double x, double y) {
    const VxRect& b = f.rasterGeometry()->bounds();
    const VxRaster& r = *f.rasterGeometry()->raster();
    return {(x - b.minx) / b.width() * r.width() - 0.5, (b.maxy - y) / b.height() * r.height() - 0.5};
}

// The one feature f projects to, or null.
VxRef<VxFeature> projected(const VxRef<VxFeature>& f, const VxRef<VxCrs>& to, const VxProjectParams* p = nullptr) {
    std::vector<VxRef<VxFeature>> out;
    const bool ok = f->projectTo(to, out, p, true);
    EXPECT_TRUE(ok && out.size() == 1u);
    return ok && out.size() == 1u ? out[0] : nullptr;
}
}  // namespace

TEST(Crs, InterningYieldsTheSameObject) {
    VxRef<VxCrs> a = VxCrs::fromAuthorityAndCode("EPSG", "4326"), crs84 = VxCrs::fromAuthorityAndCode("CRS", "84");
    EXPECT_TRUE(a == VxCrs::fromAuthorityAndCode(" Epsg ", "4326") && a == VxCrs::wgs84LongLat() && crs84 != a);
    EXPECT_EQ(crs84.get(), VxCrs::fromAuthorityAndCode("OGC", "CRS84").get());
    EXPECT_TRUE(crs84->compatibleWith(a) && *crs84 == *a);  // only the registry's axis order differs
    VxRef<VxCrs> merc = epsg("3857");
    EXPECT_FALSE(a->compatibleWith(merc) || merc->compatibleWith(a) || merc->compatibleWith(nullptr));
    EXPECT_TRUE(merc->compatibleWith(merc) && *merc != *a);
    EXPECT_EQ(merc->name(), "WGS 84 / Pseudo-Mercator");
}

TEST(Crs, UrnFormsAndMalformedOrUnknownSystems) {
    const std::pair<const char*, const char*> urns[] = {
        {"urn:ogc:def:crs:EPSG:6.3:3857", "EPSG:3857"}, {"URN:OGC:DEF:CRS:EPSG::4326", "EPSG:4326"},
        {"urn:x-ogc:def:crs:EPSG:4326", "EPSG:4326"},   {"urn:ogc:def:crs:OGC:1.3:CRS84", "CRS:84"},
        {"EPSG:4326", "EPSG:4326"},                      {"CRS:84", "CRS:84"},
        {"http://www.opengis.net/def/crs/EPSG/0/3857", "EPSG:3857"}};
    for (const auto& [urn, id] : urns) EXPECT_EQ(VxCrs::fromUrn(urn)->id(), id) << urn;
    for (const char* bad : {"urn:ogc:def:crs:EPSG:6.3:", "urn:ogc:def:crs:EPSG:6.3:3857:7",
                            "urn:ogc:def:crs:EPSG::999999", "4326", "", "NOSUCH:4326", "EPSG:", "CRS:99"})
        EXPECT_THROW(VxCrs::fromUrn(bad), VxException) << bad;
    EXPECT_THROW(VxCrs::fromAuthorityAndCode("EPSG", "999999"), VxException);  // a failure is not remembered
}

// System by system: length unit, kind, the registry's first two axes and whether a request
// swaps them. 2263: NAD83 / New York Long Island (ftUS); 7415, compound, is judged by its
// horizontal part. Web Mercator by its method: the spherical Mercator of the old EPSG:3785 is
// not. 2053, Hartebeesthoek94 / Lo15, runs westing, southing.
TEST(Crs, UnitsKindsAxesAndAxisSwitch) {
    const double degree = 2 * M_PI * 6378137.0 / 360.0;
    const VxCrsAxisDirection N = VxCrsAxisNorth, E = VxCrsAxisEast;
    const struct { const char* code; double unit; bool geographic, mercator; VxCrsAxisDirection first, second; bool switched; } systems[] = {
        {"EPSG:4326", degree, true, false, N, E, true},    {"CRS:84", degree, true, false, E, N, false},
        {"EPSG:3857", 1, false, true, E, N, false},        {"EPSG:900913", 1, false, true, E, N, false},
        {"EPSG:3395", 1, false, false, E, N, false},       {"EPSG:3785", 1, false, false, E, N, false},
        {"EPSG:2263", 1200.0 / 3937.0, false, false, E, N, false}, {"EPSG:7415", 1, false, false, E, N, false},
        {"EPSG:3035", 1, false, false, N, E, true},        {"EPSG:32632", 1, false, false, E, N, false},
        {"EPSG:2053", 1, false, false, VxCrsAxisWest, VxCrsAxisSouth, true}};
    for (const auto& c : systems) {
        SCOPED_TRACE(c.code);
        const VxRef<VxCrs> crs = VxCrs::fromUrn(c.code);
        EXPECT_NEAR(crs->lengthUnit(), c.unit, 1e-9);
        EXPECT_EQ(std::make_tuple(crs->isGeographic(), crs->isWebMercator(),
                                  VxCrs::authoritativeAxisDirection(0, crs->authority(), crs->code()),
                                  VxCrs::authoritativeAxisDirection(1, crs->authority(), crs->code()),
                                  VxOgcService::switchXY(crs)),
                  std::make_tuple(c.geographic, c.mercator, c.first, c.second, c.switched));
    }
    const std::tuple<int, const char*, const char*> unknown[] = {{2, "EPSG", "3857"}, {0, "NOSUCH", "1"}, {0, "EPSG", "999999"}};
    for (const auto& [axis, authority, code] : unknown)
        EXPECT_EQ(VxCrs::authoritativeAxisDirection(axis, authority, code), VxCrsAxisUnknown) << code << " " << axis;
    EXPECT_TRUE(VxOgcService::switchXY(nullptr));
}

// Rectangles projected: one piece (false) or two across 180 degrees (true), a failure leaving
// empty rectangles. Parallels and meridians stay straight in Mercator: the corners give the
// result. A LAEA rectangle's top edge bulges north between its corners, most on the central
// meridian. A polar view holds the pole; a Mercator view of the origin holds none. Into
// Mercator asked to wrap (a tile grid ends at 180): two pieces; without asking, one clamped.
TEST(Crs, ProjectsRectanglesAndSplitsThemAtTheAntimeridian) {
    VxRef<VxCrs> wgs = VxCrs::wgs84LongLat(), crs84 = VxCrs::fromUrn("CRS:84"), merc = epsg("3857"), laea = epsg("3035");
    // Points go east/north whatever the registry's order (4326 and 3035 are not): LAEA Europe's
    // natural origin at 10E 52N is (4321000, 3210000); a point past the pole fails alone.
    double px[2] = {10, 10}, py[2] = {52, 95};
    ASSERT_TRUE(wgs->transform(laea, px, py, 2) && !laea->transform(nullptr, px, py, 1));
    expectRectNear(VxRect(px[0], py[0], 0, 0), VxRect(4321000, 3210000, NAN, NAN), 1e-3, 1e-3);
    EXPECT_TRUE(px[1] == HUGE_VAL && py[1] == HUGE_VAL);
    double cx[2] = {5, 15}, cy[2] = {45, 55};
    wgs->transform(merc, cx, cy, 2);
    double tx[3] = {2821000, 5821000, 4321000}, ty[3] = {5000000, 5000000, 5000000};
    laea->transform(wgs, tx, ty, 3);
    EXPECT_GT(ty[2], std::max(ty[0], ty[1]) + 1.0);
    const double edge = 19000000 / kHalfWorld * 180.0;  // 170.68...
    const double lat = std::atan(std::sinh(5000000 / 6378137.0)) * 180.0 / M_PI;
    const VxRect acrossMerc(19000000, -5000000, 2 * kHalfWorld - 19000000, 5000000), acrossWgs(edge, -10, 360 - edge, 10);
    const VxRect eastMerc(19000000, NAN, kHalfWorld, NAN), westMerc(-kHalfWorld, NAN, -19000000, NAN);
    const struct { const char* name; VxRef<VxCrs> from, to; VxRect area; bool wrap, two; VxRect first, second; double tx, ty; } cases[] = {
        {"Mercator corners", crs84, merc, VxRect(5, 45, 15, 55), false, false, VxRect(cx[0], cy[0], cx[1], cy[1]), {}, 1e-6, 1e-6},
        {"LAEA bulge", laea, wgs, VxRect(2821000, 2000000, 5821000, 5000000), false, false, VxRect(tx[0], NAN, tx[1], ty[2]), {}, 1e-9, 1e-9},
        {"whole world into Mercator's square", wgs, merc, VxRect(-180, -90, 180, 90), false, false,
         VxRect(-kHalfWorld, -kHalfWorld, kHalfWorld, kHalfWorld), {}, 1e-3, 1.0},
        {"polar", epsg("3413"), wgs, VxRect(-1e6, -1e6, 1e6, 1e6), false, false, VxRect(-180, NAN, 180, 90), {}, 1e-9, 1e-9},
        {"Mercator origin", merc, merc, VxRect(-2e6, -1e6, 2e6, 1e6), true, false, VxRect(-2e6, -1e6, 2e6, 1e6), {}, 1.0, 1.0},
        {"beyond the pole", wgs, merc, VxRect(0, 91, 10, 95), false, false, {}, {}, 0, 0},
        {"inverted", wgs, merc, VxRect(10, 10, 5, 20), false, false, {}, {}, 0, 0},
        {"no target", wgs, nullptr, VxRect(0, 0, 10, 10), false, false, {}, {}, 0, 0},
        {"Mercator across into lon/lat", merc, wgs, VxRect(19000000, -5000000, -19000000 + 2 * kHalfWorld, 5000000), false, true,
         VxRect(edge, -lat, 180, lat), VxRect(-180, -lat, -edge, lat), 1e-6, 1e-6},
        // A geographic source that runs past +180 splits too, also onto itself.
        {"lon/lat past +180", wgs, wgs, VxRect(170, -10, 190, 10), false, true, VxRect(170, -10, 180, 10), VxRect(-180, -10, -170, 10), 1e-9, 1e-9},
        {"lon/lat past +180 into CRS:84", wgs, crs84, VxRect(170, -10, 190, 10), false, true, VxRect(170, -10, 180, 10),
         VxRect(-180, -10, -170, 10), 1e-9, 1e-9},
        // A view that stays on one side is one piece, wherever its longitudes start.
        {"lon/lat on one side", wgs, wgs, VxRect(-190, 0, -185, 5), false, false, VxRect(170, NAN, 175, NAN), {}, 1e-9, 0},
        {"Mercator wrapped", merc, merc, acrossMerc, true, true, eastMerc, westMerc, 1, 0},
        {"Mercator clamped", merc, merc, acrossMerc, false, false, VxRect(NAN, NAN, kHalfWorld, NAN), {}, 1, 0},
        {"lon/lat wrapped into Mercator", wgs, merc, acrossWgs, true, true, eastMerc, westMerc, 1, 0},
        {"lon/lat clamped into Mercator", wgs, merc, acrossWgs, false, false, VxRect(NAN, NAN, kHalfWorld, NAN), {}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VxRect r = c.area, second(1, 2, 3, 4);
        EXPECT_EQ(c.from->projectTo(c.to, r, second, c.wrap), c.two);
        expectRectNear(r, c.first, c.tx, c.ty);
        expectRectNear(second, c.second, c.two ? c.tx : 0, c.two ? c.ty : 0);
        if (c.from.get() == epsg("3413").get()) {
            EXPECT_TRUE(r.miny > 70 && r.miny < 85) << r.miny;  // the view's edge, well short of the pole
        }
    }
}

TEST(Crs, ConcurrentProjectionMatchesSingleThreaded) {
    std::vector<double> x0, y0;  // over Europe, in longitude/latitude
    for (int i = 0; i < 40 * 25; ++i) x0.push_back(-10.0 + i / 25 * 0.9), y0.push_back(35.0 + i % 25 * 1.1);
    // The points projected, a rectangle projected, and the points taken back through another transformation.
    using Result = std::tuple<bool, std::vector<double>, std::vector<double>, VxRect, std::vector<double>,
                              std::vector<double>>;
    auto project = [&](const VxRef<VxCrs>& target) {
        Result out{false, x0, y0, VxRect(-5, 40, 20, 60), {}, {}};
        auto& [ok, x, y, r, backX, backY] = out;
        ok = VxCrs::wgs84LongLat()->transform(target, x.data(), y.data(), x.size());
        VxRect second;
        VxCrs::wgs84LongLat()->projectTo(target, r, second);
        backX = x;
        backY = y;
        ok = ok && target->transform(VxCrs::wgs84LongLat(), backX.data(), backY.data(), backX.size());
        return out;
    };
    const char* codes[] = {"3857", "3035", "32632", "2154"};
    std::vector<Result> expected;
    for (const char* code : codes) {
        expected.push_back(project(epsg(code)));
        const auto& [ok, x, y, r, backX, backY] = expected.back();
        ASSERT_TRUE(ok && r.isValid()) << code;
        for (size_t i = 0; i < x0.size(); ++i)
            ASSERT_TRUE(std::fabs(backX[i] - x0[i]) <= 1e-7 && std::fabs(backY[i] - y0[i]) <= 1e-7) << code;
    }
    const int threads = 6;
    std::vector<int> mismatches(threads, 0);
    onThreads(threads, [&](int t) {
        for (int k = 0; k < 3 * 4; ++k) {
            const int c = (t + k) % 4;
            VxRef<VxCrs> target = VxCrs::fromUrn(VxString("EPSG:") + codes[c]);
            mismatches[t] += target.get() != epsg(codes[c]).get() || project(target) != expected[c];
        }
    });
    EXPECT_EQ(mismatches, std::vector<int>(threads, 0));
}

TEST(Feature, WarpPutsAMarkerWhereProjPutsItsCoordinate) {
    auto src = vxMake<VxRaster>(401, 401, VxRasterFormat::RGBA8);
    src->clear(40, 40, 40, 255);
    src->setColor(200, 200, VxColor(255, 0, 0));
    const VxRect bounds(-0.025, 39.975, 20.025, 60.025);  // 0.05 degree pixels; (200, 200) is on 10E 50N
    auto f = featureOf(src, bounds);
    double mx = 10, my = 50;
    ASSERT_TRUE(VxCrs::wgs84LongLat()->transform(epsg("3857"), &mx, &my, 1));
    VxRect expected = bounds, second;
    VxCrs::wgs84LongLat()->projectTo(epsg("3857"), expected, second);

    for (bool bilinear : {false, true}) {
        VxProjectParams params;
        params.bilinear = bilinear;
        VxRef<VxFeature> p = projected(f, epsg("3857"), &params);
        ASSERT_TRUE(p);
        const VxRaster& r = *p->rasterGeometry()->raster();
        EXPECT_EQ(std::make_pair(r.width(), r.height()), std::make_pair(401, 401));
        EXPECT_EQ(p->crs().get(), epsg("3857").get());
        EXPECT_EQ(p->id(), f->id());
        expectRectNear(p->rasterGeometry()->bounds(), expected, 1, 1);
        int bestX = -1, bestY = -1, best = 40;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const VxColor c = r.color(x, y);
                EXPECT_EQ(c.a, 255);  // a lat/lon rectangle is a rectangle in Mercator
                if (c.r > best) { best = c.r; bestX = x; bestY = y; }
            }
        ASSERT_GE(bestX, 0) << "marker lost, bilinear " << bilinear;
        const auto want = pixelOf(*p, mx, my);
        EXPECT_LE(std::fabs(bestX - want.first), 1.0) << bilinear;
        EXPECT_LE(std::fabs(bestY - want.second), 1.0) << bilinear;
    }
}

// Across 180 degrees: one piece in Mercator from lon/lat, two (east, then west) in lon/lat from
// Mercator, sharing the width as the source's columns fall into them. The ramp runs on across the
// seam and every pixel is covered.
TEST(Feature, RasterAcrossTheAntimeridianStaysContinuous) {
    const double x0 = 19000000, x1 = 21000000, share = (kHalfWorld - x0) / (x1 - x0);
    const struct { VxRef<VxFeature> f; VxRef<VxCrs> to; std::vector<VxRect> pieces; std::vector<double> widths; } cases[] = {
        {featureOf(gradient(200, 100), VxRect(170, -20, 190, 20)), epsg("3857"),
         {VxRect(kHalfWorld * 170 / 180, NAN, kHalfWorld * 190 / 180, NAN)}, {200}},
        {featureOf(gradient(300, 100), VxRect(x0, -1000000, x1, 1000000), epsg("3857")), VxCrs::wgs84LongLat(),
         {VxRect(x0 / kHalfWorld * 180, NAN, 180, NAN), VxRect(-180, NAN, x1 / kHalfWorld * 180 - 360, NAN)},
         {300 * share, 300 * (1 - share)}}};
    for (const auto& c : cases) {
        std::vector<VxRef<VxFeature>> out;
        ASSERT_TRUE(c.f->projectTo(c.to, out, nullptr, true));
        ASSERT_EQ(out.size(), c.pieces.size());
        for (size_t i = 0; i < out.size(); ++i) {
            expectRectNear(out[i]->rasterGeometry()->bounds(), c.pieces[i], c.to->isGeographic() ? 1e-6 : 1, 0);
            EXPECT_EQ(out[i]->rasterGeometry()->raster()->height(), 100);
            EXPECT_NEAR(out[i]->rasterGeometry()->raster()->width(), c.widths[i], 1);
        }
        for (int y : {0, 50, 99}) {
            std::vector<int> ramp;
            for (const auto& p : out)
                for (int x = 0; x < p->rasterGeometry()->raster()->width(); ++x) {
                    ASSERT_EQ(p->rasterGeometry()->raster()->color(x, y).a, 255) << x << "," << y;
                    ramp.push_back(p->rasterGeometry()->raster()->color(x, y).r);
                }
            EXPECT_TRUE(ramp.front() <= 2 && ramp.back() >= 253) << y;
            for (size_t x = 1; x < ramp.size(); ++x) ASSERT_TRUE(ramp[x] >= ramp[x - 1] && ramp[x] <= ramp[x - 1] + 3) << x;
        }
    }
}

// The second half of a view across 180 degrees, fetched in lon/lat at -180..-170; one already
// overlapping is left where it is; in lon/lat the period is 360 degrees, also without warping.
TEST(Feature, TargetAreaBringsAPieceNextToTheView) {
    auto piece = featureOf(gradient(50, 50), VxRect(-180, -10, -170, 10));
    VxRef<VxFeature> plain = projected(piece, epsg("3857"));
    ASSERT_TRUE(plain);
    const VxRect p = plain->rasterGeometry()->bounds();
    EXPECT_NEAR(p.minx, -kHalfWorld, 1);
    const struct { VxRef<VxCrs> crs; VxRect view, bounds; double tolerance; } cases[] = {
        {epsg("3857"), VxRect(19000000, -1500000, 21500000, 1500000),
         VxRect(kHalfWorld, p.miny, kHalfWorld * 190 / 180, p.maxy), 1},
        {epsg("3857"), VxRect(-20100000, -1500000, -19000000, 1500000), VxRect(-kHalfWorld, p.miny, NAN, p.maxy), 1},
        {VxCrs::wgs84LongLat(), VxRect(175, -5, 185, 5), VxRect(180, -10, 190, 10), 1e-9}};
    for (const auto& c : cases) {
        VxProjectParams view;
        view.targetArea = c.view;
        VxRef<VxFeature> placed = projected(piece, c.crs, &view);
        ASSERT_TRUE(placed);
        expectRectNear(placed->rasterGeometry()->bounds(), c.bounds, c.tolerance, 1e-9);
    }
}

TEST(Feature, SameSystemSharesTheRasterButNotTheBoundsAndFailureAppendsNothing) {
    auto f = featureOf(gradient(4, 4), VxRect(0, 0, 4, 4));
    std::vector<VxRef<VxFeature>> out;
    ASSERT_TRUE(f->projectTo(VxCrs::wgs84LongLat(), out, nullptr, true));
    ASSERT_TRUE(f->projectTo(VxCrs::fromAuthorityAndCode("CRS", "84"), out, nullptr, true));
    ASSERT_EQ(out.size(), 2u);
    for (const auto& p : out) {
        EXPECT_EQ(p->rasterGeometry()->raster().get(), f->rasterGeometry()->raster().get());
        EXPECT_EQ(p->rasterGeometry()->bounds(), f->rasterGeometry()->bounds());
    }
    out[0]->move(10, 20);
    EXPECT_EQ(out[0]->rasterGeometry()->bounds(), VxRect(10, 20, 14, 24));
    EXPECT_EQ(f->rasterGeometry()->bounds(), VxRect(0, 0, 4, 4));
    out.clear();
    EXPECT_FALSE(featureOf(gradient(4, 4), VxRect())->projectTo(epsg("3857"), out, nullptr, true));
    EXPECT_FALSE(f->projectTo(nullptr, out, nullptr, true));
    auto noRaster = vxMake<VxFeature>(vxMake<VxRasterGeometry>(nullptr, VxRect(0, 0, 1, 1)), VxCrs::wgs84LongLat());
    EXPECT_FALSE(noRaster->projectTo(epsg("3857"), out, nullptr, true));
    EXPECT_TRUE(out.empty());
}

// In Lambert equal area a lon/lat rectangle is curved: the result's corners lie outside the source.
TEST(Feature, PaletteRastersKeepTheirPaletteAndMarkOutsideTransparent) {
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{VxColor(255, 0, 0), VxColor(0, 0, 255)});
    auto src = vxMake<VxRaster>(64, 64, VxRasterFormat::Palette8, pal);
    for (int i = 0; i < 64 * 64; ++i) src->setSample(i % 64, i / 64, 0, (i % 64 / 8 + i / 64 / 8) % 2);
    VxRef<VxFeature> p = projected(featureOf(src, VxRect(0, 40, 30, 60)), epsg("3035"));
    ASSERT_TRUE(p);
    const VxRaster& r = *p->rasterGeometry()->raster();
    ASSERT_EQ(r.format(), VxRasterFormat::Palette8);
    // A transparent entry is added to a copy; the source's palette is left alone.
    EXPECT_EQ(r.palette()->entries(), (std::vector<VxColor>{VxColor(255, 0, 0), VxColor(0, 0, 255), VxColor(0, 0, 0, 0)}));
    EXPECT_EQ(pal->size(), 2);
    EXPECT_EQ(std::make_pair(r.sample(0, 0), r.sample(r.width() - 1, 0)), std::make_pair(2.0, 2.0));
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < r.width() * r.height(); ++i) counts[static_cast<int>(r.sample(i % r.width(), i / r.width()))]++;
    EXPECT_TRUE(counts[0] > 1000 && counts[1] > 1000);
    // A palette that already has a transparent entry lends it.
    auto withClear = vxMake<VxPalette>(std::vector<VxColor>{VxColor(1, 2, 3, 0), VxColor(0, 255, 0)});
    auto src2 = vxMake<VxRaster>(16, 16, VxRasterFormat::Palette8, withClear);
    for (int i = 0; i < 16 * 16; ++i) src2->setSample(i % 16, i / 16, 0, 1);
    VxRef<VxFeature> p2 = projected(featureOf(src2, VxRect(0, 40, 30, 60)), epsg("3035"));
    ASSERT_TRUE(p2);
    const VxRaster& r2 = *p2->rasterGeometry()->raster();
    EXPECT_EQ(r2.palette().get(), withClear.get());
    EXPECT_EQ(std::make_pair(r2.sample(0, 0), r2.sample(8, 8)), std::make_pair(0.0, 1.0));
}

// Each value names its source pixel (column * 256 + row); compared with PROJ asked for every pixel,
// the approximation may move a sample by up to an eighth of a pixel.
TEST(Feature, DataRastersKeepTheirSampleTypeAndSampleWhereProjSays) {
    const int n = 256;
    auto src = vxMake<VxRaster>(n, n, VxSampleType::Float32, 1);
    for (int i = 0; i < n * n; ++i) src->setSample(i / n, i % n, 0, i);
    const VxRect bounds(0, 40, 30, 60);
    VxRef<VxFeature> p = projected(featureOf(src, bounds), epsg("3035"));
    ASSERT_TRUE(p);
    const VxRaster& r = *p->rasterGeometry()->raster();
    const VxRect& b = p->rasterGeometry()->bounds();
    ASSERT_EQ(r.format(), VxRasterFormat::Float32);
    EXPECT_TRUE(std::isnan(r.sample(0, 0)));  // outside: no value, drawn transparent
    std::vector<double> wx, wy;
    std::vector<std::pair<int, int>> at;
    for (int y = 0; y < r.height(); y += 3)
        for (int x = 0; x < r.width(); ++x) {
            at.emplace_back(x, y);
            wx.push_back(b.minx + (x + 0.5) * b.width() / r.width());
            wy.push_back(b.maxy - (y + 0.5) * b.height() / r.height());
        }
    ASSERT_TRUE(epsg("3035")->transform(VxCrs::wgs84LongLat(), wx.data(), wy.data(), wx.size()));
    int inside = 0, off = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        const double u = (wx[k] - bounds.minx) / bounds.width() * n;
        const double v = (bounds.maxy - wy[k]) / bounds.height() * n;
        const double value = r.sample(at[k].first, at[k].second);
        const bool in = u >= 0 && u < n && v >= 0 && v < n;
        if (std::fabs(u - std::round(u)) > 0.2 && std::fabs(v - std::round(v)) > 0.2) {
            ASSERT_EQ(in, !std::isnan(value)) << at[k].first << "," << at[k].second;
        }
        if (!in || std::isnan(value)) continue;
        ++inside;
        const int sx = static_cast<int>(value) / n, sy = static_cast<int>(value) % n;
        // A different pixel only where the exact point lies within the allowed error of its border.
        auto distance = [](double c, int cell) { return std::max({0.0, cell - c, c - (cell + 1)}); };
        ASSERT_LE(distance(u, sx), 0.13) << at[k].first << "," << at[k].second << " u " << u << " got " << sx;
        ASSERT_LE(distance(v, sy), 0.13) << at[k].first << "," << at[k].second << " v " << v << " got " << sy;
        if (sx != static_cast<int>(u) || sy != static_cast<int>(v)) ++off;
    }
    EXPECT_GT(inside, static_cast<int>(at.size()) / 2);
    EXPECT_LT(off, inside / 10);
}

TEST(Feature, ClipKeepsWholePixelsInside) {
    auto f = featureOf(gradient(10, 10), VxRect(0, 0, 100, 100));
    auto part = f->clipByRect(VxRect(25, 0, 60, 30));
    ASSERT_TRUE(part);
    const VxRaster& r = *part->rasterGeometry()->raster();
    EXPECT_EQ(part->rasterGeometry()->bounds(), VxRect(20, 0, 60, 30));
    ASSERT_EQ(std::make_pair(r.width(), r.height()), std::make_pair(4, 3));
    // Top-left of the part is source column 2, row 7.
    EXPECT_EQ(r.color(0, 0), f->rasterGeometry()->raster()->color(2, 7));
    EXPECT_EQ(r.color(3, 2), f->rasterGeometry()->raster()->color(5, 9));
    EXPECT_FALSE(f->clipByRect(VxRect(200, 200, 300, 300)));
    auto whole = f->clipByRect(VxRect(-50, -50, 150, 150));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->rasterGeometry()->raster().get(), f->rasterGeometry()->raster().get());
}

TEST(Feature, IdsAreUniqueAcrossThreads) {
    std::vector<std::vector<uint64_t>> got(4);
    onThreads(4, [&](int t) { for (int i = 0; i < 1000; ++i) got[t].push_back(VxId::next().value); });
    std::set<uint64_t> all;
    for (const auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.count(0), 0u);
}

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

#include "ogc/ogcservice.h"
#include "support/common.h"
#include "vx/exception.h"

TEST(Crs, InterningYieldsTheSameObject) {
    VxRef<VxCrs> a = VxCrs::fromAuthorityAndCode("EPSG", "4326");
    EXPECT_EQ(a.get(), VxCrs::fromAuthorityAndCode(" Epsg ", "4326").get());
    EXPECT_EQ(a.get(), VxCrs::wgs84LongLat().get());
    VxRef<VxCrs> crs84 = VxCrs::fromAuthorityAndCode("CRS", "84");
    EXPECT_NE(crs84.get(), a.get());
    EXPECT_EQ(crs84.get(), VxCrs::fromAuthorityAndCode("OGC", "CRS84").get());
    // Same datum, only the registry's axis order differs: no transformation needed.
    EXPECT_TRUE(crs84->compatibleWith(a) && *crs84 == *a);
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
    // A failed lookup is not remembered as a valid system.
    EXPECT_THROW(VxCrs::fromAuthorityAndCode("EPSG", "999999"), VxException);
}

TEST(Crs, AxisDirectionsAndSwitchXY) {
    const std::tuple<int, const char*, const char*, VxCrsAxisDirection> axes[] = {
        {0, "EPSG", "4326", VxCrsAxisNorth},  {1, "EPSG", "4326", VxCrsAxisEast},
        {0, "EPSG", "3857", VxCrsAxisEast},   {1, "EPSG", "3857", VxCrsAxisNorth},
        {0, "CRS", "84", VxCrsAxisEast},      {1, "CRS", "84", VxCrsAxisNorth},
        {0, "EPSG", "3035", VxCrsAxisNorth},  {1, "EPSG", "3035", VxCrsAxisEast},
        {2, "EPSG", "3857", VxCrsAxisUnknown}, {0, "NOSUCH", "1", VxCrsAxisUnknown},
        {0, "EPSG", "999999", VxCrsAxisUnknown},
        {0, "EPSG", "2053", VxCrsAxisWest}};  // Hartebeesthoek94 / Lo15: westing, southing
    for (const auto& [axis, authority, code, direction] : axes)
        EXPECT_EQ(VxCrs::authoritativeAxisDirection(axis, authority, code), direction) << code << " " << axis;
    for (const auto& [code, swapped] : std::vector<std::pair<const char*, bool>>{
             {"EPSG:4326", true}, {"EPSG:3857", false}, {"CRS:84", false}, {"EPSG:3035", true}, {"EPSG:2053", true},
             {"EPSG:32632", false}})
        EXPECT_EQ(VxOgcService::switchXY(VxCrs::fromUrn(code)), swapped) << code;
    EXPECT_TRUE(VxOgcService::switchXY(nullptr));
}

TEST(Crs, UnitsAndKinds) {
    EXPECT_NEAR(epsg("4326")->lengthUnit(), 2 * M_PI * 6378137.0 / 360.0, 1e-6);
    EXPECT_DOUBLE_EQ(epsg("3857")->lengthUnit(), 1.0);
    // NAD83 / New York Long Island (ftUS).
    EXPECT_NEAR(epsg("2263")->lengthUnit(), 1200.0 / 3937.0, 1e-12);
    EXPECT_TRUE(epsg("4326")->isGeographic());
    EXPECT_TRUE(VxCrs::fromUrn("CRS:84")->isGeographic());
    EXPECT_FALSE(epsg("3857")->isGeographic());
    // A compound system is judged by its horizontal part: Amersfoort / RD New + NAP.
    EXPECT_FALSE(epsg("7415")->isGeographic());
    EXPECT_DOUBLE_EQ(epsg("7415")->lengthUnit(), 1.0);
    // Web Mercator by its method: the spherical Mercator of the old EPSG:3785 is not.
    for (const auto& [code, mercator] : std::vector<std::pair<const char*, bool>>{
             {"3857", true}, {"900913", true}, {"4326", false}, {"3395", false}, {"3785", false}})
        EXPECT_EQ(epsg(code)->isWebMercator(), mercator) << code;
}

TEST(Crs, TransformsPointsEastNorth) {
    // 4326 is latitude first in the registry, but the engine always hands over lon/lat.
    double x[3] = {10.0, 0.0, 10.0}, y[3] = {50.0, 0.0, 95.0};
    ASSERT_TRUE(VxCrs::wgs84LongLat()->transform(epsg("3857"), x, y, 3));
    EXPECT_NEAR(x[0], 1113194.9079, 1e-3);
    EXPECT_NEAR(y[0], 6446275.8410, 1e-3);
    EXPECT_NEAR(x[1], 0.0, 1e-6);
    EXPECT_NEAR(y[1], 0.0, 1e-6);
    EXPECT_EQ(x[2], HUGE_VAL);
    EXPECT_EQ(y[2], HUGE_VAL);

    ASSERT_TRUE(epsg("3857")->transform(VxCrs::fromUrn("CRS:84"), x, y, 1));
    EXPECT_NEAR(x[0], 10.0, 1e-9);
    EXPECT_NEAR(y[0], 50.0, 1e-9);

    // LAEA Europe's natural origin is at 10E 52N, (4321000, 3210000) east/north.
    x[0] = 10.0;
    y[0] = 52.0;
    ASSERT_TRUE(VxCrs::wgs84LongLat()->transform(epsg("3035"), x, y, 1));
    EXPECT_NEAR(x[0], 4321000.0, 1e-3);
    EXPECT_NEAR(y[0], 3210000.0, 1e-3);
    EXPECT_FALSE(epsg("3035")->transform(nullptr, x, y, 1));
}

TEST(Crs, ProjectsRectangles) {
    VxRef<VxCrs> wgs = VxCrs::wgs84LongLat();
    VxRef<VxCrs> merc = epsg("3857");
    VxRect second(1, 2, 3, 4);

    // Parallels and meridians stay straight in Mercator: the corners give the result.
    VxRect r(5, 45, 15, 55);
    EXPECT_FALSE(VxCrs::fromUrn("CRS:84")->projectTo(merc, r, second));
    EXPECT_TRUE(second.isNull());
    double cx[2] = {5, 15}, cy[2] = {45, 55};
    wgs->transform(merc, cx, cy, 2);
    expectRectNear(r, VxRect(cx[0], cy[0], cx[1], cy[1]), 1e-6, 1e-6);

    // The top edge of a LAEA rectangle bulges north between its corners: the result
    // must reach the bulge, not just the corners. Centred on the projection's central
    // meridian, where the bulge peaks.
    r = VxRect(2821000, 2000000, 5821000, 5000000);
    VxRef<VxCrs> laea = epsg("3035");
    EXPECT_FALSE(laea->projectTo(wgs, r, second));
    double tx[3] = {2821000, 5821000, 4321000}, ty[3] = {5000000, 5000000, 5000000};
    laea->transform(wgs, tx, ty, 3);
    EXPECT_GT(ty[2], std::max(ty[0], ty[1]) + 1.0);
    expectRectNear(r, VxRect(tx[0], NAN, tx[1], ty[2]), 1e-9, 1e-9);

    // The whole world clamps to Mercator's square instead of stopping short of the poles.
    r = VxRect(-180, -90, 180, 90);
    EXPECT_FALSE(wgs->projectTo(merc, r, second));
    expectRectNear(r, VxRect(-kHalfWorld, -kHalfWorld, kHalfWorld, kHalfWorld), 1e-3, 1.0);

    // A polar view holds the pole: all longitudes, up to 90N.
    r = VxRect(-1000000, -1000000, 1000000, 1000000);
    EXPECT_FALSE(epsg("3413")->projectTo(wgs, r, second));
    EXPECT_DOUBLE_EQ(r.minx, -180.0);
    EXPECT_DOUBLE_EQ(r.maxx, 180.0);
    EXPECT_DOUBLE_EQ(r.maxy, 90.0);
    EXPECT_GT(r.miny, 70.0);
    EXPECT_LT(r.miny, 85.0);
}

TEST(Crs, ProjectionFailuresYieldAnEmptyRectangle) {
    // Beyond the pole, inverted, no target.
    const std::pair<VxRect, VxRef<VxCrs>> cases[] = {
        {VxRect(0, 91, 10, 95), epsg("3857")}, {VxRect(10, 10, 5, 20), epsg("3857")}, {VxRect(0, 0, 10, 10), nullptr}};
    for (auto [r, target] : cases) {
        VxRect second;
        EXPECT_FALSE(VxCrs::wgs84LongLat()->projectTo(target, r, second));
        EXPECT_TRUE(r.isNull());
    }
}

TEST(Crs, AntimeridianSplitsGeographicResults) {
    VxRef<VxCrs> wgs = VxCrs::wgs84LongLat();
    // A Mercator view from 19,000,000 across 180 degrees to 19,000,000 west of it.
    VxRect r(19000000, -5000000, -19000000 + 2 * kHalfWorld, 5000000), second;
    ASSERT_TRUE(epsg("3857")->projectTo(wgs, r, second));
    const double edge = 19000000 / kHalfWorld * 180.0;  // 170.68...
    const double lat = std::atan(std::sinh(5000000 / 6378137.0)) * 180.0 / M_PI;
    EXPECT_NEAR(r.minx, edge, 1e-6);
    EXPECT_DOUBLE_EQ(r.maxx, 180.0);
    EXPECT_DOUBLE_EQ(second.minx, -180.0);
    EXPECT_NEAR(second.maxx, -edge, 1e-6);
    for (const VxRect* p : {&r, &second}) expectRectNear(*p, VxRect(NAN, -lat, NAN, lat), 0, 1e-6);

    // A geographic source that runs past +180 splits too, also onto itself.
    for (const VxRef<VxCrs>& target : {wgs, VxCrs::fromUrn("CRS:84")}) {
        r = VxRect(170, -10, 190, 10);
        second = VxRect();
        ASSERT_TRUE(wgs->projectTo(target, r, second));
        EXPECT_NEAR(r.minx, 170, 1e-9);
        EXPECT_DOUBLE_EQ(r.maxx, 180);
        EXPECT_DOUBLE_EQ(second.minx, -180);
        EXPECT_NEAR(second.maxx, -170, 1e-9);
        EXPECT_NEAR(second.maxy, 10, 1e-9);
    }
    // A view that stays on one side is one piece, wherever its longitudes start.
    r = VxRect(-190, 0, -185, 5);
    EXPECT_FALSE(wgs->projectTo(wgs, r, second));
    expectRectNear(r, VxRect(170, NAN, 175, NAN), 1e-9, 0);
    EXPECT_TRUE(second.isNull());

    // Into Mercator, asked to wrap (a tile grid ends at 180): from Mercator past the
    // edge and from longitudes past 180, two pieces; without asking, one clamped piece.
    VxRef<VxCrs> merc = epsg("3857");
    const struct { VxRef<VxCrs> from; VxRect area; } wraps[] = {
        {merc, VxRect(19000000, -5000000, 2 * kHalfWorld - 19000000, 5000000)},
        {wgs, VxRect(19000000 / kHalfWorld * 180, -10, 360 - 19000000 / kHalfWorld * 180, 10)}};
    for (const auto& w : wraps) {
        r = w.area;
        ASSERT_TRUE(w.from->projectTo(merc, r, second, true));
        EXPECT_NEAR(r.minx, 19000000, 1);
        EXPECT_NEAR(r.maxx, kHalfWorld, 1e-6);
        EXPECT_NEAR(second.minx, -kHalfWorld, 1e-6);
        EXPECT_NEAR(second.maxx, -19000000, 1);
        r = w.area;
        EXPECT_FALSE(w.from->projectTo(merc, r, second));
        EXPECT_LE(r.maxx, kHalfWorld);
    }
}

TEST(Crs, ConcurrentProjectionMatchesSingleThreaded) {
    // Points spread over Europe, in longitude/latitude.
    std::vector<double> x0, y0;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 25; ++j) {
            x0.push_back(-10.0 + i * 0.9);
            y0.push_back(35.0 + j * 1.1);
        }
    // The points projected, a rectangle projected, and the points taken back again through
    // another cached transformation.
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
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int k = 0; k < 4; ++k) {
                    const int c = (t + k) % 4;
                    VxRef<VxCrs> target = VxCrs::fromUrn(VxString("EPSG:") + codes[c]);
                    if (target.get() != epsg(codes[c]).get() || project(target) != expected[c]) ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

/*
 * Checks canvas pixel work: straight-alpha source-over blending, drawing a raster into the pixels
 * a world-to-pixel transform gives with nearest and bilinear filters and palette transparency, and
 * a PNG round trip that must read back every pixel unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>

#include "support/common.h"
#include "vx/canvas.h"
#include "vx/imagehandler.h"

namespace {
VxRef<VxRaster> quad() {
    // 2x2: red, green / blue, white; top row first.
    auto r = vxMake<VxRaster>(2, 2, VxRasterFormat::RGBA8);
    r->setColor(0, 0, VxColor(255, 0, 0));
    r->setColor(1, 0, VxColor(0, 255, 0));
    r->setColor(0, 1, VxColor(0, 0, 255));
    r->setColor(1, 1, VxColor(255, 255, 255));
    return r;
}
}  // namespace

TEST(Canvas, BlendsSourceOverWithStraightAlpha) {
    VxCanvas c(2, 1, VxColor(0, 0, 255, 255));
    c.blendPixel(0, 0, VxColor(255, 0, 0, 128));
    // Half-alpha red over opaque blue gives red 255*128/255 = 128 and blue 255*127/255 = 127,
    // while alpha stays opaque.
    EXPECT_TRUE(near(c.pixel(0, 0), VxColor(128, 0, 127, 255)));
    c.setPixel(1, 0, VxColor(0, 0, 0, 0));
    c.blendPixel(1, 0, VxColor(255, 0, 0, 128));
    EXPECT_EQ(c.pixel(1, 0), VxColor(255, 0, 0, 128));  // over nothing the colour stays, not darkened
    c.blendPixel(1, 0, VxColor(0, 255, 0, 0));
    EXPECT_EQ(c.pixel(1, 0), VxColor(255, 0, 0, 128));
    c.blendPixel(5, 5, VxColor(1, 2, 3));  // outside: ignored
}

TEST(Canvas, DrawsRasterWhereTheTransformPutsIt) {
    const VxTransform2 t = VxTransform2::fromView(VxRect(1000, 2000, 1200, 2200), 100, 100);  // 2 units a pixel
    // World x 1040..1080, y 2120..2160 -> columns 20..39, rows 20..39.
    VxCanvas c(100, 100, VxColor(0, 0, 0, 0));
    // Each raster pixel spans 20 world units, that is 10 canvas pixels, so red fills columns
    // 20..29 and green 30..39 of the top rows.
    c.drawRaster(*quad(), VxRect(1040, 2120, 1080, 2160), t, VxCanvas::Filter::Nearest);
    const std::tuple<int, int, VxColor> expected[] = {
        {20, 20, VxColor(255, 0, 0)}, {29, 29, VxColor(255, 0, 0)},     {30, 20, VxColor(0, 255, 0)},
        {20, 30, VxColor(0, 0, 255)}, {39, 39, VxColor(255, 255, 255)}, {19, 25, VxColor(0, 0, 0, 0)},
        {40, 25, VxColor(0, 0, 0, 0)}, {25, 19, VxColor(0, 0, 0, 0)},   {25, 40, VxColor(0, 0, 0, 0)}};
    for (const auto& [x, y, color] : expected) EXPECT_EQ(c.pixel(x, y), color) << x << "," << y;

    // Bilinear: block centres keep their colour, the seam between red and green mixes them.
    VxCanvas b(100, 100, VxColor(0, 0, 0, 0));
    b.drawRaster(*quad(), VxRect(1040, 2120, 1080, 2160), t, VxCanvas::Filter::Bilinear);
    EXPECT_EQ(b.pixel(22, 22), VxColor(255, 0, 0));
    // Column 29 is the last of the red block, next to green, so bilinear sampling mixes green in
    // there.
    const VxColor seam = b.pixel(29, 22);
    EXPECT_TRUE(seam.r > 100 && seam.g > 20 && seam.a == 255);
    EXPECT_EQ(b.pixel(40, 25).a, 0);

    // A palette raster shows the background through transparent entries.
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{VxColor(0, 0, 0, 0), VxColor(255, 255, 0, 255)});
    auto r = vxMake<VxRaster>(2, 1, VxRasterFormat::Palette8, pal);
    // Sets the second pixel to the yellow entry; the test expects the first to show the blue
    // background.
    r->setSample(1, 0, 0, 1);
    VxCanvas p(4, 2, VxColor(0, 0, 255, 255));
    p.drawRaster(*r, VxRect(0, 0, 4, 2), VxTransform2::fromView(VxRect(0, 0, 4, 2), 4, 2), VxCanvas::Filter::Nearest);
    // Each raster pixel covers 2x2 canvas pixels, so (1,1) lies under the first and (2,0) under
    // the second.
    EXPECT_EQ(p.pixel(1, 1), VxColor(0, 0, 255, 255));
    EXPECT_EQ(p.pixel(2, 0), VxColor(255, 255, 0, 255));
}

TEST(Canvas, PngWriteAndReadBack) {
    VxCanvas c(30, 20, VxColor(10, 20, 30, 255));
    c.drawRaster(*quad(), VxRect(0, 0, 10, 10), VxTransform2::fromView(VxRect(0, 0, 30, 20), 30, 20));
    c.blendPixel(29, 19, VxColor(200, 0, 0, 100));
    // The process id keeps concurrent test runs from writing the same file.
    const std::string path = ::testing::TempDir() + "canvas_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(c.writePng(path));
    std::ifstream f(path, std::ios::binary);
    auto g = VxImageHandler::streamIn("png", nullptr, f);
    // Removed before the checks so that a failing ASSERT, which returns at once, still leaves no
    // file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(g);
    const VxRaster& r = *g->raster();
    ASSERT_EQ(r.width(), 30);
    ASSERT_EQ(r.height(), 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(r.color(x, y), c.pixel(x, y)) << x << "," << y;
    // A path in a missing directory must make writePng return false.
    EXPECT_FALSE(c.writePng("/nonexistent-dir/x.png"));
}

/*
 * Checks raster visualizers by drawing their presentations onto canvases and reading pixels back.
 * The RGB visualizer copies the raster's colours into the feature's bounds, scaled by its own
 * opacity and by the render state's value, and cut to the state's clip. The colour-table
 * visualizer colours palette indices or float samples by table key and leaves uncovered values
 * transparent. The helpers set up a view where one world unit is one pixel and y points up, so
 * world y 60 lands on pixel row 40.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

#include "support/common.h"
#include "vx/rastervis.h"

namespace {
// A 100 x 100 canvas showing world (0, 0)..(100, 100), one unit a pixel.
VxSGRenderState2 viewState(const VxRect& clip = VxRect(), double value = 0) {
    const VxRect area(0, 0, 100, 100);
    // The same rectangle is both the viewed area and the state's area; the clip and value pass
    // straight into the state, and a value of 0.5 halves colours in the first test.
    return VxSGRenderState2(VxTransform2::fromView(area, 100, 100), area, clip, value);
}

// Each entry becomes one key of the table; a non-null fallback colours values below the first key,
// as the last palette check shows.
VxRef<VxKeyedAttributeVariable> colors(std::vector<std::pair<int, VxColor>> entries, const VxColor* fallback = nullptr) {
    auto table = vxMake<VxKeyValueTable>();
    for (const auto& [key, color] : entries) table->add(key, color);
    return vxMake<VxKeyedAttributeVariable>(0, table, fallback);
}

// Pixels of row 5 at the given columns, drawn by the visualizer.
std::vector<VxColor> row5(const VxRef<VxRasterVis>& vis, const VxRef<VxFeature>& f, std::vector<int> columns) {
    // A fresh canvas reads as kNone wherever nothing was drawn, which is how uncoloured values
    // show up in the returned row.
    VxCanvas canvas(100, 100);
    vis->createPresentation2(f, VxCreatePresParams())->draw(canvas, viewState());
    std::vector<VxColor> out;
    for (int x : columns) out.push_back(canvas.pixel(x, 5));
    return out;
}

const VxColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kNone(0, 0, 0, 0);
}  // namespace

TEST(RasterVis, RgbVisDrawsTheRasterWithItsOpacityInsideTheClip) {
    auto raster = vxMake<VxRaster>(2, 1, VxRasterFormat::RGBA8);
    raster->setColor(0, 0, kRed);
    raster->setColor(1, 0, VxColor(0, 0, 255, 0));
    // Each of the two raster pixels spans twenty columns, so columns 40..59 get the fully
    // transparent blue and stay white.
    auto f = featureOf(raster, VxRect(20, 40, 60, 60));  // columns 20..59, rows 40..59
    auto opaque = VxRasterVis::createRGBVis(nullptr, 255, 0);
    auto node = opaque->createPresentation2(f, VxCreatePresParams());
    ASSERT_TRUE(node);
    VxCanvas canvas(100, 100, kWhite);
    node->draw(canvas, viewState());
    for (const auto& [x, y, c] : std::vector<std::tuple<int, int, VxColor>>{
             {20, 40, kRed}, {39, 59, kRed}, {40, 50, kWhite}, {19, 50, kWhite}, {30, 39, kWhite}})
        EXPECT_EQ(canvas.pixel(x, y), c) << x << "," << y;
    // The visualizer's opacity, and a render state's reduction, each halve the colour.
    VxCanvas half(100, 100, kWhite), reduced(100, 100, kWhite);
    VxRasterVis::createRGBVis(nullptr, 128, 1)->createPresentation2(f, VxCreatePresParams())->draw(half, viewState());
    node->draw(reduced, viewState(VxRect(), 0.5));
    // Opacity 128 over white turns red into about (255, 127, 127), so near is used instead of
    // exact equality.
    EXPECT_TRUE(near(half.pixel(25, 45), VxColor(255, 127, 127, 255)));
    EXPECT_TRUE(near(reduced.pixel(25, 45), VxColor(255, 127, 127, 255)));
    // A null feature yields no presentation at all.
    EXPECT_FALSE(opaque->createPresentation2(nullptr, VxCreatePresParams()));

    // The clip limits what is drawn: world (10, 70)..(30, 90) is columns 10..29, rows 10..29.
    raster->clear(0, 255, 0, 255);
    VxCanvas clipped(100, 100);
    VxRasterVis::createRGBVis(nullptr, 255, 1)
        ->createPresentation2(featureOf(raster, VxRect(0, 0, 100, 100)), VxCreatePresParams())
        ->draw(clipped, viewState(VxRect(10, 70, 30, 90)));
    for (const auto& [x, y, c] : std::vector<std::tuple<int, int, VxColor>>{
             {10, 10, kGreen}, {29, 29, kGreen}, {9, 15, kNone}, {30, 15, kNone}, {15, 9, kNone}, {15, 30, kNone}})
        EXPECT_EQ(clipped.pixel(x, y), c) << x << "," << y;
}

TEST(RasterVis, ColorTableColoursClassesWithoutBlendingAndLeavesTheRestTransparent) {
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{kRed, kRed, kGreen, kBlue});
    auto raster = vxMake<VxRaster>(4, 1, VxRasterFormat::Palette8, pal);
    for (int i = 0; i < 4; ++i) raster->setSample(i, 0, 0, i);
    // At ten columns per raster pixel, columns 5, 15 and 19 hold indices 0, 1 and 1, column 20
    // index 2, column 35 index 3, and column 45 lies outside the feature.
    auto f = featureOf(raster, VxRect(0, 90, 40, 100));  // ten columns per pixel, rows 0..9
    // Index 1 has no entry of its own: it takes the colour of the key below it.
    auto vis = VxRasterVis::createFromColorTable(colors({{0, kRed}, {2, kGreen}, {3, kBlue}}));
    EXPECT_EQ(row5(vis, f, {5, 15, 19, 20, 35, 45}), (std::vector<VxColor>{kRed, kRed, kRed, kGreen, kBlue, kNone}));
    // Values below the first key have no colour, unless the variable gives a default.
    EXPECT_EQ(row5(VxRasterVis::createFromColorTable(colors({{2, kGreen}})), f, {5, 15, 25, 35}),
              (std::vector<VxColor>{kNone, kNone, kGreen, kGreen}));
    EXPECT_EQ(row5(VxRasterVis::createFromColorTable(colors({{2, kGreen}}, &kWhite)), f, {5, 25}),
              (std::vector<VxColor>{kWhite, kGreen}));
}

TEST(RasterVis, ColorTableOnDataValuesAndItsCacheIsShared) {
    auto raster = vxMake<VxRaster>(3, 1, VxSampleType::Float32, 1);
    raster->setSample(0, 0, 0, 0.2);
    raster->setSample(1, 0, 0, 1.3);
    // Samples 0.2 and 1.3 fall under keys 0 and 1; the NaN sample is left transparent.
    raster->setSample(2, 0, 0, std::nan(""));
    auto f = featureOf(raster, VxRect(0, 90, 30, 100));
    auto vis = VxRasterVis::createFromColorTable(colors({{0, kRed}, {1, kBlue}}));
    EXPECT_EQ(row5(vis, f, {5, 15, 25}), (std::vector<VxColor>{kRed, kBlue, kNone}));

    // Built once, whoever asks first.
    auto node = vis->createPresentation2(f, VxCreatePresParams()).cast<VxSGRasterNode2>();
    ASSERT_TRUE(node);
    // seen is sized before any thread starts, so the element references the threads capture stay
    // valid while they write.
    std::vector<VxRef<VxRaster>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s, &node] { s = node->coloredRaster(); });
    for (auto& t : threads) t.join();
    // Every thread and the later call receive the same raster object, so concurrent first calls
    // share one built result.
    for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
    EXPECT_EQ(node->coloredRaster().get(), seen[0].get());
}

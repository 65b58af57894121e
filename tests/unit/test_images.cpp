#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/logcapture.h"
#include "vx/codecs/gifhandler.h"
#include "vx/imagehandler.h"
#include "vx/codecs/jpeghandler.h"
#include "vx/codecs/pnghandler.h"
#include "vx/raster.h"
#include "vx/codecs/tiffhandler.h"

namespace {

using Bytes = std::vector<uint8_t>;

VxRef<VxRasterGeometry> decode(const char* type, const Bytes& b) {
    std::istringstream in(std::string(b.begin(), b.end()));
    return VxImageHandler::streamIn(type, nullptr, in);
}

// Deterministic noise keeps compressed sizes large enough for cuts to land inside pixel data.
uint32_t noise(uint32_t& s) { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }

VxRef<VxRaster> rgbaPattern(int w, int h) {
    auto r = vxMake<VxRaster>(w, h, VxRasterFormat::RGBA8);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r->setColor(x, y, VxColor(uint8_t(x * 4), uint8_t(y * 5), uint8_t(noise(s)), uint8_t(255 - x)));
    return r;
}

VxRef<VxRaster> palettePattern(int w, int h) {
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{
        VxColor(255, 0, 0), VxColor(0, 255, 0), VxColor(0, 0, 0, 0), VxColor(10, 20, 30, 128)});
    auto r = vxMake<VxRaster>(w, h, VxRasterFormat::Palette8, pal);
    uint32_t s = 11;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) r->setSample(x, y, 0, noise(s) % 4);
    return r;
}

// Colour types, depths and layouts the handlers do not write themselves, written by libpng.
Bytes libpngImage(uint32_t w, uint32_t h, int colorType, int depth, const Bytes& rows,
                  const std::vector<png_color>& plte = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + y * (rows.size() / h));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A TIFF file that write puts together with libtiff ("wb": big-endian).
Bytes libtiffFile(const std::function<void(TIFF*)>& write) {
    char path[] = "/tmp/vx-test-XXXXXX";
    ::close(::mkstemp(path));
    TIFF* t = TIFFOpen(path, "wb");
    write(t);
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return out;
}

void tiffHeader(TIFF* t, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t planar) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
}

}  // namespace

TEST(ImageHandlers, KeysAndMimeTypesFindTheirHandler) {
    const std::pair<const char*, const char*> keys[] = {
        {"png", "png"}, {"jpg", "jpg"}, {"jpeg", "jpg"}, {"image/jpe", "jpg"}, {"gif", "gif"}, {"tif", "tiff"},
        {" IMAGE/PNG; mode=8bit", "png"}, {"image/geotiff", "tiff"}, {"bmp", nullptr}, {"", nullptr}};
    for (const auto& [type, key] : keys) {
        auto h = VxImageHandler::getHandler(type);
        EXPECT_EQ(h ? h->key().str() : "null", key ? key : "null") << type;
    }
    Bytes png;
    ASSERT_TRUE(VxPngHandler::encode(*rgbaPattern(4, 4), png));
    EXPECT_TRUE(decode("image/bmp", png).isNull());
    EXPECT_FALSE(decode("png; mode=8bit", png).isNull());
}

// Round trips through the engine's own encoders: every byte of RGBA, palette and data rasters;
// JPEG within a tolerance, and opaque.
TEST(ImageHandlers, RoundTripsKeepFormatSamplesAndPalette) {
    auto rgba = rgbaPattern(37, 23);
    auto smooth = vxMake<VxRaster>(64, 48, VxRasterFormat::RGBA8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) smooth->setColor(x, y, VxColor(uint8_t(x * 4), uint8_t(y * 5), 100, 255));
    auto indexed = palettePattern(33, 17);
    auto rgb = vxMake<VxRaster>(19, 7, VxSampleType::UInt8, 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x)
            for (int b = 0; b < 3; ++b) rgb->setSample(x, y, b, (x * 13 + y * 7 + b * 50) % 256);
    // Float32 grid: every bit pattern kept, through strips, deflate and odd-sized tiles.
    auto grid = vxMake<VxRaster>(37, 21, VxRasterFormat::Float32);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) grid->setSample(x, y, 0, (x - 18) * 0.1f + y * 1e-7f - 3e-30f * x);
    grid->setSample(5, 5, 0, std::numeric_limits<double>::quiet_NaN());
    VxTiffWriteOptions tiled, deflate, geo;
    tiled.tileSize = 16;
    deflate.deflate = true;
    geo.bounds = VxRect(500000, 4100000, 500900, 4100500);
    geo.epsg = 32632;
    auto png = [](const VxRaster& r, Bytes& b) { return VxPngHandler::encode(r, b); };
    auto gif = [](const VxRaster& r, Bytes& b) { return VxGifHandler::encode(r, b); };
    auto jpg = [](const VxRaster& r, Bytes& b) { return VxJpegHandler::encode(r, b, 95); };
    auto tiff = [](const VxTiffWriteOptions& o) {
        return [o](const VxRaster& r, Bytes& b) { return VxTiffHandler::encode(r, b, o); };
    };
    // GIF has one transparent index and no partial alpha: entry 3 comes back opaque.
    const std::map<int, VxColor> gifEntries = {{0, VxColor(255, 0, 0, 255)}, {2, VxColor(0, 0, 0, 0)},
                                               {3, VxColor(10, 20, 30, 255)}};
    const struct {
        const char* name;
        VxRef<VxRaster> source;
        std::function<bool(const VxRaster&, Bytes&)> encode;
        const char* type;
        bool multiBand, wholePalette;
        std::map<int, VxColor> entries;
        int epsg;  // georeferencing is read, placing it is the caller's business
        int tolerance = 0;
    } cases[] = {
        {"png rgba", rgba, png, "image/png", true, false, {}, 0},
        {"png palette", indexed, png, "png", false, true, {}, 0},  // tRNS read back as alpha
        {"tiff bands", rgb, tiff({}), "image/tiff", true, false, {}, 0},
        {"tiff float strips", grid, tiff({}), "tiff", false, false, {}, 0},
        {"tiff float tiles", grid, tiff(tiled), "tiff", false, false, {}, 0},
        {"tiff float deflate", grid, tiff(deflate), "tiff", false, false, {}, 0},
        {"tiff palette georeferenced", indexed, tiff(geo), "tiff", false, false, {{1, VxColor(0, 255, 0, 255)}},
         32632},
        {"gif palette", indexed, gif, "gif", false, false, gifEntries, 0},
        {"jpeg", smooth, jpg, "image/jpeg", true, false, {}, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        ASSERT_TRUE(c.encode(*c.source, bytes));
        auto g = decode(c.type, bytes);
        ASSERT_TRUE(g);
        const VxRaster& r = *g->raster();
        ASSERT_EQ(r.format(), c.source->format());
        EXPECT_EQ(r.sampleType(), c.source->sampleType());
        EXPECT_EQ(r.bands(), c.source->bands());
        ASSERT_EQ(r.width(), c.source->width());
        ASSERT_EQ(r.height(), c.source->height());
        if (c.tolerance == 0) {
            EXPECT_EQ(0, std::memcmp(r.data(), c.source->data(), c.source->byteSize()));
        }
        int worst = 0;
        for (int y = 0; c.tolerance && y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const VxColor a = c.source->color(x, y), b = r.color(x, y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                  b.a == 255 ? 0 : 255});
            }
        EXPECT_LE(worst, c.tolerance);
        EXPECT_EQ(bool(g->asMultiBandRaster()), c.multiBand);
        if (c.wholePalette) {
            EXPECT_EQ(r.palette()->entries(), c.source->palette()->entries());
        }
        for (const auto& [index, color] : c.entries) EXPECT_EQ(r.palette()->getColor(index), color) << index;
        EXPECT_EQ(g->sourceEpsg(), c.epsg);
        EXPECT_EQ(g->sourceBounds(), c.epsg ? geo.bounds : VxRect());
        EXPECT_TRUE(g->bounds().isNull());
    }
}

TEST(ImageHandlers, PngOfOtherColourTypes) {
    // 2x2 grey, 8-bit.
    auto g = decode("png", libpngImage(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 200, 50, 255}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->raster()->format(), VxRasterFormat::RGBA8);
    EXPECT_EQ(g->raster()->color(1, 0), VxColor(200, 200, 200, 255));
    EXPECT_EQ(g->raster()->color(0, 1), VxColor(50, 50, 50, 255));
    // 2x1 grey + alpha.
    g = decode("png", libpngImage(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 0, 20, 128}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->raster()->color(0, 0), VxColor(10, 10, 10, 0));
    EXPECT_EQ(g->raster()->color(1, 0), VxColor(20, 20, 20, 128));
    // 1x1 RGB, 16-bit, big-endian samples: scaled to 8 bits.
    g = decode("png", libpngImage(1, 1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->raster()->color(0, 0), VxColor(255, 128, 0, 255));
    // 4x1 palette, 2-bit indices 3,2,1,0 packed in one byte; tRNS shorter than the palette.
    g = decode("png", libpngImage(4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0xE4}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
                                  {0, 99}));
    ASSERT_TRUE(g);
    const VxRaster& p = *g->raster();
    ASSERT_EQ(p.format(), VxRasterFormat::Palette8);
    EXPECT_EQ(p.sample(0, 0), 3);
    EXPECT_EQ(p.sample(3, 0), 0);
    EXPECT_EQ(p.palette()->getColor(0), VxColor(1, 2, 3, 0));
    EXPECT_EQ(p.palette()->getColor(1), VxColor(4, 5, 6, 99));
    EXPECT_EQ(p.palette()->getColor(3), VxColor(10, 11, 12, 255));
}

TEST(ImageHandlers, TiffOfOtherByteOrderAndSeparatePlanes) {
    // Two 16-bit bands, big-endian, stored plane after plane.
    auto g = decode("tiff", libtiffFile([](TIFF* t) {
        tiffHeader(t, 3, 2, 16, 2, PLANARCONFIG_SEPARATE);
        const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        uint16_t bands[2][6] = {{1, 2, 3, 4, 5, 0xFFFF}, {100, 200, 300, 400, 500, 600}};
        for (uint16_t band = 0; band < 2; ++band)
            for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, bands[band] + 3 * y, y, band);
    }));
    ASSERT_TRUE(g);
    const VxRaster& r = *g->raster();
    EXPECT_EQ(r.sampleType(), VxSampleType::UInt16);
    ASSERT_EQ(r.bands(), 2);
    EXPECT_EQ(r.sample(2, 1, 0), 65535);
    EXPECT_EQ(r.sample(1, 0, 1), 200);
    EXPECT_EQ(r.sample(0, 1, 1), 400);
}

TEST(ImageHandlers, TruncatedOrCorruptInputYieldsNullNeverAFault) {
    LogCapture quiet;
    Bytes png, jpg, gif, tif;
    ASSERT_TRUE(VxPngHandler::encode(*rgbaPattern(64, 48), png));
    ASSERT_TRUE(VxJpegHandler::encode(*rgbaPattern(64, 48), jpg));
    ASSERT_TRUE(VxGifHandler::encode(*palettePattern(64, 48), gif));
    ASSERT_TRUE(VxTiffHandler::encode(*rgbaPattern(64, 48), tif));
    struct Case { const char* type; const Bytes* bytes; size_t keepAtMost; };
    // A GIF's final ';' is never read: the first frame is all that is decoded.
    for (const Case& c : {Case{"png", &png, 1}, Case{"jpg", &jpg, 1}, Case{"gif", &gif, 2}, Case{"tiff", &tif, 1}}) {
        SCOPED_TRACE(c.type);
        const size_t n = c.bytes->size();
        for (size_t keep : {size_t(0), size_t(3), size_t(12), size_t(40), n / 3, n / 2, n * 3 / 4, n - c.keepAtMost}) {
            Bytes cut(c.bytes->begin(), c.bytes->begin() + long(keep));
            EXPECT_TRUE(decode(c.type, cut).isNull()) << "cut at " << keep << " of " << n;
        }
        EXPECT_FALSE(decode(c.type, *c.bytes).isNull());
        Bytes bad = *c.bytes;
        bad[0] ^= 0xFF;  // signature or byte-order mark
        EXPECT_TRUE(decode(c.type, bad).isNull());
        uint32_t s = 12345;
        for (int round = 0; round < 40; ++round) {
            bad = *c.bytes;
            for (int k = 0; k < 6; ++k) bad[8 + noise(s) % (bad.size() - 8)] = uint8_t(noise(s));
            if (auto g = decode(c.type, bad)) {
                ASSERT_TRUE(g->raster());
                EXPECT_LE(g->raster()->byteSize(), VxRaster::kMaxBytes);
            }
        }
    }
    // A PNG body byte changed is caught by the chunk checksum.
    Bytes bad = png;
    bad[png.size() / 2] ^= 0x01;
    EXPECT_TRUE(decode("png", bad).isNull());
}
TEST(ImageHandlers, AbsurdDimensionsAreRefusedBeforeAllocation) {
    // Each refusal must be this decoder's size check, not a later failure.
    auto timed = [](const char* type, const Bytes& b) {
        LogCapture log;
        auto t0 = std::chrono::steady_clock::now();
        auto g = decode(type, b);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 2000) << type;
        EXPECT_EQ(log.countContaining("Invalid IHDR") + log.countContaining("image too large"), 1u) << type;
        return g;
    };
    // PNG: patch IHDR width and height, then its checksum, so only the size is wrong.
    Bytes png;
    ASSERT_TRUE(VxPngHandler::encode(*rgbaPattern(8, 8), png));
    for (uint32_t side : {100000u, 60000u}) {
        Bytes big = png;
        for (int i = 0; i < 4; ++i) big[16 + i] = big[20 + i] = uint8_t(side >> (24 - 8 * i));
        const uint32_t crc = uint32_t(::crc32(0, big.data() + 12, 17));
        for (int i = 0; i < 4; ++i) big[29 + i] = uint8_t(crc >> (24 - 8 * i));
        EXPECT_TRUE(timed("png", big).isNull()) << side;
    }
    // JPEG: 16-bit sides in the frame header, at most 65500.
    Bytes jpg;
    ASSERT_TRUE(VxJpegHandler::encode(*rgbaPattern(8, 8), jpg));
    size_t sof = 2;
    while (sof + 9 < jpg.size() && !(jpg[sof] == 0xFF && jpg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpg.size());
    jpg[sof + 5] = jpg[sof + 7] = 0xFD;
    jpg[sof + 6] = jpg[sof + 8] = 0xE8;  // 65000 x 65000
    EXPECT_TRUE(timed("jpg", jpg).isNull());
    // GIF: screen and frame at the 16-bit maximum.
    Bytes gif;
    ASSERT_TRUE(VxGifHandler::encode(*palettePattern(8, 8), gif));
    for (size_t i = 6; i < 10; ++i) gif[i] = 0xFF;
    EXPECT_TRUE(timed("gif", gif).isNull());
    // TIFF: 100000 x 100000 declared over a tiny strip.
    EXPECT_TRUE(timed("tiff", libtiffFile([](TIFF* t) {
                    tiffHeader(t, 100000, 100000, 8, 1, PLANARCONFIG_CONTIG);
                    Bytes strip(64, 1);
                    TIFFWriteRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
                })).isNull());
}

TEST(ImageHandlers, TheHostsPixelLimitHoldsForEveryFormat) {
    const int w = 64, h = 48;
    Bytes png, jpg, gif, tif;
    ASSERT_TRUE(VxPngHandler::encode(*rgbaPattern(w, h), png));
    ASSERT_TRUE(VxJpegHandler::encode(*rgbaPattern(w, h), jpg));
    ASSERT_TRUE(VxGifHandler::encode(*palettePattern(w, h), gif));
    ASSERT_TRUE(VxTiffHandler::encode(*rgbaPattern(w, h), tif));
    struct Restore { ~Restore() { VxRaster::maximumImagePixels(VxRaster::kDefaultMaxImagePixels); } } restore;
    for (unsigned long long limit : {static_cast<unsigned long long>(w * h - 1), static_cast<unsigned long long>(w * h), 0ULL}) {
        VxRaster::maximumImagePixels(limit);
        const bool fits = limit != w * h - 1;
        for (const auto& [type, bytes] : {std::pair<const char*, const Bytes*>{"png", &png}, {"jpg", &jpg}, {"gif", &gif}, {"tiff", &tif}}) {
            LogCapture log;
            EXPECT_EQ(decode(type, *bytes).isNull(), !fits) << type << " limit " << limit;
            EXPECT_EQ(log.countContaining("image too large"), fits ? 0u : 1u) << type << " limit " << limit;
        }
    }
}

TEST(Raster, ToRgbaStretchesDataAndExpandsPalettes) {
    auto f = vxMake<VxRaster>(3, 1, VxRasterFormat::Float32);
    f->setSample(0, 0, 0, -10.0);
    f->setSample(1, 0, 0, 30.0);
    f->setSample(2, 0, 0, std::numeric_limits<double>::quiet_NaN());
    auto rgba = f->toRGBA();
    EXPECT_EQ(rgba->color(0, 0), VxColor(0, 0, 0, 255));
    EXPECT_EQ(rgba->color(1, 0), VxColor(255, 255, 255, 255));
    EXPECT_EQ(rgba->color(2, 0).a, 0);

    auto s = vxMake<VxRaster>(2, 1, VxRasterFormat::Bits16, nullptr, true);
    s->setSample(0, 0, 0, -32768);
    s->setSample(1, 0, 0, 40000);  // clamps to the type
    EXPECT_EQ(s->sample(0, 0), -32768);
    EXPECT_EQ(s->sample(1, 0), 32767);

    auto p = palettePattern(2, 2);
    p->setSample(1, 1, 0, 200);  // outside the palette
    auto e = p->toRGBA();
    EXPECT_EQ(e->color(1, 1), VxColor(0, 0, 0, 0));
    EXPECT_EQ(e->color(0, 0), p->palette()->getColor(int(p->sample(0, 0))));

    EXPECT_THROW(VxRaster(100000, 2, VxRasterFormat::Byte), std::length_error);
    EXPECT_THROW(VxRaster(0, 2, VxRasterFormat::Byte), std::length_error);
}

TEST(Raster, PasteExpandsIntoRgbaAndClips) {
    auto mosaic = vxMake<VxRaster>(4, 4, VxRasterFormat::RGBA8);
    mosaic->clear(0, 0, 0, 0);
    auto tile = palettePattern(2, 2);
    ASSERT_TRUE(mosaic->paste(*tile, 3, 1));
    EXPECT_EQ(mosaic->color(3, 1), tile->color(0, 0));
    EXPECT_EQ(mosaic->color(3, 2), tile->color(0, 1));
    EXPECT_EQ(mosaic->color(2, 1), VxColor(0, 0, 0, 0));
    auto grey = vxMake<VxRaster>(2, 2, VxRasterFormat::Byte);
    EXPECT_FALSE(grey->paste(*tile, 0, 0));
}

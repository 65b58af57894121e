/*
 * Checks the engine's image codecs, rasters, canvas and raster visualizers. Images come from the
 * engine's own encoders or, for layouts those encoders do not write, straight from libpng and
 * libtiff. They are decoded through VxImageHandler::streamIn by type key or MIME type and compared
 * sample by sample. Other tests cut or corrupt encoded bytes, patch declared sizes against the
 * pixel limit, read GIF animations back with giflib, and draw rasters onto canvases through view
 * transforms, clips, opacity and colour tables.
 */
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "support/common.h"
#include "support/logcapture.h"
#include "vx/canvas.h"
#include "vx/codecs/gifhandler.h"
#include "vx/codecs/jpeghandler.h"
#include "vx/codecs/pnghandler.h"
#include "vx/rastervis.h"
#include "vx/codecs/tiffhandler.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Wraps the bytes in a stream and lets streamIn pick the handler from type; the tests below treat
// a null result as a refusal.
VxRef<VxRasterGeometry> decode(const char* type, const Bytes& b) {
    std::istringstream in(std::string(b.begin(), b.end()));
    return VxImageHandler::streamIn(type, nullptr, in);
}

// Deterministic noise keeps compressed sizes large enough for cuts to land inside pixel data.
uint32_t noise(uint32_t& s) { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }

// Red steps 4 per column, green 5 per row, blue comes from noise and alpha drops by one per
// column. Every channel therefore varies, and alpha is not opaque, so an encoder that dropped or
// premultiplied alpha would change bytes. The fixed seed 7 makes each call produce the same
// raster.
VxRef<VxRaster> rgbaPattern(int w, int h) {
    auto r = vxMake<VxRaster>(w, h, VxRasterFormat::RGBA8);
    uint32_t s = 7;
    for (int i = 0; i < w * h; ++i) r->setColor(i % w, i / w, VxColor(i % w * 4, i / w * 5, noise(s), 255 - i % w));
    return r;
}

// One entry is fully clear and one is half clear, so a round trip must carry transparency. Each
// sample is a noise index from 0 to 3, fixed by seed 11.
VxRef<VxRaster> palettePattern(int w, int h) {
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{
        VxColor(255, 0, 0), VxColor(0, 255, 0), VxColor(0, 0, 0, 0), VxColor(10, 20, 30, 128)});
    auto r = vxMake<VxRaster>(w, h, VxRasterFormat::Palette8, pal);
    uint32_t s = 11;
    for (int i = 0; i < w * h; ++i) r->setSample(i % w, i / w, 0, noise(s) % 4);
    return r;
}

// Colour types, depths and layouts the handlers do not write themselves, written by libpng.
Bytes libpngImage(uint32_t w, uint32_t h, int colorType, int depth, const Bytes& rows,
                  const std::vector<png_color>& plte = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The write callback appends each block libpng emits to the vector given as the io pointer, so
    // no file is needed.
    auto append = [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<Bytes*>(png_get_io_ptr(p))->insert(static_cast<Bytes*>(png_get_io_ptr(p))->end(), d, d + n);
    };
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // PLTE and tRNS are set only when given; a tRNS shorter than the palette leaves the remaining
    // entries opaque, as PNG defines it.
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    // Every row has length rows.size() / h, so the caller must pack samples exactly as the depth
    // and colour type require.
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + y * (rows.size() / h));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A TIFF file that write puts together with libtiff ("wb": big-endian).
Bytes libtiffFile(const std::function<void(TIFF*)>& write) {
    // mkstemp only reserves a unique name; its descriptor is closed at once, because libtiff
    // reopens the path itself.
    char path[] = "/tmp/vx-test-XXXXXX";
    ::close(::mkstemp(path));
    TIFF* t = TIFFOpen(path, "wb");
    write(t);
    TIFFClose(t);
    // Read back only after TIFFClose has flushed the file; the file is then removed and only the
    // bytes are kept.
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return out;
}

// Sets one strip holding every row and a grey-scale photometric. The 32-bit and 16-bit tags go in
// separate loops because TIFFSetField is variadic and reads each value at the width its tag
// expects.
void tiffHeader(TIFF* t, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t planar) {
    for (const auto& [tag, value] : {std::pair<ttag_t, uint32_t>{TIFFTAG_IMAGEWIDTH, w}, {TIFFTAG_IMAGELENGTH, h},
                                     {TIFFTAG_ROWSPERSTRIP, h}})
        TIFFSetField(t, tag, value);
    for (const auto& [tag, value] : {std::pair<ttag_t, uint16_t>{TIFFTAG_BITSPERSAMPLE, bits},
                                     {TIFFTAG_SAMPLESPERPIXEL, samples}, {TIFFTAG_PLANARCONFIG, planar},
                                     {TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)}})
        TIFFSetField(t, tag, value);
}

// One 64 x 48 image in each format the engine writes.
std::vector<std::pair<const char*, Bytes>> encoded() {
    // GIF is given the palette pattern and the other formats the RGBA pattern, each 64 x 48.
    std::vector<std::pair<const char*, Bytes>> out = {{"png", {}}, {"jpg", {}}, {"gif", {}}, {"tiff", {}}};
    const bool ok = VxPngHandler::encode(*rgbaPattern(64, 48), out[0].second) &&
                    VxJpegHandler::encode(*rgbaPattern(64, 48), out[1].second) &&
                    VxGifHandler::encode(*palettePattern(64, 48), out[2].second) &&
                    VxTiffHandler::encode(*rgbaPattern(64, 48), out[3].second);
    // && stops at the first encoder that fails, so that format and every one after it are returned
    // with empty bytes.
    EXPECT_TRUE(ok);
    return out;
}

const VxColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kNone(0, 0, 0, 0);

// 2x2: red, green / blue, white; top row first.
VxRef<VxRaster> quad() {
    // colors[i] fills column i % 2, row i / 2.
    auto r = vxMake<VxRaster>(2, 2, VxRasterFormat::RGBA8);
    const VxColor colors[] = {kRed, kGreen, kBlue, kWhite};
    for (int i = 0; i < 4; ++i) r->setColor(i % 2, i / 2, colors[i]);
    return r;
}

void expectPixels(const VxCanvas& c, const std::vector<std::tuple<int, int, VxColor>>& pixels) {
    for (const auto& [x, y, color] : pixels) EXPECT_EQ(c.pixel(x, y), color) << x << "," << y;
}

// A 100 x 100 canvas showing world (0, 0)..(100, 100), one unit a pixel.
VxSGRenderState2 viewState(const VxRect& clip = VxRect(), double value = 0) {
    // The view puts world y 100 on row 0, with y growing upward. The tests below rely on this:
    // world y 40..60 is rows 40..59, and y 70..90 is rows 10..29.
    const VxRect area(0, 0, 100, 100);
    return VxSGRenderState2(VxTransform2::fromView(area, 100, 100), area, clip, value);
}

// Colours are looked up by attribute 0 through the table; fallback, when given, colours values
// below the first key.
VxRef<VxKeyedAttributeVariable> colors(std::vector<std::pair<int, VxColor>> entries, const VxColor* fallback = nullptr) {
    auto table = vxMake<VxKeyValueTable>();
    for (const auto& [key, color] : entries) table->add(key, color);
    return vxMake<VxKeyedAttributeVariable>(0, table, fallback);
}

// Pixels of row 5 at the given columns, drawn by the visualizer.
std::vector<VxColor> row5(const VxRef<VxRasterVis>& vis, const VxRef<VxFeature>& f, std::vector<int> columns) {
    // Each call draws on a fresh canvas, so no pixel from one case shows through in the next;
    // every feature drawn with this helper covers row 5.
    VxCanvas canvas(100, 100);
    vis->createPresentation2(f, VxCreatePresParams())->draw(canvas, viewState());
    std::vector<VxColor> out;
    for (int x : columns) out.push_back(canvas.pixel(x, 5));
    return out;
}
}  // namespace

// Lookup ignores surrounding spaces, case and parameters after ';', and maps aliases and MIME
// types such as image/jpe and image/geotiff to one handler key; an unknown or empty type finds no
// handler.
TEST(ImageHandlers, KeysAndMimeTypesFindTheirHandler) {
    const std::pair<const char*, const char*> keys[] = {
        {"png", "png"}, {"jpg", "jpg"}, {"jpeg", "jpg"}, {"image/jpe", "jpg"}, {"gif", "gif"}, {"tif", "tiff"},
        {" IMAGE/PNG; mode=8bit", "png"}, {"image/geotiff", "tiff"}, {"bmp", nullptr}, {"", nullptr}};
    for (const auto& [type, key] : keys) {
        auto h = VxImageHandler::getHandler(type);
        EXPECT_EQ(h ? h->key().str() : "null", key ? key : "null") << type;
    }
    // Valid PNG bytes still decode to null under an unknown type, while a key with parameters
    // still reaches the PNG handler.
    const Bytes png = encoded()[0].second;
    EXPECT_TRUE(decode("image/bmp", png).isNull());
    EXPECT_FALSE(decode("png; mode=8bit", png).isNull());
}

// Round trips through the engine's own encoders, and through a PNG file as a canvas writes it:
// every byte of RGBA, palette and data rasters; JPEG within a tolerance, and opaque.
TEST(ImageHandlers, RoundTripsKeepFormatSamplesAndPalette) {
    auto rgba = rgbaPattern(37, 23);
    // A gradient without noise and fully opaque, for JPEG, which is compared only within a
    // tolerance and keeps no alpha.
    auto smooth = vxMake<VxRaster>(64, 48, VxRasterFormat::RGBA8);
    for (int i = 0; i < 64 * 48; ++i) smooth->setColor(i % 64, i / 64, VxColor(i % 64 * 4, i / 64 * 5, 100, 255));
    auto indexed = palettePattern(33, 17);
    // A three-band UInt8 raster. Index i runs band fastest: x = i / 3 % 19, y = i / 57 (19 columns
    // times 3 bands), band = i % 3.
    auto rgb = vxMake<VxRaster>(19, 7, VxSampleType::UInt8, 3);
    for (int i = 0; i < 19 * 7 * 3; ++i)
        rgb->setSample(i / 3 % 19, i / 57, i % 3, (i / 3 % 19 * 13 + i / 57 * 7 + i % 3 * 50) % 256);
    // Float32 grid: every bit pattern kept, through strips, deflate and odd-sized tiles.
    auto grid = vxMake<VxRaster>(37, 21, VxRasterFormat::Float32);
    // Column 18 has a zero first term, so its tiny 3e-30 steps stay visible; any rounding or flush
    // to zero would change bytes. The NaN at (5, 5) must come back bit for bit.
    for (int i = 0; i < 37 * 21; ++i)
        grid->setSample(i % 37, i / 37, 0, (i % 37 - 18) * 0.1f + i / 37 * 1e-7f - 3e-30f * (i % 37));
    grid->setSample(5, 5, 0, NAN);
    VxTiffWriteOptions tiled, deflate, geo;
    tiled.tileSize = 16;
    deflate.deflate = true;
    // The bounds and EPSG written here are what sourceBounds and sourceEpsg must report for the
    // georeferenced case.
    geo.bounds = VxRect(500000, 4100000, 500900, 4100500);
    geo.epsg = 32632;
    auto png = [](const VxRaster& r, Bytes& b) { return VxPngHandler::encode(r, b); };
    auto pngFast = [](const VxRaster& r, Bytes& b) {  // strips deflated on several threads
        VxPngHandler::compression(VxPngHandler::Compression::Fast);
        const bool ok = VxPngHandler::encode(r, b);
        // Compression is a setting of the handler shared by every later encode, so it is put back
        // right after this one.
        VxPngHandler::compression(VxPngHandler::Compression::Default);
        return ok;
    };
    auto gif = [](const VxRaster& r, Bytes& b) { return VxGifHandler::encode(r, b); };
    auto jpg = [](const VxRaster& r, Bytes& b) { return VxJpegHandler::encode(r, b, 95); };
    auto pngFile = [](const VxRaster& r, Bytes& b) {  // as a canvas saves itself
        // The process id keeps the name apart from other test processes that share the temporary
        // directory.
        const std::string path = ::testing::TempDir() + "roundtrip_" + std::to_string(::getpid()) + ".png";
        const bool written = VxPngHandler::writePng(r, path);
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Succeeds only if the write worked and the file could then be removed.
        return written && std::remove(path.c_str()) == 0;
    };
    // Returns an encoder holding its own copy of the options, so each case keeps its TIFF
    // settings.
    auto tiff = [](const VxTiffWriteOptions& o) {
        return [o](const VxRaster& r, Bytes& b) { return VxTiffHandler::encode(r, b, o); };
    };
    // GIF has one transparent index and no partial alpha: entry 3 comes back opaque.
    const std::map<int, VxColor> gifEntries = {{0, VxColor(255, 0, 0, 255)}, {2, VxColor(0, 0, 0, 0)},
                                               {3, VxColor(10, 20, 30, 255)}};
    // Georeferencing is read; placing the raster is the caller's business.
    const struct {
        const char* name;
        VxRef<VxRaster> source;
        std::function<bool(const VxRaster&, Bytes&)> encode;
        const char* type;
        // multiBand is whether the decoded geometry gives a multi-band raster; wholePalette asks
        // for the palette back entry for entry; entries checks single entries, for formats that
        // change the palette.
        bool multiBand, wholePalette;
        std::map<int, VxColor> entries;
        // An epsg of 0 expects no georeferencing; a tolerance of 0 demands identical bytes, and
        // any other value is the largest channel difference allowed.
        int epsg, tolerance = 0;
    } cases[] = {
        {"png rgba", rgba, png, "image/png", true, false, {}, 0},
        {"png palette", indexed, png, "png", false, true, {}, 0},  // tRNS read back as alpha
        {"png file", rgba, pngFile, "png", true, false, {}, 0},
        {"png fast, one strip", rgba, pngFast, "png", true, false, {}, 0},
        {"png fast, strips", rgbaPattern(37, 300), pngFast, "png", true, false, {}, 0},
        {"png fast, palette strips", palettePattern(33, 150), pngFast, "png", false, true, {}, 0},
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
        // Format, sample type, bands and size must all match first, because the memcmp below walks
        // the source's byteSize over the decoded data.
        ASSERT_EQ(std::make_tuple(r.format(), r.sampleType(), r.bands(), r.width(), r.height()),
                  std::make_tuple(c.source->format(), c.source->sampleType(), c.source->bands(), c.source->width(),
                                  c.source->height()));
        if (c.tolerance == 0) { EXPECT_EQ(0, std::memcmp(r.data(), c.source->data(), c.source->byteSize())); }
        int worst = 0;
        // Runs only for lossy cases. worst is the largest channel difference, and any pixel not
        // fully opaque counts as 255, so alpha kept or invented fails.
        for (int y = 0; c.tolerance && y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const VxColor a = c.source->color(x, y), b = r.color(x, y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                  b.a == 255 ? 0 : 255});
            }
        EXPECT_LE(worst, c.tolerance);
        EXPECT_EQ(bool(g->asMultiBandRaster()), c.multiBand);
        if (c.wholePalette) { EXPECT_EQ(r.palette()->entries(), c.source->palette()->entries()); }
        for (const auto& [index, color] : c.entries) EXPECT_EQ(r.palette()->getColor(index), color) << index;
        EXPECT_EQ(g->sourceEpsg(), c.epsg);
        // Without georeferencing, sourceBounds is the empty rectangle.
        EXPECT_EQ(g->sourceBounds(), c.epsg ? geo.bounds : VxRect());
        EXPECT_TRUE(g->bounds().isNull());
    }
    // A path in a directory that does not exist makes writePng return false.
    EXPECT_FALSE(VxCanvas(2, 2).writePng("/nonexistent-dir/x.png"));
}

// Colour types, depths and layouts the handlers do not write themselves, written by libpng and
// libtiff: colours read as RGBA or through the palette, samples as stored.
TEST(ImageHandlers, OtherColourTypesDepthsAndLayouts) {
    using Samples = std::vector<std::tuple<int, int, int, double>>;  // x, y, band, value
    // pixels are read as colours through the format or palette; samples are read as stored values.
    const struct { const char *name, *type; Bytes bytes; VxSampleType sampleType; int bands;
                   std::vector<std::tuple<int, int, VxColor>> pixels; Samples samples = {}; } cases[] = {
        {"grey", "png", libpngImage(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 200, 50, 255}), VxSampleType::UInt8, 4,
         {{1, 0, VxColor(200, 200, 200, 255)}, {0, 1, VxColor(50, 50, 50, 255)}}},
        {"grey and alpha", "png", libpngImage(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 0, 20, 128}), VxSampleType::UInt8, 4,
         {{0, 0, VxColor(10, 10, 10, 0)}, {1, 0, VxColor(20, 20, 20, 128)}}},
        // Big-endian 16-bit samples, scaled to 8 bits.
        {"rgb 16 bit", "png", libpngImage(1, 1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00}),
         VxSampleType::UInt8, 4, {{0, 0, VxColor(255, 128, 0, 255)}}},
        // 2-bit indices 3, 2, 1, 0 packed in one byte; tRNS shorter than the palette.
        {"palette 2 bit", "png",
         libpngImage(4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0xE4}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, {0, 99}),
         VxSampleType::UInt8, 1, {{0, 0, VxColor(10, 11, 12, 255)}, {2, 0, VxColor(4, 5, 6, 99)}, {3, 0, VxColor(1, 2, 3, 0)}}},
        // Two 16-bit bands, big-endian, plane after plane.
        {"tiff separate planes", "tiff", libtiffFile([](TIFF* t) {
             // 3 x 2 pixels, 16 bits and two samples each, stored as separate planes; the second
             // sample is declared an unspecified extra sample, so it is data and not alpha.
             tiffHeader(t, 3, 2, 16, 2, PLANARCONFIG_SEPARATE);
             const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
             TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
             // Index 3 * y + x: band 0 at (2, 1) is 0xFFFF, checked as 65535; band 1 at (1, 0) is
             // 200 and at (0, 1) is 400.
             uint16_t bands[2][6] = {{1, 2, 3, 4, 5, 0xFFFF}, {100, 200, 300, 400, 500, 600}};
             // With separate planes each scanline call writes one row of one band, the last
             // argument being the plane.
             for (uint16_t band = 0; band < 2; ++band)
                 for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, bands[band] + 3 * y, y, band);
         }),
         VxSampleType::UInt16, 2, {}, {{2, 1, 0, 65535}, {1, 0, 1, 200}, {0, 1, 1, 400}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = decode(c.type, c.bytes);
        ASSERT_TRUE(g);
        const VxRaster& r = *g->raster();
        // 8-bit grey, grey with alpha and 16-bit RGB all come back as four UInt8 bands, a palette
        // image as one index band, and the TIFF planes as two UInt16 bands.
        EXPECT_EQ(std::make_pair(r.sampleType(), r.bands()), std::make_pair(c.sampleType, c.bands));
        for (const auto& [x, y, color] : c.pixels) EXPECT_EQ(r.color(x, y), color) << x << "," << y;
        for (const auto& [x, y, band, value] : c.samples) EXPECT_EQ(r.sample(x, y, band), value) << x << "," << y;
    }
}

TEST(ImageHandlers, TruncatedOrCorruptInputYieldsNullNeverAFault) {
    LogCapture quiet;
    // Every cut and corruption below runs against each of the four encoded formats.
    for (const auto& [type, bytes] : encoded()) {
        SCOPED_TRACE(type);
        const size_t n = bytes.size();
        // A GIF's final ';' is never read: the first frame is all that is decoded.
        const size_t last = n - (std::string(type) == "gif" ? 2 : 1);
        // Cuts go from empty to one byte short of whole (two for GIF); every one must give null,
        // so no decoder may return a partial image.
        for (size_t keep : {size_t(0), size_t(3), size_t(12), size_t(40), n / 3, n / 2, n * 3 / 4, last})
            EXPECT_TRUE(decode(type, Bytes(bytes.begin(), bytes.begin() + long(keep))).isNull()) << "cut at " << keep;
        Bytes bad = bytes;
        bad[0] ^= 0xFF;  // signature or byte-order mark
        EXPECT_TRUE(decode(type, bad).isNull());
        uint32_t s = 12345;
        for (int round = 0; round < 40; ++round) {
            bad = bytes;
            // Six bytes past the first eight are overwritten, leaving the signature whole so the
            // decoder reaches the body. A result may decode or fail, but a decoded one must hold a
            // raster within kMaxBytes.
            for (int k = 0; k < 6; ++k) bad[8 + noise(s) % (bad.size() - 8)] = uint8_t(noise(s));
            if (auto g = decode(type, bad)) {
                ASSERT_TRUE(g->raster());
                EXPECT_LE(g->raster()->byteSize(), VxRaster::kMaxBytes);
            }
        }
        if (std::string(type) == "png") {  // a body byte changed is caught by the chunk checksum
            bad = bytes;
            bad[n / 2] ^= 0x01;
            EXPECT_TRUE(decode(type, bad).isNull());
        }
    }
}

// Each decoder checks the declared size before it allocates: the host's pixel limit just below,
// at and without (0) the sample's size, and sides patched to absurd values under the default.
// Each refusal must be this decoder's size check, not a later failure.
TEST(ImageHandlers, SizeLimitsHoldForEveryFormatBeforeAllocation) {
    // Puts the global pixel limit back when the test ends, even after an ASSERT returns early, so
    // later tests do not keep a small limit.
    struct Restore { ~Restore() { VxRaster::maximumImagePixels(VxRaster::kDefaultMaxImagePixels); } } restore;
    struct Case { std::string name; const char* type; Bytes bytes; unsigned long long limit; bool refused; };
    std::vector<Case> cases;
    auto sample = encoded();
    for (const auto& [type, bytes] : sample)
        for (unsigned long long limit : {64ULL * 48 - 1, 64ULL * 48, 0ULL})
            cases.push_back({type + (" limit " + std::to_string(limit)), type, bytes, limit, limit == 64 * 48 - 1});
    // The patched sides below must be refused under the default limit itself.
    const auto absurd = VxRaster::kDefaultMaxImagePixels;
    // PNG: IHDR width and height patched, then its checksum, so only the size is wrong.
    for (uint32_t side : {100000u, 60000u}) {
        Bytes big = sample[0].second;
        // IHDR data start at byte 16, after the 8-byte signature, 4-byte length and 4-byte type.
        // Width is at 16..19 and height at 20..23, big-endian, so byte i takes bits 24 - 8i.
        for (int i = 0; i < 4; ++i) big[16 + i] = big[20 + i] = uint8_t(side >> (24 - 8 * i));
        // The CRC covers the chunk type and data, 17 bytes from offset 12 (4 of type plus 13 of
        // IHDR), and is stored right after them, at 29..32.
        const uint32_t crc = uint32_t(::crc32(0, big.data() + 12, 17));
        for (int i = 0; i < 4; ++i) big[29 + i] = uint8_t(crc >> (24 - 8 * i));
        cases.push_back({"png side " + std::to_string(side), "png", big, absurd, true});
    }
    // JPEG: 16-bit sides in the frame header, at most 65500.
    Bytes& jpg = sample[1].second;
    // Scans from just past the SOI marker for the baseline SOF0 marker, FF C0.
    size_t sof = 2;
    while (sof + 9 < jpg.size() && !(jpg[sof] == 0xFF && jpg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpg.size());
    // In the frame header the length is at +2..+3 and the precision at +4, with height at +5..+6
    // and width at +7..+8, each big-endian.
    jpg[sof + 5] = jpg[sof + 7] = 0xFD;
    jpg[sof + 6] = jpg[sof + 8] = 0xE8;  // 65000 x 65000
    cases.push_back({"jpg 65000 x 65000", "jpg", jpg, absurd, true});
    // GIF: screen and frame at the 16-bit maximum.
    for (size_t i = 6; i < 10; ++i) sample[2].second[i] = 0xFF;
    cases.push_back({"gif 65535 x 65535", "gif", sample[2].second, absurd, true});
    // TIFF: 100000 x 100000 declared over a tiny strip.
    cases.push_back({"tiff 100000 x 100000", "tiff", libtiffFile([](TIFF* t) {
                         // 8-bit grey with one strip declared for every row, yet only 64 raw bytes
                         // are written, so only the declared size is large.
                         tiffHeader(t, 100000, 100000, 8, 1, PLANARCONFIG_CONTIG);
                         Bytes strip(64, 1);
                         TIFFWriteRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
                     }), absurd, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VxRaster::maximumImagePixels(c.limit);
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(decode(c.type, c.bytes).isNull(), c.refused);
        // The refusal must come before any work on the declared size, so each decode has to finish
        // within two seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Exactly one of these messages for a refusal and none for an accepted image, so a refusal
        // caused by some later failure does not pass.
        EXPECT_EQ(log.countContaining("Invalid IHDR") + log.countContaining("image too large"), c.refused ? 1u : 0u);
    }
}

// Decoded by giflib itself, not the engine's reader. The ramp goes through the median cut,
// which keeps 5 bits a channel; every frame's first pixel is clear.
TEST(ImageHandlers, GifAnimationKeepsFramesDelayLoopAndTransparencyOrRefuses) {
    // Pixel 0 of every frame is clear, so each frame needs a transparent index; the rest come from
    // color(i).
    auto frame = [](int w, int h, std::function<VxColor(int)> color) {
        auto r = vxMake<VxRaster>(w, h, VxRasterFormat::RGBA8);
        for (int i = 0; i < w * h; ++i) r->setColor(i % w, i / w, i == 0 ? kNone : color(i));
        return r;
    };
    auto solid = [&](VxColor c, int w = 8) { return frame(w, 6, [c](int) { return c; }); };
    // 16 x 20 = 320 pixels: red is i % 256 and green turns 100 from i = 256, giving more colours
    // than a GIF palette holds.
    auto ramp = [&] { return frame(16, 20, [](int i) { return VxColor(i % 256, i / 256 * 100, 0); }); };
    const struct { const char* name; std::vector<VxRef<VxRaster>> frames; int tolerance; } rows[] = {
        {"solid", {solid(VxColor(200, 30, 40)), solid(kGreen), solid(VxColor(10, 120, 250))}, 0},
        {"ramp", {ramp(), ramp(), ramp()}, 7}, {"none", {}, 0}, {"sizes differ", {solid(kRed), solid(kRed, 9)}, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts non-empty so that a refused encode can be seen to clear it.
        Bytes out{1};
        // Only the three-frame rows must encode; the empty list and frames of different widths
        // must be refused.
        const bool ok = row.frames.size() == 3;
        ASSERT_EQ(VxGifHandler::encodeAnimation(row.frames, 7, 0, out), ok);
        if (!ok) { EXPECT_TRUE(out.empty()); continue; }
        // State for the in-memory read: the encoded bytes and the current read position.
        std::pair<const Bytes*, size_t> in{&out, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&in, [](GifFileType* g, GifByteType* d, int n) {
            auto* m = static_cast<std::pair<const Bytes*, size_t>*>(g->UserData);
            // Reads at most what is left, so the end of the buffer ends the read instead of
            // running past it.
            const size_t k = std::min(size_t(n), m->first->size() - m->second);
            // copy_n returns the end of what it wrote, so the position advances by k.
            m->second += std::copy_n(m->first->data() + m->second, k, d) - d;
            return int(k);
        }, &err);
        ASSERT_TRUE(gif && DGifSlurp(gif) == GIF_OK && gif->ImageCount == 3);
        ASSERT_GE(gif->SavedImages[0].ExtensionBlockCount, 2);
        const ExtensionBlock* ext = gif->SavedImages[0].ExtensionBlocks;  // the loop block leads
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ext[0].Bytes), size_t(ext[0].ByteCount)), "NETSCAPE2.0");
        // The NETSCAPE2.0 sub-block: a 1, then a little-endian loop count of 0, which means
        // endless looping.
        EXPECT_EQ(Bytes(ext[1].Bytes, ext[1].Bytes + ext[1].ByteCount), (Bytes{1, 0, 0}));
        for (int f = 0; f < 3; ++f) {
            GraphicsControlBlock gcb;
            const SavedImage& img = gif->SavedImages[f];
            const int w = img.ImageDesc.Width, last = w * img.ImageDesc.Height - 1;
            // DelayTime is in hundredths of a second, as GIF stores it, and must be the 7 passed
            // to encodeAnimation.
            EXPECT_TRUE(DGifSavedExtensionToGCB(gif, f, &gcb) == GIF_OK && gcb.DelayTime == 7) << f;
            // Pixel 0 is clear in every frame, so its index must be the frame's transparent index.
            EXPECT_EQ(img.RasterBits[0], gcb.TransparentColor) << f;
            // The last pixel is read through the frame's own colour map. For the ramp it is i =
            // 319, with red 319 % 256 = 63 and green 100, matched within the row's tolerance.
            const GifColorType got = img.ImageDesc.ColorMap->Colors[img.RasterBits[last]];
            const VxColor want = row.frames[size_t(f)]->color(last % w, last / w);
            for (auto [a, b] : {std::pair<int, int>{got.Red, want.r}, {got.Green, want.g}, {got.Blue, want.b}})
                EXPECT_LE(std::abs(a - b), row.tolerance) << "frame " << f;
        }
        DGifCloseFile(gif, &err);
    }
}

TEST(Raster, ToRgbaStretchesDataAndExpandsPalettesPasteClips) {
    auto f = vxMake<VxRaster>(3, 1, VxRasterFormat::Float32);
    const double values[] = {-10.0, 30.0, NAN};
    for (int x = 0; x < 3; ++x) f->setSample(x, 0, 0, values[x]);
    auto rgba = f->toRGBA();
    // Float data are stretched over their finite range: -10 becomes black, 30 white, and NaN comes
    // out transparent.
    EXPECT_EQ((std::vector<VxColor>{rgba->color(0, 0), rgba->color(1, 0)}),
              (std::vector<VxColor>{VxColor(0, 0, 0, 255), kWhite}));
    EXPECT_EQ(rgba->color(2, 0).a, 0);
    // It holds -32768, so the trailing true gives a signed 16-bit raster.
    auto s = vxMake<VxRaster>(2, 1, VxRasterFormat::Bits16, nullptr, true);
    s->setSample(0, 0, 0, -32768);
    s->setSample(1, 0, 0, 40000);  // clamps to the type
    EXPECT_EQ((std::vector<double>{s->sample(0, 0), s->sample(1, 0)}), (std::vector<double>{-32768, 32767}));
    auto p = palettePattern(2, 2);
    p->setSample(1, 1, 0, 200);  // outside the palette
    auto e = p->toRGBA();
    EXPECT_EQ(e->color(1, 1), VxColor(0, 0, 0, 0));
    EXPECT_EQ(e->color(0, 0), p->palette()->getColor(int(p->sample(0, 0))));

    // Both a 100000-wide raster and a zero width are refused at construction with length_error.
    EXPECT_THROW(VxRaster(100000, 2, VxRasterFormat::Byte), std::length_error);
    EXPECT_THROW(VxRaster(0, 2, VxRasterFormat::Byte), std::length_error);
    // Pasting expands into RGBA and clips; into anything but RGBA it is refused.
    auto mosaic = vxMake<VxRaster>(4, 4, VxRasterFormat::RGBA8);
    mosaic->clear(0, 0, 0, 0);
    auto tile = palettePattern(2, 2);
    // Pasting the 2 x 2 tile at (3, 1) into a 4 x 4 raster keeps only column 3, rows 1 and 2; the
    // tile's second column falls outside and is dropped.
    ASSERT_TRUE(mosaic->paste(*tile, 3, 1));
    EXPECT_EQ((std::vector<VxColor>{mosaic->color(3, 1), mosaic->color(3, 2), mosaic->color(2, 1)}),
              (std::vector<VxColor>{tile->color(0, 0), tile->color(0, 1), kNone}));
    // A Byte raster cannot take the expanded RGBA colours, so paste returns false.
    EXPECT_FALSE(vxMake<VxRaster>(2, 2, VxRasterFormat::Byte)->paste(*tile, 0, 0));
}

TEST(Canvas, BlendsSourceOverWithStraightAlphaAndDrawsRasterWhereTheTransformPutsIt) {
    VxCanvas blend(2, 1, VxColor(0, 0, 255, 255));
    // Straight alpha over opaque blue: red becomes 255 × 128/255 = 128, and blue 255 × 127/255 =
    // 127.
    blend.blendPixel(0, 0, VxColor(255, 0, 0, 128));
    EXPECT_TRUE(near(blend.pixel(0, 0), VxColor(128, 0, 127, 255)));
    blend.setPixel(1, 0, kNone);
    blend.blendPixel(1, 0, VxColor(255, 0, 0, 128));
    // A fully clear colour leaves the pixel as it was.
    blend.blendPixel(1, 0, VxColor(0, 255, 0, 0));
    EXPECT_EQ(blend.pixel(1, 0), VxColor(255, 0, 0, 128));  // over nothing the colour stays, not darkened
    blend.blendPixel(5, 5, VxColor(1, 2, 3));  // outside: ignored
    // Two units a pixel: world x 1040..1080, y 2120..2160 are columns 20..39, rows 20..39.
    const VxTransform2 t = VxTransform2::fromView(VxRect(1000, 2000, 1200, 2200), 100, 100);
    VxCanvas c(100, 100, kNone);
    // Each raster pixel covers 20 x 20 canvas pixels: red at columns and rows 20..29, green at
    // columns 30..39 of those rows, blue and white below.
    c.drawRaster(*quad(), VxRect(1040, 2120, 1080, 2160), t, VxCanvas::Filter::Nearest);
    expectPixels(c, {{20, 20, kRed}, {29, 29, kRed}, {30, 20, kGreen}, {20, 30, kBlue}, {39, 39, kWhite},
                     {19, 25, kNone}, {40, 25, kNone}, {25, 19, kNone}, {25, 40, kNone}});
    // Bilinear: block centres keep their colour, the seam between red and green mixes them.
    VxCanvas b(100, 100, kNone);
    b.drawRaster(*quad(), VxRect(1040, 2120, 1080, 2160), t, VxCanvas::Filter::Bilinear);
    EXPECT_EQ(b.pixel(22, 22), kRed);
    // Column 29 sits at the red-green seam, so bilinear filtering mixes both while staying opaque.
    const VxColor seam = b.pixel(29, 22);
    EXPECT_TRUE(seam.r > 100 && seam.g > 20 && seam.a == 255);
    EXPECT_EQ(b.pixel(40, 25).a, 0);
    // Within 1/256 of a pixel of the grid a raster is put in pixel for pixel; a quarter of a
    // pixel off, it is resampled.
    auto two = vxMake<VxRaster>(2, 1, VxRasterFormat::RGBA8);
    two->setColor(0, 0, kRed);
    two->setColor(1, 0, kBlue);
    // 0.003 of a pixel is under 1/256 (about 0.0039), so pixel 2 stays exactly blue; at 0.25 it
    // becomes a mix.
    for (const auto& [shift, resampled] : {std::pair{0.003, false}, std::pair{0.25, true}}) {
        VxCanvas g(4, 1, kNone);
        g.drawRaster(*two, VxRect(1 + shift, 0, 3 + shift, 1), VxTransform2::fromView(VxRect(0, 0, 4, 1), 4, 1));
        EXPECT_EQ(g.pixel(2, 0) != kBlue, resampled) << shift;
    }
    // A palette raster shows the background through transparent entries.
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{kNone, VxColor(255, 255, 0, 255)});
    auto r = vxMake<VxRaster>(2, 1, VxRasterFormat::Palette8, pal);
    // (0, 0) is never set, and the check at column 1 expects it to act as entry 0, the clear one,
    // so the blue background shows; columns 2..3 show yellow.
    r->setSample(1, 0, 0, 1);
    VxCanvas p(4, 2, VxColor(0, 0, 255, 255));
    p.drawRaster(*r, VxRect(0, 0, 4, 2), VxTransform2::fromView(VxRect(0, 0, 4, 2), 4, 2), VxCanvas::Filter::Nearest);
    expectPixels(p, {{1, 1, VxColor(0, 0, 255, 255)}, {2, 0, VxColor(255, 255, 0, 255)}});
}

TEST(RasterVis, RgbVisDrawsTheRasterWithItsOpacityInsideTheClip) {
    auto raster = vxMake<VxRaster>(2, 1, VxRasterFormat::RGBA8);
    raster->setColor(0, 0, kRed);  // and a transparent blue
    raster->setColor(1, 0, VxColor(0, 0, 255, 0));
    auto f = featureOf(raster, VxRect(20, 40, 60, 60));  // columns 20..59, rows 40..59
    // Full opacity, 255; the raster's own alpha still decides what shows.
    auto opaque = VxRasterVis::createRGBVis(nullptr, 255, 0);
    auto node = opaque->createPresentation2(f, VxCreatePresParams());
    ASSERT_TRUE(node);
    VxCanvas canvas(100, 100, kWhite);
    node->draw(canvas, viewState());
    // (40, 50) falls on the transparent blue half, so white shows; (19, 50) and (30, 39) lie just
    // outside the feature.
    expectPixels(canvas, {{20, 40, kRed}, {39, 59, kRed}, {40, 50, kWhite}, {19, 50, kWhite}, {30, 39, kWhite}});
    // The visualizer's opacity, and a render state's reduction, each halve the colour.
    VxCanvas half(100, 100, kWhite), reduced(100, 100, kWhite);
    VxRasterVis::createRGBVis(nullptr, 128, 1)->createPresentation2(f, VxCreatePresParams())->draw(half, viewState());
    node->draw(reduced, viewState(VxRect(), 0.5));
    // Half-opaque red over white keeps red at 255, and green and blue become 255 × (1 - 128/255),
    // about 127.
    EXPECT_TRUE(near(half.pixel(25, 45), VxColor(255, 127, 127, 255)));
    EXPECT_TRUE(near(reduced.pixel(25, 45), VxColor(255, 127, 127, 255)));
    // A null feature gives no node.
    EXPECT_FALSE(opaque->createPresentation2(nullptr, VxCreatePresParams()));
    // The clip limits what is drawn: world (10, 70)..(30, 90) is columns 10..29, rows 10..29.
    raster->clear(0, 255, 0, 255);
    VxCanvas clipped(100, 100);
    VxRasterVis::createRGBVis(nullptr, 255, 1)
        ->createPresentation2(featureOf(raster, VxRect(0, 0, 100, 100)), VxCreatePresParams())
        ->draw(clipped, viewState(VxRect(10, 70, 30, 90)));
    expectPixels(clipped,
                 {{10, 10, kGreen}, {29, 29, kGreen}, {9, 15, kNone}, {30, 15, kNone}, {15, 9, kNone}, {15, 30, kNone}});
}

// Classes take the colour of the key at or below them, unblended; values below the first key have
// none unless the variable gives a default.
TEST(RasterVis, ColorTableColoursClassesWithoutBlendingAndItsCacheIsShared) {
    // Entries 0 and 1 are both red, so a colour table keyed on samples, not colours, decides the
    // classes.
    auto pal = vxMake<VxPalette>(std::vector<VxColor>{kRed, kRed, kGreen, kBlue});
    auto indexed = vxMake<VxRaster>(4, 1, VxRasterFormat::Palette8, pal);
    for (int i = 0; i < 4; ++i) indexed->setSample(i, 0, 0, i);
    auto values = vxMake<VxRaster>(3, 1, VxSampleType::Float32, 1);
    for (int i = 0; i < 3; ++i) values->setSample(i, 0, 0, std::vector<double>{0.2, 1.3, NAN}[i]);
    auto f = featureOf(indexed, VxRect(0, 90, 40, 100));  // ten columns per pixel, rows 0..9
    // 30 world units over 3 samples: ten columns each, so columns 5, 15 and 25 hit 0.2, 1.3 and
    // NaN.
    auto g = featureOf(values, VxRect(0, 90, 30, 100));
    const struct {
        VxRef<VxFeature> f;
        VxRef<VxKeyedAttributeVariable> table;
        std::vector<int> columns;
        std::vector<VxColor> colors;
    } cases[] = {
        {f, colors({{0, kRed}, {2, kGreen}, {3, kBlue}}), {5, 15, 19, 20, 35, 45}, {kRed, kRed, kRed, kGreen, kBlue, kNone}},
        {f, colors({{2, kGreen}}), {5, 15, 25, 35}, {kNone, kNone, kGreen, kGreen}},
        {f, colors({{2, kGreen}}, &kWhite), {5, 25}, {kWhite, kGreen}},
        {g, colors({{0, kRed}, {1, kBlue}}), {5, 15, 25}, {kRed, kBlue, kNone}},
    };
    // In the first case column 19 is still sample 1, which has no key of its own and takes key 0's
    // red, while column 45 lies past the 40-unit feature and stays clear. In the last case 0.2
    // falls to key 0 (red), 1.3 to key 1 (blue), and NaN gets no colour.
    for (const auto& c : cases) EXPECT_EQ(row5(VxRasterVis::createFromColorTable(c.table), c.f, c.columns), c.colors);
    auto vis = VxRasterVis::createFromColorTable(cases[3].table);
    // Built once, whoever asks first.
    auto node = vis->createPresentation2(g, VxCreatePresParams()).cast<VxSGRasterNode2>();
    ASSERT_TRUE(node);
    std::vector<VxRef<VxRaster>> seen(4);
    // Four threads ask at once; all must get the same raster object, and so must a later call.
    onThreads(4, [&](int t) { seen[t] = node->coloredRaster(); });
    for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
    EXPECT_EQ(node->coloredRaster().get(), seen[0].get());
}

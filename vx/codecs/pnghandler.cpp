/*
 * Decodes PNG from a stream into Palette8 or RGBA8 rasters, and encodes rasters to PNG bytes in
 * memory, through libpng. Each libpng stage runs in a helper that owns the setjmp, while read()
 * and encode() hold the rasters, vectors and Cleanup guard. Errors from libpng or from the I/O
 * callbacks go through pngError, which stores the message in PngErrorState and longjmps back; the
 * helper then returns 0 and the caller logs the message. In Fast mode vxPngDeflateStrips deflates
 * the image data beforehand, and libpng only frames it into chunks.
 */
#include "vx/codecs/pnghandler.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "vx/codecs/pngstrips.h"
#include "vx/codecs/writefile.h"
#include "vx/log.h"

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only plain
// data in its frame, so no destructor is ever skipped; C++ objects live in the callers.
namespace {

struct PngErrorState {
    char message[256];
};

// libpng passes back the PngErrorState given at creation. The copy is cut to 255 characters and
// always terminated, and png_longjmp then returns to whichever helper's setjmp is active.
void pngError(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (st) {
        std::strncpy(st->message, msg ? msg : "unknown error", sizeof st->message - 1);
        st->message[sizeof st->message - 1] = 0;
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp msg) {
    VxLog::logf(VxLog::Debug, "PNG decoder warning: %1%", std::string(msg ? msg : ""));
}

// A short read or a stream exception becomes png_error, so truncated data fails the decode and no
// exception crosses libpng's C frames.
void pngReadFromStream(png_structp png, png_bytep data, png_size_t length) {
    auto* in = static_cast<std::istream*>(png_get_io_ptr(png));
    bool complete = false;
    try {
        in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
        complete = in->gcount() == static_cast<std::streamsize>(length);
    } catch (...) {
    }
    if (!complete) png_error(png, "unexpected end of image data");
}

struct PngHeader {
    png_uint_32 width, height;
    int bitDepth, colorType;
};

int pngReadHeader(png_structp png, png_infop info, PngHeader* h) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_info(png, info);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &interlace,
                 &compression, &filter);
    return 1;
}

// Sets up the transformations to 8-bit indices (palette) or RGBA; yields the row size.
int pngSetupTransforms(png_structp png, png_infop info, int colorType, int bitDepth,
                       png_size_t* rowBytes) {
    if (setjmp(png_jmpbuf(png))) return 0;
    // Palette images keep one index byte per pixel, with packing spreading 1, 2 and 4-bit indices.
    // Every other type ends as 8-bit RGBA: 16-bit samples are scaled, low-depth grey is expanded,
    // tRNS becomes alpha, grey is copied to RGB, and an opaque 0xff filler is added when there is
    // no alpha at all.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        if (bitDepth < 8) png_set_packing(png);
    } else {
        if (bitDepth == 16) png_set_scale_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        int hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (hasTrns) png_set_tRNS_to_alpha(png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        if (!(colorType & PNG_COLOR_MASK_ALPHA) && !hasTrns)
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    // Makes png_read_image in pngReadRows return de-interlaced rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return 1;
}

int pngReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return 1;
}

struct PngWriteTarget {
    std::vector<uint8_t>* out;
};

// Appends each block libpng produces. An allocation failure is turned into png_error rather than
// an exception thrown through libpng.
void pngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        target->out->insert(target->out->end(), data, data + length);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}

void pngFlushNothing(png_structp) {}

// Holds plain pointers into vectors owned by encode(), so pngWriteImage's frame holds no C++
// object.
struct PngWriteJob {
    png_uint_32 width, height;
    int colorType;
    png_colorp palette;
    int paletteSize;
    png_bytep trans;
    int transSize;
    png_bytepp rows;
};

// Holds a Compression value; 0 is Default.
std::atomic<int> g_compression{0};

// Fast: Paeth-filtered rows deflated in strips on several threads (pngstrips.h), the
// stream made beforehand so that no C++ object lives in this frame.
int pngWriteImage(png_structp png, png_infop info, const PngWriteJob* job, VxPngHandler::Compression mode,
                  const std::vector<uint8_t>* idat) {
    if (setjmp(png_jmpbuf(png))) return 0;
    // Default and Fast leave libpng's filter choice and level as they are.
    switch (mode) {
    case VxPngHandler::Compression::Best:
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 9);
        break;
    case VxPngHandler::Compression::Fast:
    case VxPngHandler::Compression::Default:
        break;
    }
    png_set_IHDR(png, info, job->width, job->height, 8, job->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, job->palette, job->paletteSize);
        if (job->transSize > 0) png_set_tRNS(png, info, job->trans, job->transSize, nullptr);
    }
    png_write_info(png, info);
    // Without a prepared stream, libpng filters and compresses the rows itself. With one, IHDR,
    // PLTE and tRNS have already been written, and only the IDAT chunks and IEND follow.
    if (!idat) {
        png_write_image(png, job->rows);
        png_write_end(png, info);
        return 1;
    }
    // libpng frames the chunks and their CRCs; IDATs of 256 KiB, as encoders commonly split them.
    const size_t piece = size_t(1) << 18;
    // Example: a 600 KiB stream becomes IDAT chunks of 256, 256 and 88 KiB.
    for (size_t at = 0; at < idat->size(); at += piece)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat->data() + at,
                        std::min(piece, idat->size() - at));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return 1;
}

VxRef<VxRasterGeometry> rejected(const char* why) {
    VxLog::logf(VxLog::Warning, "PNG image rejected: %1%", std::string(why));
    return nullptr;
}

}  // namespace

VxRef<VxRasterGeometry> VxPngHandler::read(std::istream& in) const {
    PngErrorState err{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png) return rejected("cannot create decoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return rejected("cannot create decoder");
    }
    // Runs on every return, including those after a helper failed through a longjmp.
    struct Cleanup {
        png_structp* png; png_infop* info;
        ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
    } cleanup{&png, &info};

    png_set_read_fn(png, &in, pngReadFromStream);
    // png_read_info rejects headers wider or taller than kMaxSide.
    png_set_user_limits(png, VxRaster::kMaxSide, VxRaster::kMaxSide);

    PngHeader h{};
    if (!pngReadHeader(png, info, &h)) return rejected(err.message);
    const bool palette = h.colorType == PNG_COLOR_TYPE_PALETTE;
    // After the transforms, a palette image has one byte per pixel and any other type four, which
    // is what the limit check and the row layout check assume.
    const size_t pixelBytes = palette ? 1 : 4;
    if (!VxRaster::fitsImageLimits(h.width, h.height, pixelBytes)) return rejected("image too large");

    png_size_t rowBytes = 0;
    if (!pngSetupTransforms(png, info, h.colorType, h.bitDepth, &rowBytes))
        return rejected(err.message);
    // Example: a 100-pixel-wide RGB image must give 400 bytes per row once the filler is added;
    // any other size is rejected before rows are read.
    if (rowBytes != h.width * pixelBytes) return rejected("unexpected row layout");

    try {
        VxRef<VxRaster> raster;
        if (palette) {
            auto pal = vxMake<VxPalette>();
            png_colorp colors = nullptr;
            int count = 0;
            // A palette image without PLTE keeps an empty palette. Entries past the tRNS count are
            // opaque.
            if (png_get_PLTE(png, info, &colors, &count) && colors) {
                png_bytep trans = nullptr;
                int transCount = 0;
                png_get_tRNS(png, info, &trans, &transCount, nullptr);
                for (int i = 0; i < count; ++i) {
                    uint8_t a = (trans && i < transCount) ? trans[i] : 255;
                    pal->addColor(VxColor(colors[i].red, colors[i].green, colors[i].blue, a));
                }
            }
            raster = vxMake<VxRaster>(static_cast<int>(h.width), static_cast<int>(h.height),
                                      VxRasterFormat::Palette8, pal);
        } else {
            raster = vxMake<VxRaster>(static_cast<int>(h.width), static_cast<int>(h.height),
                                      VxRasterFormat::RGBA8);
        }
        std::vector<png_bytep> rows(h.height);
        // libpng decodes straight into the raster's rows.
        for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = raster->row(static_cast<int>(y));
        if (!pngReadRows(png, rows.data())) return rejected(err.message);
        return vxMake<VxRasterGeometry>(raster);
    } catch (const std::exception& e) {
        return rejected(e.what());
    }
}

bool VxPngHandler::encode(const VxRaster& raster, std::vector<uint8_t>& out) {
    out.clear();
    VxRef<VxRaster> converted;
    const VxRaster* src = &raster;
    // Only RGBA8, Palette8 and Byte have a direct PNG layout. Other formats are converted into a
    // raster that converted keeps alive.
    if (raster.format() != VxRasterFormat::RGBA8 && raster.format() != VxRasterFormat::Palette8 &&
        raster.format() != VxRasterFormat::Byte) {
        converted = raster.toRGBA();
        src = converted.get();
    }
    PngWriteJob job{};
    job.width = static_cast<png_uint_32>(src->width());
    job.height = static_cast<png_uint_32>(src->height());
    std::vector<png_color> colors;
    std::vector<png_byte> trans;
    switch (src->format()) {
    case VxRasterFormat::Palette8: {
        job.colorType = PNG_COLOR_TYPE_PALETTE;
        const VxRef<VxPalette>& pal = src->palette();
        // PLTE holds at most 256 entries, so larger palettes are cut.
        int n = pal ? std::min(pal->size(), 256) : 0;
        for (int i = 0; i < n; ++i) {
            VxColor c = pal->getColor(i);
            colors.push_back(png_color{c.r, c.g, c.b});
            trans.push_back(c.a);
        }
        // An empty or missing palette gets one opaque black entry. Trailing opaque alphas are then
        // trimmed: alphas 0, 255, 255 give a one-entry tRNS, and an all-opaque palette gives none.
        if (colors.empty()) { colors.push_back(png_color{0, 0, 0}); trans.push_back(255); }
        while (!trans.empty() && trans.back() == 255) trans.pop_back();
        break;
    }
    case VxRasterFormat::Byte: job.colorType = PNG_COLOR_TYPE_GRAY; break;
    default: job.colorType = PNG_COLOR_TYPE_RGBA; break;
    }
    job.palette = colors.data();
    job.paletteSize = static_cast<int>(colors.size());
    job.trans = trans.data();
    job.transSize = static_cast<int>(trans.size());
    std::vector<png_bytep> rows(job.height);
    for (png_uint_32 y = 0; y < job.height; ++y)
        rows[y] = const_cast<png_bytep>(src->row(static_cast<int>(y)));
    job.rows = rows.data();

    // Read once, so a change made from another thread during encoding cannot mix the modes of the
    // two stages.
    const Compression mode = compression();
    std::vector<uint8_t> idat;
    if (mode == Compression::Fast) {
        // The filter stride is four bytes for RGBA and one for palette indices and grey.
        const size_t pixelBytes = job.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
        // hardware_concurrency may report 0; the count is kept between 1 and 8.
        const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        if (!vxPngDeflateStrips(rows.data(), job.height, job.width * pixelBytes, pixelBytes, threads, idat)) {
            VxLog::logf(VxLog::Warning, "PNG encoding failed: %1%", std::string("cannot compress the image data"));
            return false;
        }
    }

    PngErrorState err{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    // A creation failure returns false with out already empty.
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngWriteTarget target{&out};
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &target, pngWriteToVector, pngFlushNothing);
        ok = pngWriteImage(png, info, &job, mode, mode == Compression::Fast ? &idat : nullptr) != 0;
    }
    // Destroys the write struct on every path, and the info struct too when it was made.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) {
        VxLog::logf(VxLog::Warning, "PNG encoding failed: %1%", std::string(err.message));
        // A failure may come after some bytes were appended, so out is emptied.
        out.clear();
    }
    return ok;
}

// Process-wide and atomic, so it may be set from any thread; it takes effect at the next encode().
void VxPngHandler::compression(Compression c) { g_compression.store(static_cast<int>(c)); }

VxPngHandler::Compression VxPngHandler::compression() { return static_cast<Compression>(g_compression.load()); }

// Encodes the whole file into memory first, so nothing is written when encoding fails.
bool VxPngHandler::writePng(const VxRaster& raster, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!encode(raster, bytes)) return false;
    return vxWriteFileWhole(path, bytes);
}

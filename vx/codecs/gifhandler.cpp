/*
 * Converts between GIF data and the engine's rasters using giflib. Reading decodes the first image
 * of a stream into a palette raster the size of the logical screen, honouring the transparent
 * index of the last graphic control block seen. Encoding writes either a single Palette8 raster
 * with a global map, or same-size frames as a looping animation where each frame is reduced to its
 * own local map. Both encoders run through writeGif, which opens an encoder over a growing byte
 * vector, runs a body that emits the screen descriptor and frames, and always closes the encoder.
 */
#include "vx/codecs/gifhandler.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unordered_map>

#include "vx/codecs/writefile.h"
#include "vx/log.h"

namespace {

// UserData is the istream given to DGifOpen. The count actually read is returned, short at end of
// stream, and exceptions become 0 so they do not cross the C library.
int gifReadFromStream(GifFileType* gif, GifByteType* data, int length) {
    auto* in = static_cast<std::istream*>(gif->UserData);
    try {
        in->read(reinterpret_cast<char*>(data), length);
        return static_cast<int>(in->gcount());
    } catch (...) {
        return 0;
    }
}

// Returns 0 when the vector cannot grow, which giflib takes as a write error.
int gifWriteToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
        return length;
    } catch (...) {
        return 0;
    }
}

// Closes the decoder on every return from read, exceptions included.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

// Logs the reason and yields null, so each failure in read is a single return.
VxRef<VxRasterGeometry> rejected(const std::string& why) {
    VxLog::logf(VxLog::Warning, "GIF image rejected: %1%", why);
    return nullptr;
}

std::string gifErrorText(int code) {
    const char* s = GifErrorString(code);
    // GifErrorString may give null for codes it does not know.
    return s ? s : "unknown error";
}

// Owns a colour map; giflib copies the maps it is given.
struct MapHolder {
    ColorMapObject* map;
    ~MapHolder() {
        if (map) GifFreeMapObject(map);
    }
};

// The smallest power of two from 2 up that holds count entries, as giflib wants.
int mapSizeFor(int count) {
    // Example: count 0 or 1 gives 2, 3 gives 4, 256 gives 256.
    int size = 2;
    while (size < count) size *= 2;
    return size;
}

// Writes the GIF through the given output function, closing it whatever happens.
bool writeGif(void* sink, OutputFunc output, const std::function<bool(GifFileType*)>& body) {
    int err = 0;
    GifFileType* gif = EGifOpen(sink, output, &err);
    if (!gif) return false;
    // GIF89 is required for the graphic control and application extensions written here.
    EGifSetGifVersion(gif, true);
    bool ok = false;
    try {
        ok = body(gif);
    } catch (...) {
        ok = false;
    }
    int closeErr = 0;
    // Closing flushes what is left, so a failure here fails the write even when the body
    // succeeded.
    if (EGifCloseFile(gif, &closeErr) != GIF_OK) ok = false;
    return ok;
}

// One full-screen image: its graphic control block (when there is something to say), its
// descriptor with an optional local map, and its rows of indices.
bool putFrame(GifFileType* gif, int width, int height, const ColorMapObject* localMap, bool withControl,
              const GraphicsControlBlock& gcb, const std::function<const uint8_t*(int)>& row) {
    if (withControl) {
        GifByteType ext[4];
        // Packs the block into the four bytes GIF gives it.
        const size_t n = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) != GIF_OK) return false;
    }
    // A null local map leaves the frame on the global map.
    if (EGifPutImageDesc(gif, 0, 0, width, height, false, localMap) != GIF_OK) return false;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // row(y) gives width indices; they are copied into a writable buffer because EGifPutLine
        // takes a non-const pointer.
        std::copy(row(y), row(y) + width, line.begin());
        if (EGifPutLine(gif, line.data(), width) != GIF_OK) return false;
    }
    return true;
}

// Loop count for viewers that follow the NETSCAPE2.0 application block; 0 repeats forever.
bool putLoopBlock(GifFileType* gif, int loops) {
    static const GifByteType id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The sub-block is 1 followed by the count, low byte first: 300 loops gives 1, 44, 1.
    const GifByteType sub[] = {1, static_cast<GifByteType>(loops & 0xff), static_cast<GifByteType>(loops >> 8)};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof id, id) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof sub, sub) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

// An RGBA8 frame as indices into its own map. Pixels with alpha 0 take one reserved index
// (returned; NO_TRANSPARENT_COLOR when there are none). Frames of at most 255 colours keep
// them exactly; others go through giflib's median cut, which works on 5 bits a channel.
int indexFrame(const VxRaster& rgba, std::vector<GifPixelType>& indices, MapHolder& map) {
    const size_t n = static_cast<size_t>(rgba.width()) * static_cast<size_t>(rgba.height());
    const uint8_t* px = rgba.data();
    indices.assign(n, 0);
    bool anyClear = false;
    const uint8_t* firstOpaque = nullptr;
    // Maps each distinct opaque colour, packed as 0xRRGGBB, to its index in order of first
    // appearance.
    std::unordered_map<uint32_t, int> exact;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = px + 4 * i;
        if (p[3] == 0) {
            anyClear = true;
            continue;
        }
        if (!firstOpaque) firstOpaque = p;
        // After 256 distinct colours the exact map is abandoned, and the median cut below indexes
        // every pixel again.
        if (exact.size() > 255) continue;
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        // emplace leaves an existing entry in place, so a colour seen before keeps its first
        // index.
        auto it = exact.emplace(key, static_cast<int>(exact.size())).first;
        indices[i] = static_cast<GifPixelType>(it->second);
    }
    if (exact.size() <= 255) {
        const int colours = static_cast<int>(exact.size());
        const int clear = anyClear ? colours : NO_TRANSPARENT_COLOR;
        // The clear index sits right after the colours: 3 colours plus clear pixels need 4
        // entries, a map of 4, and clear is index 3.
        map.map = GifMakeMapObject(mapSizeFor(colours + (anyClear ? 1 : 0)), nullptr);
        if (!map.map) return -2;
        // Padding entries beyond the used colours are set to black so the map is fully defined.
        std::fill(map.map->Colors, map.map->Colors + map.map->ColorCount, GifColorType{0, 0, 0});
        for (const auto& [key, index] : exact)
            map.map->Colors[index] = GifColorType{GifByteType(key >> 16), GifByteType(key >> 8), GifByteType(key)};
        if (anyClear)
            for (size_t i = 0; i < n; ++i)
                if (px[4 * i + 3] == 0) indices[i] = static_cast<GifPixelType>(clear);
        return clear;
    }
    // Clear pixels borrow an opaque colour so they take no entry of the cut.
    std::vector<GifByteType> planes(3 * n);
    for (size_t i = 0; i < n; ++i) {
        // firstOpaque is set here because this path needs more than 255 distinct opaque colours.
        const uint8_t* p = px[4 * i + 3] == 0 ? firstOpaque : px + 4 * i;
        planes[i] = p[0];
        planes[n + i] = p[1];
        planes[2 * n + i] = p[2];
    }
    map.map = GifMakeMapObject(256, nullptr);
    if (!map.map) return -2;
    std::fill(map.map->Colors, map.map->Colors + 256, GifColorType{0, 0, 0});
    // With clear pixels the cut is held to 255 colours, keeping index 255 free for them.
    int size = anyClear ? 255 : 256;
    if (GifQuantizeBuffer(static_cast<unsigned>(rgba.width()), static_cast<unsigned>(rgba.height()), &size,
                          planes.data(), planes.data() + n, planes.data() + 2 * n, indices.data(),
                          map.map->Colors) != GIF_OK)
        return -2;
    if (!anyClear) return NO_TRANSPARENT_COLOR;
    for (size_t i = 0; i < n; ++i)
        if (px[4 * i + 3] == 0) indices[i] = 255;
    return 255;
}

bool animationAcceptable(const std::vector<VxRef<VxRaster>>& frames, int delay, int loops) {
    // Delay and loop count must fit GIF's 16-bit fields.
    if (frames.empty() || delay < 0 || delay > 65535 || loops < 0 || loops > 65535) return false;
    for (const auto& f : frames)
        if (!f || f->isDataRaster() || f->width() != frames[0]->width() || f->height() != frames[0]->height())
            return false;
    // All frames must be non-null, not data rasters and the first frame's size, which must be 1 to
    // 65535 in each direction.
    return frames[0]->width() > 0 && frames[0]->height() > 0 && frames[0]->width() <= 65535 &&
           frames[0]->height() <= 65535;
}

// Frames one at a time, so memory holds a frame's indices and planes beyond the input.
bool putAnimation(GifFileType* gif, const std::vector<VxRef<VxRaster>>& frames, int delay, int loops) {
    const int width = frames[0]->width(), height = frames[0]->height();
    // No global map: every frame carries a local one. The loop block has to come before the first
    // frame.
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) != GIF_OK || !putLoopBlock(gif, loops)) return false;
    std::vector<GifPixelType> indices;
    for (const auto& frame : frames) {
        VxRef<VxRaster> converted;
        // Palette and other formats are converted, so indexFrame always sees RGBA8.
        if (frame->format() != VxRasterFormat::RGBA8) converted = frame->toRGBA();
        const VxRaster& rgba = converted ? *converted : *frame;
        // Freed after each frame, since giflib copies the map it is given.
        MapHolder map{nullptr};
        const int clear = indexFrame(rgba, indices, map);
        // -2 is indexFrame's failure value, distinct from NO_TRANSPARENT_COLOR and every index.
        if (clear == -2) return false;
        GraphicsControlBlock gcb{};
        // Restoring to background keeps one frame's clear area from showing the frame before.
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.DelayTime = delay;
        gcb.TransparentColor = clear;
        auto row = [&](int y) { return indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width); };
        if (!putFrame(gif, width, height, map.map, true, gcb, row)) return false;
    }
    return true;
}

}  // namespace

VxRef<VxRasterGeometry> VxGifHandler::read(std::istream& in) const {
    int err = 0;
    GifCloser closer{DGifOpen(&in, gifReadFromStream, &err)};
    GifFileType* gif = closer.gif;
    if (!gif) return rejected(gifErrorText(err));
    try {
        // Kept across records, so the image takes the transparent index of the last control block
        // before it.
        int transparent = -1;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) return rejected(gifErrorText(gif->Error));
            if (type == TERMINATE_RECORD_TYPE) return rejected("no image in file");
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return rejected(gifErrorText(gif->Error));
                // ext[0] is the block's length, and a control block needs 4 bytes.
                if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
                }
                // All sub-blocks must be consumed before the next record can be read.
                while (ext) {
                    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return rejected(gifErrorText(gif->Error));
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;

            if (DGifGetImageDesc(gif) == GIF_ERROR) return rejected(gifErrorText(gif->Error));
            const GifImageDesc& frame = gif->Image;
            // The raster covers the logical screen, and the frame is placed inside it at Left and
            // Top.
            int width = gif->SWidth > 0 ? gif->SWidth : frame.Width;
            int height = gif->SHeight > 0 ? gif->SHeight : frame.Height;
            if (!VxRaster::fitsImageLimits(width, height, 1) || !VxRaster::fitsImageLimits(frame.Width, frame.Height, 1))
                return rejected("image too large");
            // A local map takes precedence over the global one.
            const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
            if (!map || map->ColorCount <= 0 || !map->Colors) return rejected("no colour map");

            auto palette = vxMake<VxPalette>();
            for (int i = 0; i < map->ColorCount; ++i) {
                const GifColorType& c = map->Colors[i];
                palette->addColor(VxColor(c.Red, c.Green, c.Blue, i == transparent ? 0 : 255));
            }
            auto raster = vxMake<VxRaster>(width, height, VxRasterFormat::Palette8, palette);
            // Screen pixels the frame does not cover show through, or the background colour.
            const int fill = transparent >= 0 ? transparent : gif->SBackGroundColor;
            std::fill(raster->data(), raster->data() + raster->byteSize(), static_cast<uint8_t>(fill));

            std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
            auto readLine = [&](int y) -> bool {
                if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
                int ty = frame.Top + y;
                // The line is read before this check so the decoder stays in step even for rows
                // off the screen.
                if (ty < 0 || ty >= height) return true;
                uint8_t* dst = raster->row(ty);
                for (int x = 0; x < frame.Width; ++x) {
                    int tx = frame.Left + x;
                    if (tx >= 0 && tx < width) dst[tx] = line[static_cast<size_t>(x)];
                }
                return true;
            };
            if (frame.Interlace) {
                // The four standard GIF interlace passes: every 8th row from 0, every 8th from 4,
                // every 4th from 2, then every 2nd from 1.
                static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (int y = start[pass]; y < frame.Height; y += step[pass])
                        if (!readLine(y)) return rejected(gifErrorText(gif->Error));
            } else {
                for (int y = 0; y < frame.Height; ++y)
                    if (!readLine(y)) return rejected(gifErrorText(gif->Error));
            }
            // Only the first image is returned; later records are left unread.
            return vxMake<VxRasterGeometry>(raster);
        }
    } catch (const std::exception& e) {
        return rejected(e.what());
    }
}

bool VxGifHandler::encode(const VxRaster& raster, std::vector<uint8_t>& out) {
    out.clear();
    // Only Palette8 rasters with a palette of at most 256 entries and dimensions within GIF's
    // 16-bit limits are encoded.
    if (raster.format() != VxRasterFormat::Palette8 || !raster.palette()) return false;
    const VxPalette& pal = *raster.palette();
    if (pal.size() > 256 || raster.width() > 65535 || raster.height() > 65535) return false;
    MapHolder map{GifMakeMapObject(mapSizeFor(pal.size()), nullptr)};
    if (!map.map) return false;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (int i = 0; i < map.map->ColorCount; ++i) {
        VxColor c = pal.getColor(i);
        map.map->Colors[i] = GifColorType{c.r, c.g, c.b};
        // The first fully transparent palette entry becomes the transparent index.
        if (i < pal.size() && c.a == 0 && gcb.TransparentColor == NO_TRANSPARENT_COLOR) gcb.TransparentColor = i;
    }
    const bool ok = writeGif(&out, gifWriteToVector, [&](GifFileType* gif) {
        // The palette goes in the screen descriptor as the global map, and a control block is
        // written only when there is a transparent index.
        return EGifPutScreenDesc(gif, raster.width(), raster.height(), 8, 0, map.map) == GIF_OK &&
               putFrame(gif, raster.width(), raster.height(), nullptr, gcb.TransparentColor != NO_TRANSPARENT_COLOR,
                        gcb, [&](int y) { return raster.row(y); });
    });
    // Cleared on failure so callers never see partial bytes.
    if (!ok) out.clear();
    return ok;
}

bool VxGifHandler::encodeAnimation(const std::vector<VxRef<VxRaster>>& frames, int delayCentiseconds, int loops,
                                   std::vector<uint8_t>& out) {
    out.clear();
    if (!animationAcceptable(frames, delayCentiseconds, loops)) return false;
    const bool ok = writeGif(&out, gifWriteToVector,
                             [&](GifFileType* gif) { return putAnimation(gif, frames, delayCentiseconds, loops); });
    if (!ok) out.clear();
    return ok;
}

bool VxGifHandler::writeAnimation(const std::vector<VxRef<VxRaster>>& frames, int delayCentiseconds,
                                  const std::string& path, int loops) {
    std::vector<uint8_t> bytes;
    // The file is written only when encoding succeeded.
    return encodeAnimation(frames, delayCentiseconds, loops, bytes) && vxWriteFileWhole(path, bytes);
}

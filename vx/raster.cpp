/*
 * Holds pixel grids in several sample types and band counts, and reads and writes them as raw
 * samples or as RGBA colours. Both constructors settle sampleType_, bands_ and format_, then call
 * allocate, which checks the size against the limits and zero-fills the buffer; every accessor
 * relies on the bytesPerPixel_ it sets. Sample access goes through rawSample and storeSample,
 * colour access through color and setColor, and toRGBA and paste build on those to convert or
 * combine rasters. The pixel allocation helpers choose between the heap and anonymous memory maps
 * by block size.
 */
#include "vx/raster.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {
// A 256 x 256 RGBA tile is 256 KiB; glibc maps blocks from 128 KiB only until the first is freed.
// Under AddressSanitizer every block comes from the heap, where overflows are caught.
#if defined(__SANITIZE_ADDRESS__)
const size_t kMappedFrom = ~size_t(0);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const size_t kMappedFrom = ~size_t(0);
#else
const size_t kMappedFrom = 128 * 1024;
#endif
#else
const size_t kMappedFrom = 128 * 1024;
#endif
}  // namespace

// Blocks below the threshold come from operator new, larger ones from a private anonymous mapping;
// a failed mapping throws std::bad_alloc like a failed new.
void* vxPixelAllocate(size_t bytes) {
    if (bytes < kMappedFrom) return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

// The size must be the one given to vxPixelAllocate, since it alone decides whether the block is
// deleted or unmapped.
void vxPixelFree(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kMappedFrom) ::operator delete(p);
    else ::munmap(p, bytes);
}

bool VxRaster::fitsLimits(long long width, long long height, size_t bytesPerPixel) {
    // Zero or negative sides and a zero pixel size are rejected, so no empty raster passes.
    if (width <= 0 || height <= 0 || bytesPerPixel == 0) return false;
    if (width > kMaxSide || height > kMaxSide) return false;
    // Both sides are below 2^16, so the product cannot overflow.
    unsigned long long bytes = static_cast<unsigned long long>(width) * height * bytesPerPixel;
    return bytes <= kMaxBytes;
}

namespace {
// Shared by all threads of the process; 0 means no pixel limit.
std::atomic<unsigned long long> maxImagePixels{VxRaster::kDefaultMaxImagePixels};
}

void VxRaster::maximumImagePixels(unsigned long long pixels) { maxImagePixels = pixels; }
unsigned long long VxRaster::maximumImagePixels() { return maxImagePixels; }

bool VxRaster::fitsImageLimits(long long width, long long height, size_t bytesPerPixel) {
    if (!fitsLimits(width, height, bytesPerPixel)) return false;
    const unsigned long long most = maxImagePixels;
    // Example: at a limit of 1000000 pixels, 1000 x 1000 passes and 1001 x 1000 is refused,
    // whatever the byte limit allows.
    return most == 0 || static_cast<unsigned long long>(width) * height <= most;
}

int VxRaster::sampleSize(VxSampleType t) {
    switch (t) {
    case VxSampleType::UInt8: case VxSampleType::Int8: return 1;
    case VxSampleType::UInt16: case VxSampleType::Int16: return 2;
    case VxSampleType::UInt32: case VxSampleType::Int32: case VxSampleType::Float32: return 4;
    case VxSampleType::Float64: return 8;
    }
    // Reached only for values outside the enumerators, which are then treated as one byte.
    return 1;
}

VxRaster::VxRaster(int width, int height, VxRasterFormat format, VxRef<VxPalette> palette,
                   bool signed16)
    : width_(width), height_(height), format_(format), palette_(std::move(palette)) {
    switch (format) {
    case VxRasterFormat::RGBA8: sampleType_ = VxSampleType::UInt8; bands_ = 4; break;
    case VxRasterFormat::Float32: sampleType_ = VxSampleType::Float32; bands_ = 1; break;
    case VxRasterFormat::Int32: sampleType_ = VxSampleType::Int32; bands_ = 1; break;
    case VxRasterFormat::Bits16:
        sampleType_ = signed16 ? VxSampleType::Int16 : VxSampleType::UInt16; bands_ = 1; break;
    case VxRasterFormat::Byte: case VxRasterFormat::Palette8:
        sampleType_ = VxSampleType::UInt8; bands_ = 1; break;
    case VxRasterFormat::Bands: sampleType_ = VxSampleType::UInt8; bands_ = 4; break;
    }
    // A palette raster without a palette gets an empty one, so every index reads through getColor
    // as out of range rather than through a null pointer.
    if (format == VxRasterFormat::Palette8 && !palette_) palette_ = vxMake<VxPalette>();
    allocate();
}

VxRaster::VxRaster(int width, int height, VxSampleType type, int bands)
    : width_(width), height_(height), format_(VxRasterFormat::Bands), sampleType_(type), bands_(bands) {
    // Checked before allocate, so an out-of-range count throws before any buffer is made.
    if (bands < 1 || bands > 256) throw std::length_error("raster band count out of range");
    // A single band in a type that has its own format is stored under that format, so color and
    // clear treat it as such; Int8, UInt32 and Float64 stay Bands.
    if (bands == 1) {
        switch (type) {
        case VxSampleType::UInt8: format_ = VxRasterFormat::Byte; break;
        case VxSampleType::UInt16: case VxSampleType::Int16: format_ = VxRasterFormat::Bits16; break;
        case VxSampleType::Int32: format_ = VxRasterFormat::Int32; break;
        case VxSampleType::Float32: format_ = VxRasterFormat::Float32; break;
        default: break;
        }
    }
    allocate();
}

void VxRaster::allocate() {
    // Example: three Float32 bands give 4 * 3 = 12 bytes per pixel.
    bytesPerPixel_ = sampleSize(sampleType_) * bands_;
    if (!fitsLimits(width_, height_, static_cast<size_t>(bytesPerPixel_)))
        throw std::length_error("raster size out of range");
    data_.assign(static_cast<size_t>(width_) * height_ * bytesPerPixel_, 0);
}

double VxRaster::rawSample(const uint8_t* p) const {
    switch (sampleType_) {
    case VxSampleType::UInt8: return *p;
    case VxSampleType::Int8: return static_cast<int8_t>(*p);
    case VxSampleType::UInt16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case VxSampleType::Int16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case VxSampleType::UInt32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case VxSampleType::Int32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case VxSampleType::Float32: { float v; std::memcpy(&v, p, 4); return v; }
    case VxSampleType::Float64: { double v; std::memcpy(&v, p, 8); return v; }
    }
    return 0;
}

namespace {
template <class T> T clampTo(double v) {
    if (std::isnan(v)) return T(0);
    double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Clamps first so the conversion cannot overflow, then rounds to nearest with halves away from
    // zero: for uint8_t, 300.7 gives 255, -3.4 gives 0 and 12.5 gives 13; NaN gives 0.
    return static_cast<T>(std::lround(std::min(std::max(v, lo), hi)));
}
template <class T> void put(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }
uint8_t toByte(double v) { return clampTo<uint8_t>(v); }
}

void VxRaster::storeSample(uint8_t* p, double v) {
    switch (sampleType_) {
    case VxSampleType::UInt8: *p = clampTo<uint8_t>(v); break;
    case VxSampleType::Int8: put(p, clampTo<int8_t>(v)); break;
    case VxSampleType::UInt16: put(p, clampTo<uint16_t>(v)); break;
    case VxSampleType::Int16: put(p, clampTo<int16_t>(v)); break;
    // The 32-bit integer types are clamped the same way but truncated toward zero instead of
    // rounded: 2.7 stores as 2, -2.7 as -2.
    case VxSampleType::UInt32: put(p, static_cast<uint32_t>(std::isnan(v) ? 0 : std::min(std::max(v, 0.0), 4294967295.0))); break;
    case VxSampleType::Int32: put(p, static_cast<int32_t>(std::isnan(v) ? 0 : std::min(std::max(v, -2147483648.0), 2147483647.0))); break;
    case VxSampleType::Float32: put(p, static_cast<float>(v)); break;
    case VxSampleType::Float64: put(p, v); break;
    }
}

// No bounds checks are made: x, y and band must lie inside the raster.
double VxRaster::sample(int x, int y, int band) const {
    const uint8_t* p = row(y) + static_cast<size_t>(x) * bytesPerPixel_ +
                       static_cast<size_t>(band) * sampleSize(sampleType_);
    return rawSample(p);
}

void VxRaster::setSample(int x, int y, int band, double value) {
    uint8_t* p = row(y) + static_cast<size_t>(x) * bytesPerPixel_ +
                 static_cast<size_t>(band) * sampleSize(sampleType_);
    storeSample(p, value);
}

// Named formats are read by their layout; others map the first three bands to red, green and blue
// when there are three or more, else band 0 to grey, each clamped to 0..255 without scaling, so a
// 16-bit sample of 1000 reads as 255.
VxColor VxRaster::color(int x, int y) const {
    const uint8_t* p = row(y) + static_cast<size_t>(x) * bytesPerPixel_;
    switch (format_) {
    case VxRasterFormat::RGBA8: return VxColor(p[0], p[1], p[2], p[3]);
    case VxRasterFormat::Palette8: return palette_ ? palette_->getColor(*p) : VxColor(0, 0, 0, 0);
    case VxRasterFormat::Byte: return VxColor(*p, *p, *p, 255);
    default: break;
    }
    if (bands_ >= 3) {
        uint8_t a = 255;
        // Alpha comes from the last band only with four or more bands and lastBandIsAlpha_ set;
        // otherwise the colour is opaque.
        if (bands_ >= 4 && lastBandIsAlpha_) a = toByte(sample(x, y, bands_ - 1));
        return VxColor(toByte(sample(x, y, 0)), toByte(sample(x, y, 1)), toByte(sample(x, y, 2)), a);
    }
    uint8_t g = toByte(sample(x, y, 0));
    return VxColor(g, g, g, 255);
}

void VxRaster::setColor(int x, int y, const VxColor& c) {
    if (format_ != VxRasterFormat::RGBA8) return;
    uint8_t* p = row(y) + static_cast<size_t>(x) * 4;
    p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
}

VxRef<VxRaster> VxRaster::toRGBA() const {
    VxRef<VxRaster> out = vxMake<VxRaster>(width_, height_, VxRasterFormat::RGBA8);
    if (format_ == VxRasterFormat::RGBA8) {
        std::memcpy(out->data(), data(), data_.size());
        return out;
    }
    // These layouts already hold 0..255 values, so color gives them directly without stretching.
    const bool direct = format_ == VxRasterFormat::Palette8 || format_ == VxRasterFormat::Byte ||
                        (sampleType_ == VxSampleType::UInt8 && bands_ >= 3);
    if (direct) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) out->setColor(x, y, color(x, y));
        return out;
    }
    // Other types are stretched linearly between the smallest and largest finite value found over
    // the shown bands, one range shared by all of them.
    const int shown = bands_ >= 3 ? 3 : 1;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            for (int b = 0; b < shown; ++b) {
                double v = sample(x, y, b);
                if (std::isnan(v) || std::isinf(v)) continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    // Example: finite samples from 100 to 356 give 255 / 256, so 100 maps to 0 and 356 to 255;
    // when all finite samples are equal the scale is 0 and every valid pixel maps to 0.
    const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            uint8_t c[3] = {0, 0, 0};
            bool valid = true;
            for (int b = 0; b < shown; ++b) {
                double v = sample(x, y, b);
                // A NaN in any shown band makes the whole pixel fully transparent.
                if (std::isnan(v)) { valid = false; break; }
                c[b] = toByte((v - lo) * scale);
            }
            if (shown == 1) c[1] = c[2] = c[0];
            uint8_t a = valid ? 255 : 0;
            if (valid && bands_ >= 4 && lastBandIsAlpha_) a = toByte(sample(x, y, bands_ - 1));
            out->setColor(x, y, VxColor(c[0], c[1], c[2], a));
        }
    }
    return out;
}

void VxRaster::clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (format_ == VxRasterFormat::RGBA8) {
        for (size_t i = 0; i < data_.size(); i += 4) {
            data_[i] = r; data_[i + 1] = g; data_[i + 2] = b; data_[i + 3] = a;
        }
    } else if (format_ == VxRasterFormat::Byte) {
        std::fill(data_.begin(), data_.end(), r);
    } else {
        // Other formats ignore the colour and clear to zeros.
        std::fill(data_.begin(), data_.end(), 0);
    }
}

bool VxRaster::paste(const VxRaster& src, int x, int y) {
    // Palette rasters count as the same layout only when both hold the same palette object.
    const bool sameLayout = src.sampleType_ == sampleType_ && src.bands_ == bands_ &&
                            src.format_ == format_ &&
                            (format_ != VxRasterFormat::Palette8 || src.palette_ == palette_);
    // A differing layout can be converted only into RGBA8, through color; any other destination
    // returns false with nothing written.
    if (!sameLayout && format_ != VxRasterFormat::RGBA8) return false;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    // Clips the source to the destination. Example: a 50-wide source at x = -10 on a 30-wide
    // raster fills columns 0..29 from source columns 10..39.
    const int x1 = std::min(width_, x + src.width_), y1 = std::min(height_, y + src.height_);
    // No overlap still counts as success, with nothing copied.
    if (x0 >= x1 || y0 >= y1) return true;
    for (int ty = y0; ty < y1; ++ty) {
        const int sy = ty - y;
        if (sameLayout) {
            std::memcpy(row(ty) + static_cast<size_t>(x0) * bytesPerPixel_,
                        src.row(sy) + static_cast<size_t>(x0 - x) * bytesPerPixel_,
                        static_cast<size_t>(x1 - x0) * bytesPerPixel_);
        } else {
            for (int tx = x0; tx < x1; ++tx) setColor(tx, ty, src.color(tx - x, sy));
        }
    }
    return true;
}

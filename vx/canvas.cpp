#include "vx/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vx/codecs/pnghandler.h"

VxCanvas::VxCanvas(int width, int height, const VxColor& background)
    : raster_(vxMake<VxRaster>(width, height, VxRasterFormat::RGBA8)) {
    clear(background);
}

namespace {
// Rounds a non-negative value half up, as lround does for those, without a library call:
// resampling calls it for every channel of every pixel.
inline long roundHalfUp(double x) { return static_cast<long>(x + 0.5); }

// c over the RGBA8 pixel at d, straight alpha.
inline void blendOver(uint8_t* d, const VxColor& c) {
    if (c.a == 0) return;
    if (c.a == 255) {
        d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = 255;
        return;
    }
    const double sa = c.a / 255.0, da = d[3] / 255.0;
    const double outA = sa + da * (1.0 - sa);
    auto mix = [&](uint8_t s, uint8_t t) {
        return static_cast<uint8_t>(roundHalfUp((s * sa + t * da * (1.0 - sa)) / outA));
    };
    d[0] = mix(c.r, d[0]), d[1] = mix(c.g, d[1]), d[2] = mix(c.b, d[2]);
    d[3] = static_cast<uint8_t>(roundHalfUp(outA * 255.0));
}
}  // namespace

void VxCanvas::blendPixel(int x, int y, const VxColor& c) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    blendOver(raster_->row(y) + 4 * static_cast<size_t>(x), c);
}

namespace {

// Interpolates in premultiplied space so that transparent neighbours do not darken edges.
// s is RGBA8. What depends on the row alone is worked out once per row.
struct BilinearRow {
    const uint8_t* a;  // the upper and lower source rows
    const uint8_t* b;
    double wy;
    uint32_t wy8;  // wy in 1/256ths (256 when it rounds up to the lower row)
    BilinearRow(const VxRaster& s, double v) {
        const double fv = v - 0.5, yf = std::floor(fv);
        wy = fv - yf;
        wy8 = static_cast<uint32_t>(wy * 256 + 0.5);
        const int maxY = s.height() - 1;
        a = s.row(std::clamp(static_cast<int>(yf), 0, maxY));
        b = s.row(std::clamp(static_cast<int>(yf) + 1, 0, maxY));
    }
};

// What depends on the column alone: the two source columns and the weight between them.
struct BilinearColumn {
    int canvasX;
    int xa, xb;
    double wx;
    uint32_t wx8;
    BilinearColumn(const VxRaster& s, int i, double u) : canvasX(i) {
        const double fu = u - 0.5;
        const double xf = std::floor(fu);
        wx = fu - xf;
        wx8 = static_cast<uint32_t>(wx * 256 + 0.5);
        const int maxX = s.width() - 1;
        xa = std::clamp(static_cast<int>(xf), 0, maxX);
        xb = std::clamp(static_cast<int>(xf) + 1, 0, maxX);
    }
};

VxColor bilinear(const BilinearRow& row, const BilinearColumn& col) {
    const double wx = col.wx, wy = row.wy;
    const int xa = col.xa, xb = col.xb;
    const uint8_t* c[4] = {row.a + 4 * xa, row.a + 4 * xb, row.b + 4 * xa, row.b + 4 * xb};
    const double w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
    auto ch = [](double x) { return static_cast<uint8_t>(std::clamp(roundHalfUp(std::max(x, 0.0)), 0L, 255L)); };
    double r = 0, g = 0, b = 0, a = 0;
    if ((c[0][3] & c[1][3] & c[2][3] & c[3][3]) == 255) {
        // All opaque, the usual case inside an image: 8-bit fixed-point weights that sum to
        // 65536, as the warp uses, so nothing to divide.
        const uint32_t fx = col.wx8, fy = row.wy8;
        const uint32_t k00 = (256 - fx) * (256 - fy), k10 = fx * (256 - fy), k01 = (256 - fx) * fy, k11 = fx * fy;
        uint8_t o[3];
        for (int ch3 = 0; ch3 < 3; ++ch3)
            o[ch3] = static_cast<uint8_t>((k00 * c[0][ch3] + k10 * c[1][ch3] + k01 * c[2][ch3] + k11 * c[3][ch3] + 32768) >> 16);
        return VxColor(o[0], o[1], o[2], 255);
    }
    for (int i = 0; i < 4; ++i) {
        const double wa = w[i] * c[i][3];
        r += wa * c[i][0]; g += wa * c[i][1]; b += wa * c[i][2]; a += wa;
    }
    if (a <= 0) return VxColor(0, 0, 0, 0);
    return VxColor(ch(r / a), ch(g / a), ch(b / a), ch(a));
}

}  // namespace

void VxCanvas::drawRaster(const VxRaster& src, const VxRect& bounds, const VxTransform2& t, Filter filter) {
    if (!bounds.isValid() || src.width() <= 0 || src.height() <= 0) return;
    VxRef<VxRaster> converted;
    const VxRaster* s = &src;
    if (src.format() != VxRasterFormat::RGBA8) {
        converted = src.toRGBA();
        s = converted.get();
    }
    // Canvas positions of the raster's left, right, top and bottom edges; a mirroring
    // transform may swap them, which the signed steps below respect.
    const double x0 = t.pixelX(bounds.minx), x1 = t.pixelX(bounds.maxx);
    const double y0 = t.pixelY(bounds.maxy), y1 = t.pixelY(bounds.miny);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return;
    if (x0 == x1 || y0 == y1) return;
    const double du = s->width() / (x1 - x0), dv = s->height() / (y1 - y0);
    // A raster that lies on the canvas grid pixel for pixel (an image fetched for this very
    // view, tiles of a view at their matrix's scale) is blended row by row without resampling:
    // every pixel centre falls on a sample centre, where both filters give the sample itself.
    // Within 1/256 of a pixel everywhere (a view edge a metre off the tile grid) a sample
    // would take at most that share of its neighbours, less than one level of a channel.
    const double ox = std::round(x0), oy = std::round(y0);
    const double offX = std::abs(x0 - ox) + s->width() * std::abs(1 / du - 1);
    const double offY = std::abs(y0 - oy) + s->height() * std::abs(1 / dv - 1);
    if (du > 0 && dv > 0 && offX <= 1.0 / 256 && offY <= 1.0 / 256) {
        blendAligned(*s, static_cast<int>(ox), static_cast<int>(oy));
        return;
    }
    const int i0 = static_cast<int>(std::clamp(std::floor(std::min(x0, x1)), 0.0, double(width())));
    const int i1 = static_cast<int>(std::clamp(std::ceil(std::max(x0, x1)), 0.0, double(width())));
    const int j0 = static_cast<int>(std::clamp(std::floor(std::min(y0, y1)), 0.0, double(height())));
    const int j1 = static_cast<int>(std::clamp(std::ceil(std::max(y0, y1)), 0.0, double(height())));
    if (filter == Filter::Nearest) {
        for (int j = j0; j < j1; ++j) {
            const double v = (j + 0.5 - y0) * dv;
            if (v < 0 || v >= s->height()) continue;
            for (int i = i0; i < i1; ++i) {
                const double u = (i + 0.5 - x0) * du;
                if (u < 0 || u >= s->width()) continue;
                blendPixel(i, j, s->color(static_cast<int>(u), static_cast<int>(v)));
            }
        }
        return;
    }
    // Every row samples the same columns: work them out once.
    std::vector<BilinearColumn> columns;
    columns.reserve(static_cast<size_t>(i1 - i0));
    for (int i = i0; i < i1; ++i) {
        const double u = (i + 0.5 - x0) * du;
        if (u >= 0 && u < s->width()) columns.emplace_back(*s, i, u);
    }
    for (int j = j0; j < j1; ++j) {
        const double v = (j + 0.5 - y0) * dv;
        if (v < 0 || v >= s->height()) continue;
        const BilinearRow row(*s, v);
        uint8_t* out = raster_->row(j);
        for (const BilinearColumn& col : columns) blendOver(out + 4 * static_cast<size_t>(col.canvasX), bilinear(row, col));
    }
}

void VxCanvas::blendAligned(const VxRaster& s, int offsetX, int offsetY) {
    blendRegion(s, 0, 0, s.width(), s.height(), offsetX, offsetY);
}

void VxCanvas::blendRegion(const VxRaster& s, int x, int y, int w, int h, int toX, int toY) {
    if (s.format() != VxRasterFormat::RGBA8) return;
    // Keep the region inside the source, then inside this canvas.
    if (x < 0) { w += x; toX -= x; x = 0; }
    if (y < 0) { h += y; toY -= y; y = 0; }
    w = std::min(w, s.width() - x);
    h = std::min(h, s.height() - y);
    const int i0 = std::max(0, toX), i1 = std::min(width(), toX + w);
    const int j0 = std::max(0, toY), j1 = std::min(height(), toY + h);
    for (int j = j0; j < j1; ++j) {
        const uint8_t* src = s.row(j - toY + y) + static_cast<size_t>(i0 - toX + x) * 4;
        uint8_t* dst = raster_->row(j) + static_cast<size_t>(i0) * 4;
        for (int i = i0; i < i1; ++i, src += 4, dst += 4) {
            if (src[3] == 255) {
                std::memcpy(dst, src, 4);
            } else if (src[3] != 0) {
                blendPixel(i, j, VxColor(src[0], src[1], src[2], src[3]));
            }
        }
    }
}

bool VxCanvas::writePng(const std::string& path) const {
    return VxPngHandler::writePng(*raster_, path);
}

void VxCanvas::compose(const VxCanvas& over, double opacity) {
    const double o = std::clamp(opacity, 0.0, 1.0);
    const int w = std::min(width(), over.width()), h = std::min(height(), over.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            VxColor c = over.pixel(x, y);
            c.a = static_cast<uint8_t>(std::lround(c.a * o));
            blendPixel(x, y, c);
        }
}

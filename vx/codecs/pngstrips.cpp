#include "vx/codecs/pngstrips.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

namespace {

constexpr uint8_t kPaeth = 4;

inline uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// One row behind its filter-type byte; `up` is the row above (zeros above the first).
void paethRow(const uint8_t* row, const uint8_t* up, size_t rowBytes, size_t bpp, uint8_t* out) {
    *out++ = kPaeth;
    const size_t lead = std::min(bpp, rowBytes);
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - paethPredictor(0, up[i], 0));
    for (size_t i = lead; i < rowBytes; ++i)
        out[i] = static_cast<uint8_t>(row[i] - paethPredictor(row[i - bpp], up[i], up[i - bpp]));
}

struct Strip {
    size_t first = 0, end = 0;  // rows [first, end)
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t filteredBytes = 0;
    bool ok = false;
};

constexpr size_t kChunkRows = 16;

// Gives zlib room and runs it until it has taken all its input (and, when flushing, given
// all its output). The output grows as needed; the filtered rows never exist whole.
bool pump(z_stream& z, std::vector<uint8_t>& out, int flush) {
    for (;;) {
        if (out.size() - z.total_out < 256) out.resize(out.size() + std::max<size_t>(size_t(1) << 16, out.size() / 2));
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - z.total_out, size_t(1) << 30));
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_END) return true;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // Room left means zlib took all it was given (and flushed, if asked); finishing must
        // have ended the stream by then.
        if (z.avail_out > 0) return flush != Z_FINISH && z.avail_in == 0;
    }
}

// Raw deflate (no zlib header) of the strip's filtered rows. Run-length matching finds what
// Paeth leaves of a map (runs of zeros) at a fraction of the cost of zlib's searching levels.
void compressStrip(const uint8_t* const* rows, size_t rowBytes, size_t bpp, bool last, Strip& s) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
    try {
        const std::vector<uint8_t> zeros(rowBytes, 0);
        std::vector<uint8_t> chunk((rowBytes + 1) * kChunkRows);
        bool ok = true;
        for (size_t y = s.first; ok && y < s.end; y += kChunkRows) {
            const size_t n = std::min(kChunkRows, s.end - y);
            for (size_t r = 0; r < n; ++r)
                paethRow(rows[y + r], y + r ? rows[y + r - 1] : zeros.data(), rowBytes, bpp, &chunk[(rowBytes + 1) * r]);
            const size_t bytes = (rowBytes + 1) * n;
            s.adler = adler32(s.adler, chunk.data(), static_cast<uInt>(bytes));
            s.filteredBytes += bytes;
            z.next_in = chunk.data();
            z.avail_in = static_cast<uInt>(bytes);
            ok = pump(z, s.deflated, y + n < s.end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH));
        }
        s.ok = ok;
        s.deflated.resize(z.total_out);
    } catch (const std::bad_alloc&) {
        s.ok = false;
    }
    deflateEnd(&z);
}

}  // namespace

bool vxPngDeflateStrips(const uint8_t* const* rows, size_t height, size_t rowBytes, size_t pixelBytes,
                        unsigned threads, std::vector<uint8_t>& zlibStream) {
    zlibStream.clear();
    if (height == 0 || rowBytes == 0 || pixelBytes == 0) return false;
    const size_t count = std::max<size_t>(1, std::min<size_t>(threads, height / kPngMinStripRows));
    std::vector<Strip> strips(count);
    for (size_t i = 0; i < count; ++i) {
        strips[i].first = height * i / count;
        strips[i].end = height * (i + 1) / count;
    }
    std::vector<std::thread> workers;
    try {
        for (size_t i = 1; i < count; ++i)
            workers.emplace_back(compressStrip, rows, rowBytes, pixelBytes, i + 1 == count, std::ref(strips[i]));
    } catch (const std::system_error&) {
        // No thread to be had: the strips not started are compressed here.
    }
    for (size_t i = workers.size() + 1; i < count; ++i) compressStrip(rows, rowBytes, pixelBytes, i + 1 == count, strips[i]);
    compressStrip(rows, rowBytes, pixelBytes, count == 1, strips[0]);
    for (std::thread& t : workers) t.join();

    size_t total = 6;
    uLong adler = 1;
    for (const Strip& s : strips) {
        if (!s.ok) return false;
        total += s.deflated.size();
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filteredBytes));
    }
    zlibStream.reserve(total);
    // CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (fastest; the check bits make 0x7801 % 31 == 0).
    zlibStream.push_back(0x78);
    zlibStream.push_back(0x01);
    for (const Strip& s : strips) zlibStream.insert(zlibStream.end(), s.deflated.begin(), s.deflated.end());
    for (int shift = 24; shift >= 0; shift -= 8) zlibStream.push_back(static_cast<uint8_t>(adler >> shift));
    return true;
}

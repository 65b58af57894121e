// Times warping a 2048 x 2048 RGBA GeoTIFF from EPSG:4326 to EPSG:3857 (bilinear, one thread)
// against gdalwarp on the same file, and checks that both results agree.
//
//   reproject_bench [--runs N] [--size S] [--dir DIR]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vx/codecs/tiffhandler.h"
#include "vx/crs.h"
#include "vx/feature.h"

namespace {

// Runs the job the given number of times and returns the shortest wall time in seconds. A job
// returning false stops the loop at once with -1, which main checks for every measurement. Because
// main clamps runs to at least 1, best never stays at HUGE_VAL.
double bestOf(int runs, const std::function<bool()>& job) {
    double best = HUGE_VAL;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!job()) return -1;
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

// Smooth colour ramps with a fine grid on top, so that resampling errors would show.
VxRef<VxRaster> makeSource(int n) {
    // Grid lines every 64 pixels zero red and green. Elsewhere red ramps with x as x*255/(n-1):
    // with n 2048, x 2047 gives 255 and x 1024 gives 127. Blue is a wave of 128 plus or minus 100,
    // so it stays within 28 to 228. Alpha is always opaque.
    auto r = vxMake<VxRaster>(n, n, VxRasterFormat::RGBA8);
    for (int y = 0; y < n; ++y) {
        uint8_t* p = r->row(y);
        for (int x = 0; x < n; ++x, p += 4) {
            const bool line = x % 64 == 0 || y % 64 == 0;
            p[0] = line ? 0 : static_cast<uint8_t>(x * 255 / (n - 1));
            p[1] = line ? 0 : static_cast<uint8_t>(y * 255 / (n - 1));
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
            p[3] = 255;
        }
    }
    return r;
}

// Returns false only when the file cannot be opened; otherwise the whole content replaces out.
bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, n = 2048;
    std::string dir = "/tmp/vx-reproject-bench";
    // Options are read in flag and value pairs, so an unknown flag also skips the word after it,
    // and a trailing flag with no value is ignored. Runs are clamped to at least 1 and size to at
    // least 16.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--size")) n = std::max(16, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    // The result of mkdir is ignored, so an existing directory is fine; a directory that cannot be
    // created shows up when writeTiff fails.
    mkdir(dir.c_str(), 0755);
    const std::string input = dir + "/src-4326.tif", ours = dir + "/vxogc-3857.tif",
                      theirs = dir + "/gdalwarp-3857.tif";
    // The source spans longitude -20 to 20 and latitude 30 to 60 in degrees, written as EPSG 4326
    // with the geographic flag set.
    const VxRect bounds(-20, 30, 20, 60);
    const VxRef<VxCrs> geo = VxCrs::wgs84LongLat();
    const VxRef<VxCrs> merc = VxCrs::fromAuthorityAndCode("EPSG", "3857");

    VxTiffWriteOptions in;
    in.bounds = bounds;
    in.epsg = 4326;
    in.geographic = true;
    if (!VxTiffHandler::writeTiff(*makeSource(n), input, in)) {
        std::fprintf(stderr, "cannot write %s\n", input.c_str());
        return 1;
    }

    // Warp alone, on the decoded raster.
    std::vector<uint8_t> bytes;
    if (!readFile(input, bytes)) return 1;
    VxRef<VxRasterGeometry> decoded = VxTiffHandler::decode(bytes.data(), bytes.size());
    if (!decoded) return 1;
    // The decoded geometry takes its bounds from sourceBounds before it is wrapped in a feature;
    // the timed file-to-file run repeats the same step.
    decoded->bounds(decoded->sourceBounds());
    const VxRef<VxFeature> feature = vxMake<VxFeature>(decoded, geo);
    VxProjectParams bilinear;
    VxRef<VxFeature> result;
    // result keeps the output of the last warp, which is later used for the pixel comparison with
    // gdalwarp.
    const double warpOnly = bestOf(runs, [&] {
        std::vector<VxRef<VxFeature>> out;
        // Any output other than exactly one feature counts as a failed run.
        if (!feature->projectTo(merc, out, &bilinear, true) || out.size() != 1) return false;
        result = out[0];
        return true;
    });

    // File to file, as gdalwarp does it: read, decode, warp, encode, write.
    const double fileToFile = bestOf(runs, [&] {
        std::vector<uint8_t> data;
        if (!readFile(input, data)) return false;
        VxRef<VxRasterGeometry> g = VxTiffHandler::decode(data.data(), data.size());
        if (!g) return false;
        g->bounds(g->sourceBounds());
        std::vector<VxRef<VxFeature>> out;
        if (!vxMake<VxFeature>(g, geo)->projectTo(merc, out, &bilinear, true) || out.size() != 1) return false;
        VxTiffWriteOptions o;
        // The output file is written with the warped bounds and EPSG 3857, and is overwritten on
        // each run.
        o.bounds = out[0]->rasterGeometry()->bounds();
        o.epsg = 3857;
        return VxTiffHandler::writeTiff(*out[0]->rasterGeometry()->raster(), ours, o);
    });

    // -ts n n gives gdalwarp the same pixel size as our output, but gdalwarp picks its own extent.
    // That is why a second, untimed run with -te follows. Both paths are single-quoted for the
    // shell.
    const std::string cmd = "gdalwarp -q -t_srs EPSG:3857 -r bilinear -ts " + std::to_string(n) + " " +
                            std::to_string(n) + " -wo NUM_THREADS=1 -overwrite '" + input + "' '" + theirs + "'";
    // gdalwarp is timed as a whole command, so its time includes process start and file input and
    // output, like fileToFile.
    const double gdal = bestOf(runs, [&] { return std::system(cmd.c_str()) == 0; });
    if (warpOnly < 0 || fileToFile < 0 || gdal < 0) {
        std::fprintf(stderr, "a run failed (warp %g, file %g, gdalwarp %g)\n", warpOnly, fileToFile, gdal);
        return 1;
    }

    // Megapixels of the source, for example 2048 x 2048 gives 4.19 MP. Each rate divides this by
    // the seconds measured.
    const double mp = double(n) * n / 1e6;
    std::printf("reproject %dx%d 4326->3857: vxogc %.3f s (%.1f MP/s), gdalwarp %.3f s (%.1f MP/s), ratio %.2f\n",
                n, n, fileToFile, mp / fileToFile, gdal, mp / gdal, fileToFile / gdal);
    std::printf("  vxogc warp alone (no file input/output): %.3f s (%.1f MP/s); best of %d runs each\n",
                warpOnly, mp / warpOnly, runs);

    // Agreement: gdalwarp once more (untimed) onto exactly our grid, then compare pixels.
    const VxRect& ob = result->rasterGeometry()->bounds();
    char extent[256];
    // -te pins gdalwarp's extent to our result bounds. Together with -ts of the same size, this
    // makes both pixel grids coincide, so pixels can be compared at the same x and y.
    std::snprintf(extent, sizeof extent, " -te %.6f %.6f %.6f %.6f", ob.minx, ob.miny, ob.maxx, ob.maxy);
    const std::string same = dir + "/gdalwarp-same-grid.tif";
    const std::string sameCmd = "gdalwarp -q -t_srs EPSG:3857 -r bilinear -ts " + std::to_string(n) + " " +
                                std::to_string(n) + extent + " -wo NUM_THREADS=1 -overwrite '" + input +
                                "' '" + same + "'";
    std::vector<uint8_t> gbytes;
    VxRef<VxRasterGeometry> g;
    if (std::system(sameCmd.c_str()) == 0 && readFile(same, gbytes))
        g = VxTiffHandler::decode(gbytes.data(), gbytes.size());
    // A failed gdalwarp run or a result without alpha is reported and the program exits with 0, so
    // the timings already printed still stand.
    if (!g || !g->raster() || g->raster()->bands() < 4) {
        std::printf("  agreement: cannot read %s\n", same.c_str());
        return 0;
    }
    const VxRaster& a = *result->rasterGeometry()->raster();
    const VxRaster& b = *g->raster();
    if (a.width() != b.width() || a.height() != b.height()) {
        std::printf("  agreement: sizes differ\n");
        return 0;
    }
    double sum = 0;
    int worst = 0;
    size_t count = 0, coverage = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const VxColor p = a.color(x, y), q = b.color(x, y);
            // coverage counts pixels that are transparent in exactly one of the two results.
            if ((p.a == 0) != (q.a == 0)) ++coverage;
            // Only pixels fully opaque in both results enter the colour comparison, which leaves
            // out partly covered edge pixels.
            if (p.a != 255 || q.a != 255) continue;
            for (int d : {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) {
                sum += d;
                worst = std::max(worst, d);
            }
            ++count;
        }
    std::printf("  agreement with gdalwarp on the same grid: mean |difference| %.3f levels, largest %d, "
                "over %zu opaque pixels; %zu pixels covered by one only\n",
                count ? sum / (3.0 * count) : 0.0, worst, count, coverage);
    return 0;
}

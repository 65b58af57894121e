// Encoding alone, in process: each PNG given is decoded once, then encoded with each
// compression setting in turn, 9 times; the median time and the size of each.
//   png_encode_bench FILE.png...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "vx/codecs/pnghandler.h"
#include "vx/rastergeometry.h"

int main(int argc, char** argv) {
    using Mode = VxPngHandler::Compression;
    const std::pair<Mode, const char*> modes[] = {{Mode::Fast, "fast"}, {Mode::Default, "default"}, {Mode::Best, "best"}};
    for (int a = 1; a < argc; ++a) {
        std::ifstream file(argv[a], std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        std::istringstream in(bytes.str());
        // The whole file is read into memory first and then decoded once from a string stream, so
        // file reading and PNG decoding stay out of every timed encode.
        const VxRef<VxRasterGeometry> picture = VxImageHandler::streamIn("png", nullptr, in);
        if (!picture) {
            std::fprintf(stderr, "png_encode_bench: cannot read %s\n", argv[a]);
            return 1;
        }
        for (const auto& [mode, name] : modes) {
            // The compression setting is set through a static call, so it applies to every encode
            // that follows until the next mode is set.
            VxPngHandler::compression(mode);
            std::vector<double> ms;
            size_t size = 0;
            for (int i = 0; i < 9; ++i) {
                std::vector<uint8_t> out;
                const auto t0 = std::chrono::steady_clock::now();
                // Only the encode call is inside the timed span; each run gets a fresh output
                // vector, so buffer reuse does not favour later runs.
                if (!VxPngHandler::encode(*picture->raster(), out)) return 1;
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                size = out.size();
            }
            // With nine runs sorted in ascending order, ms[4] is the fifth of nine, the median;
            // size keeps the byte count of the last run.
            std::sort(ms.begin(), ms.end());
            std::printf("%s %dx%d %s encode_ms %.1f bytes %zu\n", argv[a], picture->raster()->width(),
                        picture->raster()->height(), name, ms[4], size);
        }
    }
    return 0;
}

#pragma once
// The image data of a PNG (the zlib stream its IDAT chunks carry) compressed in horizontal
// strips on several threads, as pigz does for gzip: each strip is filtered with Paeth and
// deflated on its own, ends on a byte boundary (a sync flush), and the strips' Adler-32 sums
// are combined. libpng compresses on one thread only; this is what the program's fast
// compression uses for large pictures. Internal to the PNG codec.
#include <cstddef>
#include <cstdint>
#include <vector>

// rows: height pointers to rowBytes bytes each; pixelBytes: 1 to 8 (the filter's stride).
// At most `threads` strips, none under kMinStripRows rows. False when zlib fails.
bool vxPngDeflateStrips(const uint8_t* const* rows, size_t height, size_t rowBytes, size_t pixelBytes,
                        unsigned threads, std::vector<uint8_t>& zlibStream);

constexpr size_t kPngMinStripRows = 64;

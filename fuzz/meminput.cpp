// libFuzzer target: a script of seeks and reads on a MemInput over a block of the input.
// Every position the buffer reports is checked against an independent model of the block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <vector>

#include "fuzz/fuzzcommon.h"
#include "ogc/MemInput.h"

namespace {

void fail(const char* what, long long got, long long want) {
    std::fprintf(stderr, "%s: got %lld, expected %lld\n", what, got, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sizes the block (copied, so reads past it are caught); the rest is
    // the script, 9 bytes a step: operation, then a 64-bit offset.
    const size_t blockSize = std::min<size_t>(data[0], size - 1);
    const std::vector<char> block(data + 1, data + 1 + blockSize);
    const uint8_t* script = data + 1 + blockSize;
    const size_t scriptSize = size - 1 - blockSize;
    const char* begin = block.data();
    MemInput buffer(begin, begin + block.size());
    std::istream in(&buffer);
    long long pos = 0;  // the model
    const long long n = static_cast<long long>(block.size());
    for (size_t i = 0; i + 9 <= scriptSize; i += 9) {
        const uint8_t op = script[i];
        int64_t off;
        std::memcpy(&off, script + i + 1, 8);
        if (op & 0x80) off = static_cast<int8_t>(off);  // mostly small offsets
        in.clear();
        switch (op % 5) {
        case 0:
        case 1:
        case 2: {
            const std::ios_base::seekdir dir = op % 5 == 0 ? std::ios_base::beg
                                             : op % 5 == 1 ? std::ios_base::cur
                                                           : std::ios_base::end;
            const long long from = op % 5 == 0 ? 0 : op % 5 == 1 ? pos : n;
            const bool inside = off >= -from && off <= n - from;
            const std::streampos got = buffer.pubseekoff(off, dir, std::ios_base::in);
            if (inside) {
                pos = from + off;
                if (got != std::streampos(pos)) fail("seekoff", (long long)got, pos);
            } else if (got != std::streampos(std::streamoff(-1))) {
                fail("seekoff outside", (long long)got, -1);
            }
            break;
        }
        case 3: {
            const std::streampos got = buffer.pubseekpos(std::streampos(std::streamoff(off)), std::ios_base::in);
            if (off >= 0 && off <= n) {
                pos = off;
                if (got != std::streampos(pos)) fail("seekpos", (long long)got, pos);
            } else if (got != std::streampos(std::streamoff(-1))) {
                fail("seekpos outside", (long long)got, -1);
            }
            break;
        }
        default: {
            char chunk[16];
            const long long want = std::min<long long>(static_cast<uint8_t>(off) % 17, n - pos);
            in.read(chunk, static_cast<uint8_t>(off) % 17);
            if (in.gcount() != want) fail("read count", in.gcount(), want);
            if (want > 0 && std::memcmp(chunk, begin + pos, want) != 0) fail("read bytes", pos, pos);
            pos += want;
            if (buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in) != std::streampos(pos))
                fail("position after read", pos, pos);
        }
        }
    }
    return 0;
}

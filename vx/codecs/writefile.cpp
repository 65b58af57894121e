#include "vx/codecs/writefile.h"

#include <cstdio>
#include <fstream>

bool vxWriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string part = path + ".part";
    bool ok;
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        f.close();
        ok = static_cast<bool>(f);
    }
    // rename replaces a file in one step; anything else at path (a directory) stays as it was.
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(part.c_str());
    return ok;
}

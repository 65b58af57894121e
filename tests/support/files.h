#pragma once
// Reading test inputs: whole files, and documents of the shared corpus.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read test input " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#ifdef VX_CORPUS_DIR
// The documents of one corpus folder ("wms", "wcs", ...) ending in ext, by name, sorted.
inline std::vector<std::string> corpusFiles(const std::string& folder, const std::string& ext = ".xml") {
    std::vector<std::string> files;
    if (DIR* d = opendir((std::string(VX_CORPUS_DIR) + "/" + folder).c_str())) {
        for (dirent* e; (e = readdir(d));)
            if (const std::string name = e->d_name;
                name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                files.push_back(name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}
inline std::string corpusText(const std::string& folder, const std::string& name) {
    return readFile(std::string(VX_CORPUS_DIR) + "/" + folder + "/" + name);
}
#endif

#pragma once
// Shared set-up of the fuzz targets: every log line is formatted (so the formatting of what
// the input put there runs too) and dropped, and any HTTP exchange a code path might start
// goes to a closed local proxy port instead of the network.
#include <cstdlib>
#include <string>

#include "vx/log.h"

inline void vxFuzzSetUp() {
    static const bool once = [] {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            setenv(v, "http://127.0.0.1:9", 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        VxLog::logLevel(VxLog::Debug);
        VxLog::setSink([](int, const char*, const std::string&) {});
        return true;
    }();
    (void)once;
}

inline std::string vxFuzzText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

#pragma once
// Helpers shared across the engine tests: systems by code, raster features, colours within a
// tolerance, answers in flight, the HTTP cache and limits for one scope.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ogc/http/cache.h"
#include "ogc/http/exchange.h"
#include "support/child_process.h"
#include "vx/crs.h"
#include "vx/feature.h"

// Half the width of the Web Mercator world, in metres.
const double kHalfWorld = 20037508.342789244;

inline VxRef<VxCrs> epsg(const char* code) { return VxCrs::fromAuthorityAndCode("EPSG", code); }

inline VxRef<VxFeature> featureOf(const VxRef<VxRaster>& r, const VxRect& b,
                                  const VxRef<VxCrs>& crs = VxCrs::wgs84LongLat()) {
    return vxMake<VxFeature>(vxMake<VxRasterGeometry>(r, b), crs, VxId::next());
}

inline bool near(const VxColor& a, const VxColor& b, int tol = 1) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}

// Runs f(0) .. f(n - 1) on n threads at once and waits for them all.
inline void onThreads(int n, const std::function<void(int)>& f) {
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t) pool.emplace_back(f, t);
    for (auto& th : pool) th.join();
}

// Counts the server's answers in progress at once and remembers the most seen.
struct InFlight {
    std::atomic<int> now{0}, peak{0};
    // Holds an answer for ms milliseconds while counting it.
    void hold(int ms) {
        for (int n = ++now, p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        --now;
    }
};

// The process-wide HTTP cache in a directory of its own for one scope.
struct CacheOn {
    TempDir dir{"vx-httpcache"};
    explicit CacheOn(bool credentials = false, bool stale = false) {
        VxHttpCacheSettings s;
        s.directory = dir.path();
        s.storeWithCredentials = credentials;
        s.staleWhenUnreachable = stale;
        EXPECT_TRUE(vxHttpSetCache(s));
    }
    ~CacheOn() { vxHttpSetCache(VxHttpCacheSettings()); }
};

struct LimitsOverride {
    explicit LimitsOverride(const VxHttpLimits& l) : saved(vxHttpLimits()) { vxHttpSetLimits(l); }
    ~LimitsOverride() { vxHttpSetLimits(saved); }
    VxHttpLimits saved;
};

// Each side of r within tx (x sides) or ty (y sides) of want's; a NAN side in want is not checked.
inline void expectRectNear(const VxRect& r, const VxRect& want, double tx, double ty) {
    const double got[] = {r.minx, r.miny, r.maxx, r.maxy}, wanted[] = {want.minx, want.miny, want.maxx, want.maxy};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(wanted[i]) || std::abs(got[i] - wanted[i]) <= (i % 2 ? ty : tx))
                                    << "side " << i << ": " << got[i] << " for " << wanted[i];
}

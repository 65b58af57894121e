#pragma once
// The sample MapServer behind scripts/sample-services.py, started once per test program on a
// free loopback port and stopped at exit: url("/wms") (map "world"), url("/wcs"), url("/wms4326")
// (map "wgs84", EPSG:4326 only), ...; requestLog() holds the service requests since start or the
// last resetStats(), "GET /wms?..." (the last 200). Started from the calling thread, whose end
// stops it on Linux: fixtures derive from SampleServicesTest, which starts it from the main thread.
#include <httplib.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ogc/ogcwmslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "support/child_process.h"
#include "support/wmsloopback.h"

class SampleServices {
public:
    static bool available() { return instance().port_ > 0; }
    static const std::string& startError() { return instance().error_; }
    static std::string dataDir() { return instance().dataDir_; }  // $VX_SAMPLES_DIR when set
    // The Natural Earth basemap, which MapCache needs too.
    static bool haveBasemap() { return std::ifstream(dataDir() + "/basemap.conf").good(); }
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    static std::vector<std::string> requestLog() {
        return nlohmann::json::parse(call("/__stats", false)).at("log").get<std::vector<std::string>>();
    }
    static void resetStats() { call("/__reset", true); }

private:
    TempDir dir_{"vx-samples"};
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string error_, dataDir_;

    static SampleServices& instance() {
        static SampleServices services;
        return services;
    }
    static int port() {
        if (instance().port_ <= 0) throw std::runtime_error("sample services not running: " + instance().error_);
        return instance().port_;
    }

    SampleServices() {
        const char* env = ::getenv("VX_SAMPLES_DIR");
        dataDir_ = env && *env ? env : VX_SAMPLES_DIR;
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "python3", std::string(VX_SOURCE_DIR) + "/scripts/sample-services.py",
                                     "--port", "0", "--data", dataDir_, "--port-file", dir_ / "port"},
            dir_ / "console.log");
        // A cold start generates the data first; the port file appears once the server listens.
        const auto listening = [this] { return (port_ = std::atoi(readWholeFile(dir_ / "port").c_str())) > 0; };
        if (!waitUntilListening(*child_, listening, {}, std::chrono::seconds(90)))
            port_ = 0, error_ = "sample-services.py did not start within 90 s:\n" + readWholeFile(dir_ / "console.log");
    }

    static std::string call(const std::string& path, bool post) {
        httplib::Client client("127.0.0.1", port());
        client.set_read_timeout(60, 0);
        const httplib::Result res = post ? client.Post(path, "", "text/plain") : client.Get(path);
        if (!res || res->status != 200)
            throw std::runtime_error("sample services: " + path + " failed: " +
                                     (res ? std::to_string(res->status) : httplib::to_string(res.error())));
        return res->body;
    }
};

// A WMS layer of a sample service that throws on failure, negotiated.
inline VxRef<VxOgcWmsLayer> sampleWms(const std::string& path, const std::vector<VxString>& layers) {
    VxOgcWmsLayerParams p;
    p.url = VxString(SampleServices::url(path));
    p.explicitLayers = layers;
    p.throwExceptions = true;
    VxRef<VxOgcWmsLayer> l(new VxOgcWmsLayer(p));
    l->initialize(false);
    return l;
}

inline VxRef<VxOgcWmtsLayer> sampleWmts(const std::string& path, const std::vector<VxString>& layers) {
    VxOgcWmtsLayerParams p;
    p.url = VxString(SampleServices::url(path));
    p.explicitLayers = layers;
    VxRef<VxOgcWmtsLayer> l(new VxOgcWmtsLayer(p));
    l->initialize(false);
    return l;
}

class SampleServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SampleServices::available()) << "sample services could not start: " << SampleServices::startError();
    }
};

#pragma once
// The sample MapServer behind scripts/sample-services.py, started once per test program on a
// free loopback port and stopped at exit: url("/wms") (map "world"), url("/wcs"), url("/wms4326")
// (map "wgs84", EPSG:4326 only), ...; requestLog() holds the service requests since start or the
// last resetStats(), "GET /wms?..." (the last 200). Started from the calling thread, whose end
// stops it on Linux: fixtures derive from SampleServicesTest, which starts it from the main thread.
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ogc/ogcwmslayer.h"

class SampleServices {
public:
    struct Response {
        long status = 0;
        std::string body;
        std::string error;  // transfer error text; empty when an answer arrived
    };

    static bool available() { return instance().port_ > 0; }
    static const std::string& startError() { return instance().error_; }
    static std::string dataDir() { return instance().dataDir_; }  // $VX_SAMPLES_DIR when set
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    static std::vector<std::string> requestLog() {
        return nlohmann::json::parse(checked(exchange(url("/__stats"), false), "stats").body).at("log").get<std::vector<std::string>>();
    }
    static void resetStats() { checked(exchange(url("/__reset"), true), "reset"); }

private:
    pid_t child_ = -1;
    int port_ = 0;
    std::string error_, dataDir_, portFile_;

    static SampleServices& instance() {
        static SampleServices services;
        return services;
    }
    static int port() {
        if (instance().port_ <= 0) throw std::runtime_error("sample services not running: " + instance().error_);
        return instance().port_;
    }
    static const Response& checked(const Response& r, const char* what) {
        if (r.status != 200) throw std::runtime_error(std::string("sample services: ") + what + " failed " + r.error);
        return r;
    }

    SampleServices() {
        const char* env = ::getenv("VX_SAMPLES_DIR");
        dataDir_ = env && *env ? env : VX_SAMPLES_DIR;
        portFile_ = "/tmp/vx-samples-" + std::to_string(::getpid()) + ".port";
        ::unlink(portFile_.c_str());
        std::vector<std::string> args = {"python3", std::string(VX_SOURCE_DIR) + "/scripts/sample-services.py",
                                         "--port", "0", "--data", dataDir_, "--port-file", portFile_};
        std::vector<char*> argv;  // built before fork: only exec-safe calls after it
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // do not outlive a test program that crashed
            if (::getppid() != parent) ::_exit(127);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (child_ < 0) {
            error_ = "fork failed";
            return;
        }
        // A cold start generates the data first; the port file appears once the server listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                error_ = "sample-services.py exited early (status " + std::to_string(status) + "); run it by hand";
                return;
            }
            std::ifstream in(portFile_);
            if (in >> port_ && port_ > 0) return;
            port_ = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "sample-services.py did not report a port within 90 s";
    }

    ~SampleServices() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            bool gone = false;
            for (int i = 0; i < 100 && !(gone = ::waitpid(child_, nullptr, WNOHANG) == child_); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!gone) ::kill(child_, SIGKILL), ::waitpid(child_, nullptr, 0);
        }
        ::unlink(portFile_.c_str());
    }

    static Response exchange(const std::string& url, bool post) {
        httplib::Client client("127.0.0.1", port());
        client.set_read_timeout(60, 0);
        const std::string path = url.substr(url.find('/', url.find("//") + 2));
        const httplib::Result res = post ? client.Post(path, "", "text/plain") : client.Get(path);
        if (!res) return {0, "", httplib::to_string(res.error())};
        return {res->status, res->body, ""};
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

class SampleServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SampleServices::available()) << "sample services could not start: " << SampleServices::startError();
    }
};

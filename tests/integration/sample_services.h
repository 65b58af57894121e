#pragma once
// The sample MapServer behind scripts/sample-services.py, started once per test program
// on a free loopback port and stopped at exit.
//
//   SampleServices::url("/wms")      http://127.0.0.1:PORT/wms   (map "world", WMS)
//   SampleServices::url("/wcs")      same map, for WCS requests
//   SampleServices::url("/wms4326")  map "wgs84", whose only CRS is EPSG:4326
//   SampleServices::requestLog()     lines of the service requests since start or the last
//                                    resetStats(), "GET /wms?..." (the last 200)
//   SampleServices::dataDir()        the generated sample data ($VX_SAMPLES_DIR when set)
//   SampleServices::get(url)         a plain HTTP exchange
//
// Fixtures derive from SampleServicesTest, which fails the test when the server could not
// start. The server is started from the calling thread, whose end stops it on Linux: start
// it from the main thread, as SampleServicesTest::SetUp does.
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

class SampleServices {
public:
    struct Response {
        long status = 0;
        std::string body;
        std::string error;  // transfer error text; empty when an answer arrived
    };

    static bool available() { return instance().port_ > 0; }
    static const std::string& startError() { return instance().error_; }
    static std::string dataDir() { return instance().dataDir_; }
    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    static Response get(const std::string& url) { return exchange(url, false); }
    static std::vector<std::string> requestLog() {
        const Response r = get(url("/__stats"));
        if (r.status != 200) throw std::runtime_error("sample services: stats failed " + r.error);
        return nlohmann::json::parse(r.body).at("log").get<std::vector<std::string>>();
    }
    static void resetStats() {
        const Response r = exchange(url("/__reset"), true);
        if (r.status != 200) throw std::runtime_error("sample services: reset failed " + r.error);
    }

private:
    pid_t child_ = -1;
    int port_ = 0;
    std::string error_;
    std::string dataDir_;
    std::string portFile_;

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
        portFile_ = "/tmp/vx-samples-" + std::to_string(::getpid()) + ".port";
        ::unlink(portFile_.c_str());
        std::vector<std::string> args = {"python3", std::string(VX_SOURCE_DIR) + "/scripts/sample-services.py",
                                         "--port", "0", "--data", dataDir_, "--port-file", portFile_};
        // Built before fork: only exec-safe calls after it.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            // Do not outlive a test program that crashed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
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
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = ::waitpid(child_, nullptr, WNOHANG) == child_;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!gone) {
                ::kill(child_, SIGKILL);
                ::waitpid(child_, nullptr, 0);
            }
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

// Base for tests that talk to the sample services.
class SampleServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SampleServices::available()) << "sample services could not start: " << SampleServices::startError();
    }
};

#pragma once
// A real forward proxy (tinyproxy) on a loopback port, behind Basic authentication,
// for tests of proxied requests: plain ones and CONNECT tunnels to any port. CI installs
// tinyproxy (scripts/install-deps.sh); elsewhere tests skip when available() is false.
#include <unistd.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

class TinyProxy {
public:
    static constexpr const char* kBinary = "/usr/bin/tinyproxy";
    static bool available() { return ::access(kBinary, X_OK) == 0; }

    // Clients must authenticate as kUser, kPassword. tinyproxy 1.11 answers 407 to a request
    // without credentials but 401 with "WWW-Authenticate: Basic" to one with wrong credentials.
    static constexpr const char* kUser = "vxuser";
    static constexpr const char* kPassword = "vxpass";

    TinyProxy() : dir_("vx-tinyproxy", 0755) {
        for (int attempt = 1;; ++attempt) {
            if (start()) return;
            if (attempt == 3) throw std::runtime_error("tinyproxy did not start:\n" + log());
        }
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return readWholeFile(dir_ / "tinyproxy.log") + readWholeFile(dir_ / "console.log"); }

    // The request lines the proxy received, in order: "CONNECT 127.0.0.1:8443 HTTP/1.1",
    // "GET http://127.0.0.1:8080/a.png HTTP/1.1". Requests refused for want of credentials are
    // logged too.
    std::vector<std::string> requests() const {
        static const std::string mark = "]: Request (file descriptor ";
        std::vector<std::string> out;
        std::istringstream in(readWholeFile(dir_ / "tinyproxy.log"));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(mark);
            const size_t colon = at == std::string::npos ? at : line.find("): ", at + mark.size());
            if (colon != std::string::npos) out.push_back(line.substr(colon + 3));
        }
        return out;
    }
    // Tunnels asked for (CONNECT requests), authenticated or not.
    int connectCount() const {
        int n = 0;
        for (auto& r : requests()) n += r.compare(0, 8, "CONNECT ") == 0;
        return n;
    }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;

    bool start() {
        port_ = freeLoopbackPort();
        // No ConnectPort lines: CONNECT is then allowed to every port. As root, tinyproxy
        // switches to User/Group after binding and warns when they are missing; elsewhere it
        // ignores them.
        std::string conf = "Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogFile \"" + (dir_ / "tinyproxy.log") +
                           "\"\nLogLevel Info\nMaxClients 20\nDisableViaHeader Yes\n";
        if (::geteuid() == 0) conf += "User root\nGroup root\n";
        conf += std::string("BasicAuth ") + kUser + " " + kPassword + "\n";
        writeWholeFile(dir_ / "tinyproxy.conf", conf);
        ::unlink((dir_ / "tinyproxy.log").c_str());
        child_.reset();
        child_ = std::make_unique<ChildProcess>(std::vector<std::string>{kBinary, "-d", "-c", dir_ / "tinyproxy.conf"},
                                                dir_ / "console.log");
        const auto started = [this] { return readWholeFile(dir_ / "tinyproxy.log").find("Starting main loop") != std::string::npos; };
        if (waitUntilListening(*child_, started, {{"127.0.0.1", port_}})) return true;
        child_->stop();
        return false;
    }
};

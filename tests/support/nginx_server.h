#pragma once
// A real nginx on loopback ports for tests of the client against a production web server:
// HTTP/2 over TLS and in clear text, HTTP/1.1, client certificates, bearer and key gates, and a
// redirect to another host. Every request lands in accessLog(). CI installs nginx-light
// (scripts/install-deps.sh); elsewhere tests skip when available() is false.
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/certificates.h"

class NginxServer {
public:
    // One line of the access log; a field nginx logged as "-" is empty.
    struct AccessEntry {
        std::string serverAddr, protocol, connection, uri, status, authorization, apiKey, cookie;
    };

    static constexpr const char* kBinary = "/usr/sbin/nginx";
    // /bearer/ wants "Authorization: Bearer <kBearerToken>"; /apikey/ "X-API-Key: <kApiKey>" or ?apikey=<kApiKey>.
    static constexpr const char* kBearerToken = "vx-test-token";
    static constexpr const char* kApiKey = "vx-test-key";
    static bool available() { return ::access(kBinary, X_OK) == 0; }

    NginxServer() : prefix_("vx-nginx", 0755) {
        ::mkdir(docroot().c_str(), 0755);
        // Another program may take a port between our probe and nginx's bind: try again.
        for (int attempt = 1;; ++attempt) {
            if (start()) return;
            if (attempt == 3) throw std::runtime_error("nginx did not start:\n" + startupOutput());
        }
    }

    // pathAndQuery should begin with '/'. https: HTTP/2 or HTTP/1.1 by ALPN; https1: HTTP/1.1 only;
    // http: HTTP/1.1; h2c: HTTP/2 with prior knowledge only. A redirect leads to 127.0.0.2.
    std::string httpsUrl(const std::string& pathAndQuery = "/") const { return url("https", h2Port_, pathAndQuery); }
    std::string https1Url(const std::string& pathAndQuery = "/") const { return url("https", h1Port_, pathAndQuery); }
    std::string httpUrl(const std::string& pathAndQuery = "/") const { return url("http", plainPort_, pathAndQuery); }
    std::string h2cUrl(const std::string& pathAndQuery = "/") const { return url("http", h2cPort_, pathAndQuery); }

    const TestPki& pki() const { return pki_; }
    std::string docroot() const { return prefix_ / "html"; }

    // Writes a file under docroot(), making its directories; nginx serves it from then on.
    void put(const std::string& relPath, const std::string& bytes) {
        if (relPath.empty() || relPath[0] == '/' || ("/" + relPath + "/").find("/../") != std::string::npos)
            throw std::invalid_argument("put() wants a path inside the docroot: " + relPath);
        for (size_t slash = relPath.find('/'); slash != std::string::npos; slash = relPath.find('/', slash + 1))
            ::mkdir((docroot() + "/" + relPath.substr(0, slash)).c_str(), 0755);
        writeWholeFile(docroot() + "/" + relPath, bytes);
    }

    // nginx logs a request just after its answer has left, so a client may see the answer
    // first: this waits up to two seconds for at least atLeast entries.
    std::vector<AccessEntry> accessLog(size_t atLeast = 0) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<AccessEntry> out = parseAccessLog();
        for (; out.size() < atLeast && std::chrono::steady_clock::now() < deadline; out = parseAccessLog())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return out;
    }

private:
    std::vector<AccessEntry> parseAccessLog() const {
        std::vector<AccessEntry> out;
        std::istringstream in(readWholeFile(prefix_ / "access.log"));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string s; std::getline(fields, s, '\t');) f.push_back(s == "-" ? "" : s);
            if (f.size() != 8) throw std::runtime_error("unexpected nginx access log line: " + line);
            out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
        }
        return out;
    }

    TempDir prefix_;
    TestPki pki_;
    std::unique_ptr<ChildProcess> child_;
    int h2Port_ = 0, h1Port_ = 0, plainPort_ = 0, h2cPort_ = 0, otherPort_ = 0;

    static std::string url(const char* scheme, int port, const std::string& pathAndQuery) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + pathAndQuery;
    }

    std::string startupOutput() const { return readWholeFile(prefix_ / "console.log") + readWholeFile(prefix_ / "error.log"); }

    bool start() {
        // Probes close their socket, so the kernel may offer one port twice.
        std::set<int> taken;
        const auto pick = [&taken](const char* host) {
            for (;;)
                if (const int p = freeLoopbackPort(host); taken.insert(p).second) return p;
        };
        h2Port_ = pick("127.0.0.1"), h1Port_ = pick("127.0.0.1"), plainPort_ = pick("127.0.0.1");
        h2cPort_ = pick("127.0.0.1"), otherPort_ = pick("127.0.0.2");
        const std::string conf = prefix_ / "nginx.conf";
        writeWholeFile(conf, config());
        child_.reset();
        ::unlink((prefix_ / "error.log").c_str()), ::unlink((prefix_ / "nginx.pid").c_str());
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kBinary, "-p", prefix_.path() + "/", "-e", prefix_ / "error.log", "-c", conf, "-g",
                                     "daemon off; master_process off;"},
            prefix_ / "console.log");
        // nginx writes its pid file once every listener is bound.
        const pid_t pid = child_->pid();
        const auto started = [this, pid] { return readWholeFile(prefix_ / "nginx.pid") == std::to_string(pid) + "\n"; };
        if (waitUntilListening(*child_, started, {{"127.0.0.1", h2Port_}, {"127.0.0.1", h1Port_}, {"127.0.0.1", plainPort_},
                                         {"127.0.0.1", h2cPort_}, {"127.0.0.2", otherPort_}}))
            return true;
        child_->stop();
        return false;
    }

    std::string config() const {
        const std::string p = prefix_.path() + "/", port = std::to_string(otherPort_);
        std::string c;
        // As root, nginx gives its temp directories to this user, "nobody" unless told.
        if (::geteuid() == 0) c += "user root;\n";
        c += "worker_processes 1;\npid " + p + "nginx.pid;\nerror_log " + p + "error.log info;\n"
             "events { worker_connections 256; }\n"
             "http {\n"
             "  types { image/png png; image/jpeg jpg jpeg; text/xml xml; }\n"
             "  default_type application/octet-stream;\n"
             "  client_body_temp_path " + p + "client_body;\n  proxy_temp_path " + p + "proxy;\n"
             "  fastcgi_temp_path " + p + "fastcgi;\n  uwsgi_temp_path " + p + "uwsgi;\n  scgi_temp_path " + p + "scgi;\n"
             "  log_format vx \"$server_addr\\t$server_protocol\\t$connection\\t$request_uri\\t$status\\t"
             "$http_authorization\\t$http_x_api_key\\t$http_cookie\";\n"
             "  access_log " + p + "access.log vx;\n"
             "  server {\n"
             "    listen 127.0.0.1:" + std::to_string(h2Port_) + " ssl http2;\n"
             "    listen 127.0.0.1:" + std::to_string(h1Port_) + " ssl;\n"
             "    listen 127.0.0.1:" + std::to_string(plainPort_) + ";\n"
             "    listen 127.0.0.1:" + std::to_string(h2cPort_) + " http2;\n"
             "    listen 127.0.0.2:" + port + ";\n"
             "    ssl_certificate " + pki_.serverCert + ";\n    ssl_certificate_key " + pki_.serverKey + ";\n"
             "    ssl_client_certificate " + pki_.caCert + ";\n    ssl_verify_client optional;\n"
             "    root " + docroot() + ";\n"
             "    location / { }\n"
             "    location /bearer/ {\n"
             "      if ($http_authorization != \"Bearer " + std::string(kBearerToken) + "\") {\n"
             "        add_header WWW-Authenticate Bearer always;\n        return 401;\n      }\n    }\n"
             "    location /apikey/ {\n"
             "      set $vx_key_ok 0;\n"
             "      if ($http_x_api_key = \"" + std::string(kApiKey) + "\") { set $vx_key_ok 1; }\n"
             "      if ($arg_apikey = \"" + std::string(kApiKey) + "\") { set $vx_key_ok 1; }\n"
             "      if ($vx_key_ok = 0) { return 403; }\n    }\n"
             "    location /mtls/ {\n"
             "      if ($ssl_client_verify != SUCCESS) { return 403; }\n    }\n"
             // The raw request target, so that escapes and the query reach the other host as sent.
             "    location /redirect/ {\n"
             "      if ($request_uri ~ \"^/redirect/(.*)$\") { return 302 \"http://127.0.0.2:" + port + "/$1\"; }\n    }\n"
             "  }\n"
             "}\n";
        return c;
    }
};

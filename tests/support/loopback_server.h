#pragma once
// An in-process HTTP(S) server on 127.0.0.1 with an ephemeral port, for tests that must see
// exactly what a client put on the wire. Every request is recorded before its handler runs;
// paths without a handler answer 404; handlers may be installed while serving.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/certificates.h"

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Request {
        std::string method;
        std::string target;  // the request target exactly as sent, query included
        std::string path;    // decoded path, as used for routing
        httplib::Headers headers;
        std::string body;
        int remotePort = -1;  // tells connections apart

        size_t headerCount(const std::string& name) const { return headers.count(name); }
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    LoopbackServer() : server_(new httplib::Server) { start(); }
    explicit LoopbackServer(const SelfSignedCertificate& identity)
        : server_(new httplib::SSLServer(identity.certificate(), identity.key())) {
        if (!server_->is_valid()) throw std::runtime_error("cannot set up the TLS server");
        start();
    }
    ~LoopbackServer() { stop(); }
    // Stops serving and waits for the workers. An owner whose handlers read its other
    // members calls this first, as members are destroyed before the server they follow.
    void stop() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http(s)://127.0.0.1:<port>" followed by pathAndQuery, which should begin with '/'.
    std::string url(const std::string& pathAndQuery = "/") const {
        return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }
    // Installs (or replaces) the handler for one decoded path, for every method.
    void on(const std::string& path, Handler handler) {
        std::lock_guard<std::mutex> g(mutex_);
        handlers_[path] = std::move(handler);
    }
    void serve(const std::string& path, std::string body, std::string contentType, int status = 200) {
        on(path, [body = std::move(body), contentType = std::move(contentType), status](const httplib::Request&,
                                                                                         httplib::Response& res) {
            res.status = status;
            res.set_content(body, contentType.c_str());
        });
    }
    // Every request received so far (or those for one decoded path), in arrival order.
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> g(mutex_);
        return requests_;
    }
    std::vector<Request> requests(const std::string& path) const {
        std::vector<Request> out;
        for (auto& r : requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    void clearRequests() {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.clear();
    }
    // Connections that carried at least one request.
    size_t connectionCount() const {
        std::set<int> ports;
        for (auto& r : requests()) ports.insert(r.remotePort);
        return ports.size();
    }

private:
    void start() {
        secure_ = dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr;
        // Idle keep-alive connections hold a worker until this time-out, and stopping the
        // server waits for them: keep it short. Clients that pool connections and tests that
        // stall answers need more workers than the default handful.
        server_->set_keep_alive_timeout(1);
        server_->set_keep_alive_max_count(1000);
        server_->set_tcp_nodelay(true);
        server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
        server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        // Bodies are read here rather than by httplib, which refuses form bodies over 8 KiB.
        server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            httplib::Request full = req;
            full.body.clear();
            reader([&full](const char* data, size_t len) { return full.body.append(data, len), true; });
            handle(full, res);
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        // The socket already listens: clients may connect before the accept loop runs. stop() is
        // a no-op until it runs, so a test that ends at once must wait for it.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        Handler handler;
        {
            std::lock_guard<std::mutex> g(mutex_);
            requests_.push_back({req.method, req.target, req.path, req.headers, req.body, req.remote_port});
            auto it = handlers_.find(req.path);
            if (it != handlers_.end()) handler = it->second;
        }
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    }

    std::unique_ptr<httplib::Server> server_;
    bool secure_ = false;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Request> requests_;
};

#pragma once
// A raw TCP server on 127.0.0.1 that answers every request with whatever its current
// behaviour writes on the socket: answers an HTTP library would never send (bodies cut
// short, lengths that lie, bodies without end, one byte a second). The behaviour may be
// replaced while serving; each connection serves one request and is then closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class HostileServer {
public:
    // Gets the socket and the request's head; returns when the answer is over (the
    // connection is closed then). stopping() tells a long behaviour to give up.
    using Behaviour = std::function<void(int fd, const std::string& head)>;

    HostileServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~HostileServer() {
        stopping_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listener_);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void behaviour(Behaviour b) {
        std::lock_guard<std::mutex> g(m_);
        behaviour_ = std::make_shared<Behaviour>(std::move(b));
    }
    bool stopping() const { return stopping_; }

    // Writes everything unless the peer has gone; false then.
    static bool sendAll(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // A head of this status and type saying the body has `length` bytes (no length when negative).
    static std::string head(int status, const std::string& type, long length = -1, const std::string& extra = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n" + extra +
               (length < 0 ? "" : "Content-Length: " + std::to_string(length) + "\r\n") + "Connection: close\r\n\r\n";
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string request;
        char buf[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until && !stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        std::shared_ptr<Behaviour> b;
        {
            std::lock_guard<std::mutex> g(m_);
            b = behaviour_;
        }
        if (b && *b) (*b)(fd, request);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::shared_ptr<Behaviour> behaviour_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor alone until it is joined
};

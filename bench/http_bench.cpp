// Small GETs on loopback, one after the other, with connections reused and with a new
// connection for each: what keeping connections costs and saves.
//
//   http_bench [N]     (1000)
// Prints "gets N reuse_ms A fresh_ms B ratio B/A".
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ogc/http/exchange.h"
#include "vx/log.h"

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (n < 1) return 2;
    VxLog::logLevel(VxLog::Error);
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("<ok/>", "text/xml"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/small";

    auto run = [&](bool reuse) {
        vxHttpSetConnectionReuse(reuse);
        VxHttpResponse warm;
        httpGet(url, warm, 10, "", "");
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            VxHttpResponse r;
            if (!httpGet(url, r, 10, "", "") || r.data != "<ok/>") {
                std::fprintf(stderr, "http_bench: GET %d failed\n", i);
                std::exit(1);
            }
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const double fresh = run(false), reused = run(true);
    vxHttpSetConnectionReuse(true);
    server.stop();
    serving.join();
    std::printf("gets %d reuse_ms %.1f fresh_ms %.1f ratio %.2f\n", n, reused, fresh, fresh / reused);
    return 0;
}

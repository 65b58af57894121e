// Throughput of reading a WMS capabilities document: the whole negotiation against a
// loopback server, and the parse of bytes already in memory.
//
//   wms_capabilities_bench FILE [--iterations N]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "ogc/wmsservice.h"
#include "vx/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds the best and median times of a set of runs, both in seconds.
struct Timing {
    double best = 0;    // seconds
    double median = 0;  // seconds
};

// Calls run the given number of times, then sorts the durations. For an even count the median
// averages the two middle values: with 20 runs it is the mean of secs[9] and secs[10]. main
// rejects fewer than one iteration, so secs is never empty here.
Timing timeRuns(int iterations, const std::function<void()>& run) {
    std::vector<double> secs;
    secs.reserve(iterations);
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = Clock::now();
        run();
        secs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(secs.begin(), secs.end());
    const size_t n = secs.size();
    return {secs.front(), n % 2 ? secs[n / 2] : (secs[n / 2 - 1] + secs[n / 2]) / 2};
}

// Walks the layer tree recursively and counts every layer with a non-empty name, including the
// root. Unnamed grouping layers are still descended into, but they are not counted.
size_t countNamedLayers(const VxOgcWmsServerLayer* l) {
    if (!l) return 0;
    size_t n = l->name().empty() ? 0 : 1;
    const auto children = l->layers();
    const unsigned count = children ? static_cast<unsigned>(children->size()) : 0;
    for (unsigned i = 0; i < count; ++i) n += countNamedLayers(l->getChildLayer(i).get());
    return n;
}

void report(const char* what, size_t bytes, const Timing& t) {
    // Rates use decimal megabytes: 2,000,000 bytes in 4 ms gives 500 MB/s.
    const double mb = bytes / 1e6;
    std::printf("%s: best %.2f ms (%.1f MB/s), median %.2f ms (%.1f MB/s)\n", what, t.best * 1e3, mb / t.best,
                t.median * 1e3, mb / t.median);
}

int usage() {
    std::fprintf(stderr, "usage: wms_capabilities_bench FILE [--iterations N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    int iterations = 20;
    // --iterations takes the next word as its value. Any other word starting with a dash, a second
    // file, or --iterations as the last word leads to the usage message.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            iterations = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-' || !file.empty()) {
            return usage();
        } else {
            file = argv[i];
        }
    }
    if (file.empty() || iterations < 1) return usage();

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string body = buf.str();

    VxLog::logLevel(4);

    // Only the unversioned request is answered, so each negotiation is one exchange.
    std::atomic<int> exchanges{0};
    httplib::Server server;
    server.set_tcp_nodelay(true);
    // A one-second keep-alive timeout lets the server close idle kept connections quickly, so
    // stop() is not held up by them.
    server.set_keep_alive_timeout(1);
    server.Get("/wms", [&](const httplib::Request& rq, httplib::Response& rs) {
        const bool caps = rq.get_param_value("request") == "GetCapabilities";
        // Only answered requests increase the counter, so requests rejected with 400 do not count
        // toward the exchange check below.
        if (caps && !rq.has_param("version")) {
            ++exchanges;
            rs.set_content(body, "application/vnd.ogc.wms_xml");
        } else {
            rs.status = 400;
        }
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot bind a loopback port\n");
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    const VxString url = VxString("http://127.0.0.1:") + VxString(std::to_string(port)) + VxString("/wms");

    // The previous result is released inside the next timed run, as a client that
    // refreshes its capabilities would.
    VxRef<VxOgcWmsCapabilities> negotiated, parsed;
    bool failed = false;
    // A null result marks the run as failed instead of throwing, so timing goes on and the failure
    // is reported after the server has stopped.
    auto negotiate = [&] {
        negotiated = VxOgcWmsService::negotiateCapabilities(url, 10, "", "");
        if (!negotiated) failed = true;
    };
    auto parse = [&] {
        parsed = VxOgcWmsService::parseCapabilities(body, file);
        if (!parsed) failed = true;
    };
    // One untimed round each warms caches, the connection and CRS lookups.
    // The floor for any client on this parser: TinyXML reading the same bytes, nothing else.
    auto bareParse = [&] {
        TiXmlDocument doc;
        doc.Parse(body.c_str());
        if (!doc.RootElement()) failed = true;
    };
    Timing tNegotiate, tParse, tBare;
    int timedExchanges = 0;
    std::string error;
    try {
        negotiate();
        parse();
        // Exchanges made during warm-up are subtracted, so only the timed negotiations are
        // compared with the iteration count.
        const int warmExchanges = exchanges.load();
        tNegotiate = timeRuns(iterations, negotiate);
        tParse = timeRuns(iterations, parse);
        bareParse();
        tBare = timeRuns(iterations, bareParse);
        timedExchanges = exchanges.load() - warmExchanges;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Exceptions are caught above so that the server is always stopped and its thread joined
    // before any return.
    server.stop();
    serving.join();

    if (!error.empty() || failed || !negotiated || !parsed) {
        std::fprintf(stderr, "negotiation or parse failed%s%s\n", error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    // A count other than one answered exchange per timed negotiation means the timed work was not
    // what the report claims, so the run fails.
    if (timedExchanges != iterations) {
        std::fprintf(stderr, "expected %d exchanges, server saw %d\n", iterations, timedExchanges);
        return 1;
    }
    const size_t negotiatedLayers = countNamedLayers(negotiated->layer().get());
    const size_t parsedLayers = countNamedLayers(parsed->layer().get());
    std::printf("file: %s (%zu bytes), %d iterations\n", file.c_str(), body.size(), iterations);
    std::printf("named layers: %zu (negotiated %zu)\n", parsedLayers, negotiatedLayers);
    report("parse", body.size(), tParse);
    report("negotiate+parse", body.size(), tNegotiate);
    report("tinyxml parse", body.size(), tBare);
    // The exit status is 1 when the negotiated and parsed documents give different named layer
    // counts, even though the timings were printed.
    return parsedLayers == negotiatedLayers ? 0 : 1;
}

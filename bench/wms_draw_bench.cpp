// Time of one 1024x768 WMS view from a live service, split into its steps:
// request (GetMap exchange), decode, reprojection and presentation, next to the whole
// draw through the layer and to its floor: one plain libcurl transfer of the same GetMap
// URL over a kept connection, as the layer's exchanges keep theirs, plus the decode.
//   wms_draw_bench URL CRS minx,miny,maxx,maxy LAYERS [ITERATIONS]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <vector>

#include "ogc/MemInput.h"
#include "ogc/ogcwmslayer.h"
#include "vx/log.h"
#include "vx/mapview.h"
#include "vx/stringutils.h"

namespace {
using Clock = std::chrono::steady_clock;
// Returns the milliseconds elapsed since t on the steady clock.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// Compares the CRS objects by pointer: the same object means the layer requests in the view's CRS
// and no reprojection is needed.
std::string requestCrsName(const VxRef<VxOgcWmsLayer>& layer, const VxRef<VxCrs>& view) {
    VxRef<VxCrs> r = layer->selectRequestCrs(view);
    return r.get() == view.get() ? "served in the view's CRS" : "requested in " + r->id().str() + ", reprojected";
}
// libcurl write callback that appends each chunk to the string passed through WRITEDATA. Returning
// size*count tells libcurl that every byte was taken; any other value would abort the transfer.
size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The bare transfer: no header handling, limits or classification, the body kept as it comes.
double plainTransfer(CURL* c, const std::string& url) {
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const auto t = Clock::now();
    const CURLcode rc = curl_easy_perform(c);
    const double ms = msSince(t);
    return rc == CURLE_OK && !body.empty() ? ms : -1;
}

// Takes a copy so the caller's order is kept. For even sizes it returns the upper middle value:
// with 10 values, v[5]. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: wms_draw_bench URL CRS minx,miny,maxx,maxy LAYERS [ITERATIONS]\n");
        return 2;
    }
    VxLog::logLevel(VxLog::Error);
    // ITERATIONS defaults to 10 timed rounds; the loop adds one extra warm-up round.
    const int width = 1024, height = 768, n = argc > 5 ? std::atoi(argv[5]) : 10;
    const VxRef<VxCrs> crs = VxCrs::fromUrn(argv[2]);
    std::vector<VxString> b = VxStringUtils::split(argv[3], ",");
    // The area must be exactly four comma-separated numbers: minx, miny, maxx, maxy.
    if (b.size() != 4) return 2;
    const VxRect area(VxStringUtils::atof(b[0]), VxStringUtils::atof(b[1]), VxStringUtils::atof(b[2]),
                      VxStringUtils::atof(b[3]));
    VxOgcWmsLayerParams p;
    p.url = VxString(argv[1]);
    p.explicitLayers = VxStringUtils::split(argv[4], ",");
    p.throwExceptions = true;
    VxRef<VxOgcWmsLayer> layer(new VxOgcWmsLayer(p));
    layer->initialize(false);

    CURL* plain = curl_easy_init();
    std::vector<double> whole, request, decode, reproject, present, transfer;
    for (int i = 0; i < n + 1; ++i) {
        // The whole cycle through the layer, as an application draws it.
        VxRef<VxCanvas> canvas(new VxCanvas(width, height));
        VxMapView view(crs, area, width, height);
        auto t = Clock::now();
        // drawWithNodes returns the number of nodes drawn; one WMS layer over one view must
        // produce exactly one image.
        const size_t nodes = view.drawWithNodes({VxRef<VxLayer>(layer.get())}, *canvas);
        const double total = msSince(t);
        if (nodes != 1) {
            std::fprintf(stderr, "expected one image, got %zu\n", nodes);
            return 1;
        }

        // The same steps one by one.
        VxRef<VxCrs> requestCrs = layer->selectRequestCrs(crs);
        VxRect bounds = area, second;
        // When the layer requests in another CRS, the view area is projected into that CRS in
        // place, so the GetMap request covers the same ground.
        if (requestCrs.get() != crs.get()) crs->projectTo(requestCrs, bounds, second);
        VxHttpRequest req;
        layer->initializeHttpRequest(req);
        req.parameters = layer->buildRequest(width, height, view.scale(), bounds, requestCrs).toLatin1();
        VxHttpResponse res;
        t = Clock::now();
        if (!req.execute(res)) return 1;
        const double tRequest = msSince(t);

        t = Clock::now();
        MemInput buf(res.data.data(), res.data.data() + res.data.size());
        std::istream in(&buf);
        // The response is decoded as PNG straight from memory, without copying it, and is then
        // given the requested bounds.
        VxRef<VxRasterGeometry> g = VxImageHandler::getHandler("png")->read(in);
        if (!g) return 1;
        g->bounds(bounds);
        const double tDecode = msSince(t);

        t = Clock::now();
        VxRef<VxFeature> f(new VxFeature(g, requestCrs, VxId::next(), false));
        std::vector<VxRef<VxFeature>> out;
        VxProjectParams pp;
        // targetArea limits the reprojected output to the view area, as the whole draw does.
        pp.targetArea = area;
        f->projectTo(crs, out, &pp, true);
        if (out.empty()) return 1;
        const double tReproject = msSince(t);

        t = Clock::now();
        VxRef<VxRasterVis> vis = VxRasterVis::createRGBVis(nullptr, 255, 1);
        VxRef<VxSGNode2> node = vis->createPresentation2(out[0], VxCreatePresParams());
        VxRef<VxCanvas> target(new VxCanvas(width, height));
        // The node is drawn with the view's own transform onto a fresh canvas, so presentation
        // time excludes the earlier steps.
        node->draw(*target, VxSGRenderState2(view.updateInfo().view.transform, area, VxRect(), 0.0));
        const double tPresent = msSince(t);

        // The layer's path and parameters are joined with '?' or '&' as needed, and spaces become
        // %20. For example, path wms with parameters LAYERS=a b gives wms?LAYERS=a%20b.
        std::string query = req.path;
        if (query.find('?') == std::string::npos) query += '?';
        else if (query.back() != '?' && query.back() != '&') query += '&';
        query += req.parameters;
        for (size_t at = query.find(' '); at != std::string::npos; at = query.find(' ', at)) query.replace(at, 1, "%20");
        const std::string url = std::string(req.secure ? "https://" : "http://") + req.host + ":" +
                                std::to_string(req.port) + "/" + query;
        const double tTransfer = plainTransfer(plain, url);
        if (tTransfer < 0) return 1;

        // The first round warms the connections and caches; its times are dropped.
        if (i == 0) continue;  // warm-up
        whole.push_back(total);
        request.push_back(tRequest);
        decode.push_back(tDecode);
        reproject.push_back(tReproject);
        present.push_back(tPresent);
        transfer.push_back(tTransfer);
    }
    curl_easy_cleanup(plain);
    std::printf("wms view %dx%d %s (%s): whole draw %.1f ms; request %.1f ms, decode %.1f ms, reprojection %.1f ms, "
                "presentation %.1f ms (medians of %d)\n",
                width, height, argv[2], requestCrsName(layer, crs).c_str(), median(whole), median(request),
                median(decode), median(reproject), median(present), n);
    // The floor adds the median plain transfer and the median decode. For example, a whole draw of
    // 120 ms against a floor of 100 ms prints a ratio of 1.20.
    std::printf("wms floor: plain transfer %.1f ms + decode %.1f ms = %.1f ms; whole draw / floor %.2f\n",
                median(transfer), median(decode), median(transfer) + median(decode),
                median(whole) / (median(transfer) + median(decode)));
    return 0;
}

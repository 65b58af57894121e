// Answers shaped to hurt the client: nesting hidden from the guard, trickling, endless and
// lying bodies, credential challenges; secrets that must not leak. Images declared larger than
// the pixel limit: ImageHandlers.SizeLimitsHoldForEveryFormatBeforeAllocation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "ogc/cswservice.h"
#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/http/cache.h"
#include "ogc/ogcwcsdataset.h"
#include "ogc/ogcwmtslayer.h"
#include "ogc/wmsservice.h"
#include "support/common.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/hostile_server.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/configloader.h"
#include "vx/codecs/gifhandler.h"
#include "vx/mapview.h"
#include "vx/xmlutilities.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each shape hides closing tags (or a quote) from a naive counter, then nests 2000 deep.
// (Records pages: CswService.CapabilitiesAndRecordsExchanges.)
TEST(NestingGuard, HiddenShapesAreRefusedAndHonestDepthPasses) {
    const std::string deep = repeat("<a>", 2000), closers = repeat("</a>", 3000);
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"comment", "<!--" + closers + "-->" + deep},
        {"cdata", "<r><![CDATA[" + closers + "]]>" + deep},
        {"processing instruction", "<r><?pi " + deep + " ?>"},
        {"quoted attribute", "<r x=\"" + closers + "\" y='" + closers + "'>" + deep},
        {"quote in declaration", "<?xml version=\"><!--\" ?>" + deep + "-->"},
        {"UTF-8 lead byte before a quote", "<r x=\"\xE2\"><!--\">" + deep + "-->"},
        {"UTF-8 lead byte before markup", "<r>\xE2<!--" + deep + "-->"},
        {"doctype", "<!DOCTYPE r [<!ENTITY e '" + closers + "'>]>" + deep},
        {"after a zero byte", std::string("<r><![CDATA[\0ab", 15) + deep},
    };
    TiXmlDocument doc;
    VxString error;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        EXPECT_FALSE(VxXmlUtilities::loadXmlFromString(s.text, doc, error));
        EXPECT_EQ(error.str(), "Error document nested too deeply.");
    }
    const std::string honest = "<!-- </a></a> -->" + repeat("<a x='</a>'>", 1000) + repeat("</a>", 1000);
    EXPECT_TRUE(VxXmlUtilities::loadXmlFromString(honest, doc, error)) << error.str();
    // An answer's elements carry no line, its failure does.
    EXPECT_FALSE(VxXmlUtilities::loadXmlFromString("<a>\n <b>\n  <c></b>", doc, error));
    EXPECT_NE(error.str().find("(line 3, column "), std::string::npos) << error.str();
    EXPECT_THROW(VxOgcWmsService::parseCapabilities(shapes[0].text, "http://h/"), VxXWmsGetCapabilitiesXmlError);

    // The host's depth holds exactly, and cannot be turned off.
    struct Restore { ~Restore() { VxXmlUtilities::maximumDepth(VxXmlUtilities::kMaxDepth); } } restore;
    VxXmlUtilities::maximumDepth(10);
    EXPECT_TRUE(VxXmlUtilities::loadXmlFromString(repeat("<a>", 10) + repeat("</a>", 10), doc, error));
    EXPECT_FALSE(VxXmlUtilities::loadXmlFromString(repeat("<a>", 11) + repeat("</a>", 11), doc, error));
    VxXmlUtilities::maximumDepth(0);
    EXPECT_EQ(VxXmlUtilities::maximumDepth(), 1);
    VxXmlUtilities::maximumDepth(1 << 30);
    EXPECT_EQ(VxXmlUtilities::maximumDepth(), VxXmlUtilities::kMaxSettableDepth);
    EXPECT_FALSE(VxXmlUtilities::loadXmlFromString(repeat("<a>", 5000) + repeat("</a>", 5000), doc, error));
}

// What each answer, honest or not, draws: a failure is an event and, for the service's own
// errors, an error line of the layer (naming the bound that struck, if one did), in bounded
// time and memory, or it is thrown, as the layer says; the next draw, once the server
// behaves, shows the map. A view wider than the service's MaxWidth (2000) is refused without
// a request. Generic binary answers are decoded as their signature says; palette images
// keep every colour.
TEST(HostileServer, EachAnswerIsDrawnOrReportedInTimeAndTheLayerRecovers) {
    HostileServer bad;
    std::mutex m;
    std::vector<std::string> targets;
    WmsLoopback caps;
    caps.capabilities = wms130("<MaxWidth>2000</MaxWidth>", wmsGetMap(bad.url("/wms?")) +
                                   "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>");
    VxHttpLimits limits;
    limits.deadline = 4;
    limits.maximumAnswer = 2 << 20;
    LimitsOverride scoped(limits);
    auto layer = [&](bool throws) {
        VxOgcWmsLayerParams p;
        p.throwExceptions = throws;
        p.timeout = 2;
        p.buffered = false;
        return caps.layer(p);
    };
    VxRef<VxOgcWmsLayer> quiet = layer(false);
    VxRaster halves(40, 40, VxRasterFormat::RGBA8);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) halves.setColor(x, y, x < 20 ? VxColor(255, 0, 0, 255) : VxColor(0, 0, 255, 255));
    VxRef<VxPalette> pal(new VxPalette());
    for (const VxColor& c : {VxColor(10, 20, 30, 255), VxColor(10, 20, 30, 255), VxColor(0, 255, 0, 255)}) pal->addColor(c);
    VxRaster indexed(3, 1, VxRasterFormat::Palette8, pal);
    for (uint8_t i = 0; i < 3; ++i) indexed.row(0)[i] = i;
    std::vector<uint8_t> gifBytes;
    VxGifHandler::encode(indexed, gifBytes);
    const std::string good = pngOf(halves), gif(gifBytes.begin(), gifBytes.end()), tiny = pngOf(VxRaster(2, 2, VxRasterFormat::RGBA8));
    const std::string blue = solidPng(4, 4, VxColor(0, 0, 255, 255));
    const long size = long(good.size());
    using H = HostileServer;
    auto answer = [](const char* type, const std::string& body, int status = 200) -> H::Behaviour {
        return [=](int fd, const std::string&) { H::sendAll(fd, H::head(status, type, long(body.size())) + body); };
    };
    // Sends `block` every `pauseMs` until the peer or the server goes.
    auto withoutEnd = [&bad](int fd, const std::string& block, int pauseMs) {
        while (!bad.stopping() && H::sendAll(fd, block)) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
    auto holdOpen = [&bad](int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!bad.stopping() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const std::string lost = "Failed to get map image from WMS service.";
    const std::string unreadable = "ImageHandler failed to read image of format: image/png";
    const std::string larger = "HTTP answer larger than the limit of 2097152 bytes";
    const std::string report = "<ServiceExceptionReport><ServiceException>busy</ServiceException></ServiceExceptionReport>";
    const VxColor dark(10, 20, 30, 255), green(0, 255, 0, 255), opaqueBlue(0, 0, 255, 255);
    const struct {
        const char* name;
        H::Behaviour behaviour;
        std::string message, bound;  // the event; the error line naming the bound, if one strikes
        double seconds;              // the bound that strikes, with room for a loaded machine
        std::string thrownId = "";   // OgcError: the layer's own error, logged; not thrown here when empty
        int width = 40, height = 40;
        std::vector<std::pair<int, VxColor>> drawn = {{5, VxColor(0, 0, 0, 0)}};  // column of the middle row, colour
    } cases[] = {
        {"cut mid-body", [&](int fd, const std::string&) { H::sendAll(fd, H::head(200, "image/png", size) + good.substr(0, size / 3)); },
         lost, "", 3, "RequestError"},
        {"longer length than body, then silence",
         [&](int fd, const std::string&) { H::sendAll(fd, H::head(200, "image/png", size + 500) + good), holdOpen(30); }, lost, "", 6},
        {"shorter length than body", [&](int fd, const std::string&) { H::sendAll(fd, H::head(200, "image/png", size / 2) + good); },
         unreadable, "", 3, "OgcError"},
        {"body without end",
         [&](int fd, const std::string&) { H::sendAll(fd, H::head(200, "image/png")), withoutEnd(fd, std::string(64 << 10, 'x'), 0); },
         lost, larger, 6},
        {"length beyond the limit", answer("image/png", std::string(3 << 20, 'x')), lost, larger, 3, "RequestError"},
        {"one byte a second",
         [&](int fd, const std::string&) {
             H::sendAll(fd, H::head(200, "image/png", size));
             for (long i = 0; i < size && !bad.stopping() && H::sendAll(fd, good.substr(i, 1)); ++i) holdOpen(1);
         },
         lost, "HTTP transfer too slow: below 1024 bytes per second over 2 seconds", 8},
        {"40 kB a second without end: meets the rate, not the deadline",
         [&](int fd, const std::string&) { H::sendAll(fd, H::head(200, "image/png")), withoutEnd(fd, std::string(4096, 'x'), 100); },
         lost, "HTTP exchange exceeded its deadline of 4 seconds", 7},
        {"exception report instead of the image", answer("text/xml", report), "Service exception: " + report, "", 3, "OgcError"},
        {"empty image", answer("image/png", ""), "Service exception: Unknown error.", "", 3, "OgcError"},
        {"other XML", answer("text/xml", "<Err>bad</Err>"), "Service exception: <Err>bad</Err>", "", 3, "OgcError"},
        {"capabilities type", answer("application/vnd.ogc.wms_xml", "<x/>"), "Service exception: Unknown error.", "", 3, "OgcError"},
        {"exception type", answer("application/vnd.ogc.se_xml", "<ServiceExceptionReport/>"), lost, "", 3, "RequestError"},
        {"unknown image format", answer("image/jpg", "abc"), "Unknown image format received: image/jpg", "", 3, "OgcError"},
        {"generic binary, no image", answer("application/octet-stream", "abc"), lost, "", 3, "RequestError"},
        {"wider than MaxWidth", answer("image/png", tiny),
         "Requested image size is too large. Consider putting the OgcWmsLayer into a TileLayer.", "", 3, "OgcError", 2001},
        {"generic binary PNG", answer("application/octet-stream", blue), "", "", 3, "", 8, 8, {{4, opaqueBlue}}},
        {"binary/octet-stream PNG", answer("binary/octet-stream", blue), "", "", 3, "", 8, 8, {{4, opaqueBlue}}},
        {"palette", answer("image/gif", gif), "", "", 3, "", 3, 1, {{0, dark}, {1, dark}, {2, green}}},
    };
    auto draw = [&](VxOgcWmsLayer& l, VxCanvas& canvas) {
        const VxRect area(0, 0, canvas.height() == 1 ? 3 : 10, canvas.height() == 1 ? 1 : 10);
        VxMapView(VxCrs::fromUrn("EPSG:4326"), area, canvas.width(), canvas.height()).drawWithNodes({VxRef<VxLayer>(&l)}, canvas);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        targets.clear();
        bad.behaviour([&](int fd, const std::string& head) {
            {
                std::lock_guard<std::mutex> g(m);
                targets.push_back(head.substr(head.find('?') + 1, head.find(' ', 4) - head.find('?') - 1));
            }
            c.behaviour(fd, head);
        });
        {
            ErrorEvents events;
            LogCapture log(VxLog::Error);
            VxCanvas canvas(c.width, c.height);
            const auto start = std::chrono::steady_clock::now();
            draw(*quiet, canvas);
            EXPECT_LT(secondsSince(start), c.seconds);
            EXPECT_EQ(events.messages, c.message.empty() ? std::vector<std::string>() : std::vector<std::string>{c.message});
            EXPECT_EQ(log.count(c.bound, VxLog::Error), c.bound.empty() ? 0u : 1u) << ::testing::PrintToString(log.texts());
            EXPECT_EQ(log.count("OgcWmsLayer: " + c.message, VxLog::Error), c.thrownId == "OgcError" ? 1u : 0u);
            for (const auto& [x, colour] : c.drawn) EXPECT_EQ(canvas.pixel(x, c.height / 2), colour) << x;
        }
        if (c.seconds <= 3) {
            VxCanvas canvas(c.width, c.height);
            const std::string error = thrown([&] { draw(*layer(true), canvas); });
            ASSERT_EQ(targets.size(), c.width > 2000 ? 0u : 2u);
            const std::string said = c.thrownId == "OgcError" ? c.message : "Request '" + targets.back() + "' to server '127.0.0.1' failed.";
            EXPECT_EQ(error, c.thrownId.empty() ? "returned" : c.thrownId + ": " + said);
        }
        bad.behaviour(answer("image/png", good));
        ErrorEvents events;
        VxCanvas canvas(40, 40);
        draw(*quiet, canvas);
        EXPECT_TRUE(events.messages.empty()) << events.messages.front();
        EXPECT_EQ(canvas.pixel(5, 20), VxColor(255, 0, 0, 255));
        EXPECT_EQ(canvas.pixel(35, 20), VxColor(0, 0, 255, 255));
    }
}

void challenge(httplib::Response& res, const std::string& how) {
    res.status = 401;
    res.set_header("WWW-Authenticate", how);
}

// Basic sent only when asked, then remembered: LayersAnswerEachChallengeDecodedAndTheSecretShowsNowhere.
TEST(HttpCredentials, DigestWorksAndARedirectToAnotherHostGetsNone) {
    vxHttpForgetAuthenticatedHosts();
    LoopbackServer srv, other;
    const std::string basic = "Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    srv.on("/maps/basic", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == basic) return res.set_content("<ok/>", "text/xml");
        challenge(res, "Basic realm=\"maps\"");
    });
    srv.on("/tiles/digest", [&](const httplib::Request& req, httplib::Response& res) {
        // The response hash is libcurl's to get right; ours is to answer the challenge as alice.
        if (req.get_header_value("Authorization").rfind("Digest username=\"alice\"", 0) == 0)
            return res.set_content("<ok/>", "text/xml");
        challenge(res, "Digest realm=\"tiles\", nonce=\"n0nce\", qop=\"auth\"");
    });
    other.on("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(srv.url("/maps/basic").replace(7, 9, "localhost"));  // same server, another host name
    });

    VxHttpResponse r;
    EXPECT_TRUE(httpGet(srv.url("/tiles/digest"), r, 5, "alice", "s3cret"));
    std::vector<std::string> sent;
    for (const auto& q : srv.requests()) sent.push_back(q.header("Authorization").substr(0, 7));
    EXPECT_EQ(sent, (std::vector<std::string>{"", "Digest "}));

    // A redirect to another host name gets no credentials even when it asks.
    vxHttpForgetAuthenticatedHosts();
    srv.clearRequests();
    EXPECT_FALSE(httpGet(other.url("/moved"), r, 5, "alice", "s3cret"));
    for (const auto& q : srv.requests()) EXPECT_EQ(q.headerCount("Authorization"), 0u);
    vxHttpForgetAuthenticatedHosts();
}

template <class Params>
Params paramsFor(const std::string& url, const char* user = "", const std::string& password = "") {
    Params p;
    p.url = VxString(url);
    if (*user) p.user = VxString(user), p.password = VxString(password);
    p.throwExceptions = true;
    return p;
}

// Every byte of the files in a directory.
std::string filesIn(const std::string& directory) {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(directory)) all += readFile(f.path());
    return all;
}

// Credentials written into a service URL (percent-encoded) or given to a layer go out decoded,
// as UTF-8, from every request that is challenged (capabilities, then each map or tile request
// on its own challenge); a server that asks for none gets none. Every layer, dataset and
// service takes the URL's credentials as its own and keeps and writes the URL without them;
// whatever fails, the password shows in no request target, log line, error event, exception
// text, cache key or written configuration.
TEST(HttpCredentials, LayersAnswerEachChallengeDecodedAndTheSecretShowsNowhere) {
    CacheOn cache(true);
    struct Restore {
        ~Restore() {
            vxHttpForgetAuthenticatedHosts();
            VxOgcWmtsLayer::maxConcurrentRequests(6);
        }
    } restore;
    VxOgcWmtsLayer::maxConcurrentRequests(1);  // tiles in turn: the second goes out unasked
    LogCapture log(VxLog::Debug);
    ErrorEvents events;
    const std::string utf8 = "p\xC3\xA4ss\xE2\x82\xAC";  // "päss€"
    const struct {
        bool wmts, asks;
        const char *inUrl, *user;
        std::string password;
    } cases[] = {
        {false, true, "user:p%40ss@", "", "p@ss"},
        {false, false, "user:p%40ss@", "", "p@ss"},
        {false, true, "", "user", utf8},
        {true, true, "user:p%C3%A4ss%E2%82%AC@", "", utf8},
        {true, true, "", "user", utf8},
    };
    const std::vector<std::string> secrets = {"p@ss", "p%40ss", utf8, "p%C3%A4ss", "s3cr"};
    auto leaks = [&](const std::string& text) {
        for (const std::string& secret : secrets)
            if (text.find(secret) != std::string::npos) return true;
        return false;
    };
    std::list<GuardedServices> servers;  // all kept: no port, and so no cache key, is used twice
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wmts ? "WMTS " : "WMS ") + (*c.inUrl ? c.inUrl : "explicit") + (c.asks ? "" : " open"));
        vxHttpForgetAuthenticatedHosts();
        GuardedServices& server = servers.emplace_back(c.asks ? "user:" + c.password : "");
        const std::string path = c.wmts ? "/wmts" : "/wms", url = server.srv.url(path).insert(7, c.inUrl);
        VxRef<VxLayer> layer;
        auto take = [&](auto* l) {
            layer = VxRef<VxLayer>(l);
            EXPECT_EQ(thrown([&] { l->initialize(false); }), "returned");
        };
        if (c.wmts)
            take(new VxOgcWmtsLayer(paramsFor<VxOgcWmtsLayerParams>(url, c.user, c.password)));
        else
            take(new VxOgcWmsLayer(paramsFor<VxOgcWmsLayerParams>(url, c.user, c.password)));
        vxHttpForgetAuthenticatedHosts();  // the map asks again
        VxCanvas canvas(64, 32);
        EXPECT_EQ(thrown([&] { VxMapView(VxCrs::wgs84LongLat(), VxRect(-180, -90, 180, 90), 64, 32).drawImmediate({layer}, canvas); }),
                  "returned");
        EXPECT_EQ(canvas.pixel(48, 16), VxColor(0, 0, 255, 255));
        const std::string ok = c.asks ? "user:" + c.password : "", cap = path + " GetCapabilities ";
        const std::string map = path + (c.wmts ? " GetTile " : " GetMap ");
        std::vector<std::string> expected = {cap, map};
        if (c.asks) expected = {cap, cap + ok, map, map + ok};
        if (c.wmts) expected.push_back(map + ok);
        EXPECT_EQ(server.seen, expected);
        for (const auto& q : server.srv.requests()) EXPECT_FALSE(leaks(q.target)) << q.target;
    }

    // Nor does a bare exchange, nor a host set with user information, leak them.
    vxHttpForgetAuthenticatedHosts();
    GuardedServices& server = servers.emplace_back("user:p@ss");
    VxHttpResponse r;
    EXPECT_TRUE(httpGet(server.srv.url("/wms?request=GetCapabilities").insert(7, "user:p%40ss@"), r, 5, "", ""));
    VxHttpRequest req;
    ASSERT_TRUE(splitHttpUrl(server.srv.url("/wms?request=GetCapabilities&again"), req.secure, req.port, req.host, req.path));
    req.host = "user:p%40ss@" + req.host;
    EXPECT_TRUE(req.execute(r));
    const std::string cap = "/wms GetCapabilities ";
    EXPECT_EQ(server.seen, (std::vector<std::string>{cap, cap + "user:p@ss", cap + "user:p@ss"}));

    EXPECT_TRUE(events.messages.empty());

    // Whatever fails, with the credentials in the URL, given to the layer or both.
    WmsLoopback s;  // GetMap answers 404
    const std::string port = std::to_string(s.srv.port());
    std::vector<std::string> texts;
    const struct {
        std::string url;
        bool explicitToo;  // the same credentials given to the layer as well
    } forms[] = {{"http://u:s3cr%65t@127.0.0.1:" + port + "/wms", false},
                 {"http://u:s3cret@127.0.0.1:" + port + "/wms", true},
                 {s.srv.url("/wms"), true}};
    for (const auto& f : forms) {
        VxRef<VxOgcWmsLayer> wms(new VxOgcWmsLayer(paramsFor<VxOgcWmsLayerParams>(f.url, f.explicitToo ? "u" : "", "s3cret")));
        texts.push_back(thrown([&] { (void)wms->layers(); }));
        VxCanvas canvas(20, 20);
        texts.push_back(thrown([&] {
            VxMapView(VxCrs::fromUrn("EPSG:4326"), VxRect(0, 0, 10, 10), 20, 20).drawWithNodes({VxRef<VxLayer>(wms.get())}, canvas);
        }));
        VxRef<VxOgcWmtsLayer> wmts(new VxOgcWmtsLayer(paramsFor<VxOgcWmtsLayerParams>(f.url, f.explicitToo ? "u" : "", "s3cret")));
        texts.push_back(thrown([&] { wmts->initialize(false); }));
        auto cp = paramsFor<VxOgcWcsDataSetParams>(f.url, f.explicitToo ? "u" : "", "s3cret");
        cp.coverageId = VxString("c");
        VxRef<VxOgcWcsDataSet> wcs(new VxOgcWcsDataSet(cp));
        texts.push_back(thrown([&] { (void)wcs->bounds(); }));
        TiXmlDocument records;
        texts.push_back(thrown([&] { VxCswService::getRecords(VxString(f.url), records, 1, false, 2); }));
        texts.push_back(thrown([&] { (void)VxCswService::getCapabilities(VxString(f.url), 2); }));

        // Each takes the URL's credentials as its own, and keeps and writes the URL without them.
        for (const VxString& kept : {wms->url(), wmts->url(), wcs->url()}) EXPECT_EQ(kept.str(), s.srv.url("/wms"));
        for (const VxString& secret : {wms->password(), wmts->password(), wcs->password()}) EXPECT_EQ(secret.str(), "s3cret");
        VxMapConfig map;
        map.crs = VxCrs::wgs84LongLat();
        map.extent = VxRect(0, 0, 1, 1);
        map.width = map.height = 1;
        map.layers = {VxRef<VxLayer>(wms.get()), VxRef<VxLayer>(wmts.get())};
        const std::string written = VxConfigLoader::write(map);
        EXPECT_EQ(written.find("@127.0.0.1"), std::string::npos) << written;
    }
    const std::string stored = filesIn(cache.dir.path());
    EXPECT_NE(stored.find(server.srv.url("/wms?")), std::string::npos);  // the answers were kept...
    EXPECT_FALSE(leaks(stored) || stored.find("user:") != std::string::npos);  // ...under keys without the password
    texts.insert(texts.end(), events.messages.begin(), events.messages.end());
    const std::vector<std::string> lines = log.texts();
    texts.insert(texts.end(), lines.begin(), lines.end());
    EXPECT_GT(lines.size(), 8u);  // the failures were told
    for (const std::string& t : texts) EXPECT_FALSE(leaks(t)) << t;
}

}  // namespace

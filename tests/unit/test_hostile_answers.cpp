// Answers shaped to hurt the client: nesting hidden from the guard, trickling and endless
// bodies, oversized answers, credential challenges, non-ASCII request text.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/configloader.h"
#include "vx/mapview.h"
#include "vx/xmlutilities.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    while (n-- > 0) out += s;
    return out;
}

// Each shape hides closing tags (or a quote) from a naive counter, then nests 2000 deep.
TEST(NestingGuard, HiddenShapesAreRefusedAndHonestDepthPasses) {
    const std::string deep = repeat("<a>", 2000);
    const std::string closers = repeat("</a>", 3000);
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
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        TiXmlDocument doc;
        VxString error;
        EXPECT_FALSE(VxXmlUtilities::loadXmlFromString(s.text, doc, error));
        EXPECT_EQ(error.str(), "Error document nested too deeply.");
    }
    TiXmlDocument doc;
    VxString error;
    const std::string honest = "<!-- </a></a> -->" + repeat("<a x='</a>'>", 1000) + repeat("</a>", 1000);
    EXPECT_TRUE(VxXmlUtilities::loadXmlFromString(honest, doc, error)) << error.str();

    // Through a service walk: an XML error, no crash.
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
    EXPECT_EQ(error.str(), "Error document nested too deeply.");
}

TEST(NestingGuard, RecordsPagesAreGuardedAndErrorRowsCountTheAnswersLines) {
    LoopbackServer srv;
    srv.serve("/csw", repeat("<a>", 200000), "application/xml");
    LogCapture log;
    TiXmlDocument page;
    EXPECT_FALSE(VxCswService::getRecords(srv.url("/csw?"), page, 1, false, 5));
    EXPECT_EQ(page.RootElement(), nullptr);

    // Two stray lines before the document, a DOCTYPE over three lines, the error on line 7.
    const std::string broken = "\r\nx\n<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ENTITY e 'v'>\n]>\n<a><b></a>";
    const std::string error = thrown([&] { VxCswService::parseCapabilities(broken); });
    EXPECT_EQ(error.rfind("GetCapabilitiesXmlError: Error parsing GetCapabilites response, line 7: ", 0), 0u) << error;
    // No element at all: not a capabilities document, as a wrong root is not.
    EXPECT_EQ(VxCswService::parseCapabilities("<?xml version=\"1.0\"?><!-- none -->"), nullptr);
}

// A body without a length sent a few bytes at a time with pauses in between.
void trickle(LoopbackServer& srv, const std::string& path, size_t chunk, int pauseMs, size_t total) {
    srv.on(path, [=](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [=](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) return sink.done(), true;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const std::string bytes(std::min(chunk, total - offset), 'x');
            return sink.write(bytes.data(), bytes.size());
        });
    });
}

TEST(HttpBounds, TricklingSlowAndOversizedAnswersFailWithTheBoundNamed) {
    LoopbackServer srv;
    trickle(srv, "/trickle", 8, 100, 4000);       // 80 bytes a second
    trickle(srv, "/steady", 4096, 100, 1 << 19);  // 40 kB/s: meets the rate, not the deadline
    trickle(srv, "/chunked", 64 << 10, 0, 3 << 20);
    srv.serve("/big", std::string(3 << 20, 'x'), "application/xml");
    VxHttpLimits limits;
    limits.deadline = 3;
    limits.maximumAnswer = 1 << 20;
    LimitsOverride scoped(limits);
    const struct {
        const char* path;
        int timeout;
        std::string line;
        double seconds;  // well above the bound, far below what the unbounded exchange takes
    } cases[] = {
        {"/trickle", 1, "HTTP transfer too slow: below 1024 bytes per second over 1 seconds", 6},
        {"/steady", 10, "HTTP exchange exceeded its deadline of 3 seconds", 9},
        {"/big", 10, "HTTP answer larger than the limit of 1048576 bytes", 6},
        {"/chunked", 10, "HTTP answer larger than the limit of 1048576 bytes", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        VxHttpResponse response;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(httpGet(srv.url(c.path), response, c.timeout, "", ""));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), c.seconds);
        EXPECT_EQ(log.count(c.line, VxLog::Error), 1u) << ::testing::PrintToString(log.texts());
        EXPECT_LE(response.data.size(), limits.maximumAnswer);
    }
}

std::string md5(const std::string& s) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), digest, &n, EVP_md5(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", digest[i]), hex += b;
    return hex;
}

std::string digestField(const std::string& header, const std::string& name) {
    const size_t at = header.find(name + "=");
    if (at == std::string::npos) return "";
    size_t v = at + name.size() + 1;
    const bool quoted = header[v] == '"';
    if (quoted) ++v;
    return header.substr(v, header.find(quoted ? "\"" : ",", v) - v);
}

TEST(HttpCredentials, SentOnlyWhenAskedRememberedForBasicAndDigestWorks) {
    vxHttpForgetAuthenticatedHosts();
    LoopbackServer srv, other;
    const std::string basic = "Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    srv.on("/maps/basic", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == basic) return res.set_content("<ok/>", "text/xml");
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"maps\"");
    });
    srv.on("/tiles/digest", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string a = req.get_header_value("Authorization");
        const std::string expected =
            md5(md5("alice:tiles:s3cret") + ":n0nce:" + digestField(a, "nc") + ":" + digestField(a, "cnonce") +
                ":auth:" + md5("GET:" + digestField(a, "uri")));
        if (a.rfind("Digest ", 0) == 0 && digestField(a, "response") == expected)
            return res.set_content("<ok/>", "text/xml");
        res.status = 401;
        res.set_header("WWW-Authenticate", "Digest realm=\"tiles\", nonce=\"n0nce\", qop=\"auth\"");
    });
    srv.serve("/open", "<ok/>", "text/xml");
    other.on("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(srv.url("/maps/basic").replace(7, 9, "localhost"));  // same server, another host name
    });

    VxHttpResponse r;
    for (const char* path : {"/open", "/maps/basic", "/maps/basic?again", "/tiles/digest"})
        EXPECT_TRUE(httpGet(srv.url(path), r, 5, "alice", "s3cret")) << path;
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));  // never asked
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));  // asked...
    EXPECT_EQ(seen[2].header("Authorization"), basic);  // ...answered
    EXPECT_EQ(seen[3].header("Authorization"), basic);  // remembered: one round trip
    EXPECT_FALSE(seen[4].hasHeader("Authorization"));
    EXPECT_EQ(seen[5].header("Authorization").rfind("Digest ", 0), 0u);

    // A redirect to another host name gets no credentials even when it asks.
    vxHttpForgetAuthenticatedHosts();
    srv.clearRequests();
    EXPECT_FALSE(httpGet(other.url("/moved"), r, 5, "alice", "s3cret"));
    for (const auto& q : srv.requests()) EXPECT_FALSE(q.hasHeader("Authorization"));
    vxHttpForgetAuthenticatedHosts();
}

// The user name and password of a "Basic ..." header; empty for anything else.
std::string basicCredentials(const std::string& header) {
    if (header.rfind("Basic ", 0) != 0) return "";
    const std::string b64 = header.substr(6);
    std::string out(b64.size() + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return "";
    size_t padding = 0;
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// A WMS (GetCapabilities, then GetMap of a blue image) answering only requests that carry
// Basic credentials user:password, with answers a cache may keep. Keeps the credentials of
// every request, decoded ("" for none).
struct GuardedWms {
    LoopbackServer srv;
    std::string expected;
    std::vector<std::string> seen;
    std::mutex m;

    GuardedWms(const std::string& user, const std::string& password) : expected(user + ":" + password) {
        srv.on("/wms", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string got = basicCredentials(req.get_header_value("Authorization"));
            {
                std::lock_guard<std::mutex> g(m);
                seen.push_back(got);
            }
            if (got != expected) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"maps\"");
                return;
            }
            res.set_header("Cache-Control", "max-age=60");
            if (req.get_param_value("request") == "GetCapabilities")
                return res.set_content(wms130("", wmsGetMap(srv.url("/wms?")) +
                                                      "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>"),
                                       "text/xml");
            VxRaster blue(4, 4, VxRasterFormat::RGBA8);
            blue.clear(0, 0, 255, 255);
            res.set_content(pngOf(blue), "image/png");
        });
    }
    // The service URL with user information written into it.
    std::string urlWith(const std::string& userInformation) const {
        return srv.url("/wms").insert(7, userInformation + "@");
    }
};

// The colour a WMS layer draws at the centre of a small view.
VxColor drawnBy(const VxRef<VxOgcWmsLayer>& layer) {
    VxMapView view(VxCrs::wgs84LongLat(), VxRect(0, 0, 10, 10), 4, 4);
    VxCanvas canvas(4, 4);
    view.drawImmediate({VxRef<VxLayer>(layer.get())}, canvas);
    return canvas.pixel(2, 2);
}

// Every byte of the files in a directory.
std::string filesIn(const std::string& directory) {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(f.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Credentials written into a service URL, percent-encoded, answer a server's challenge
// decoded; a server that asks for none gets none; the password shows in no log line, error
// event or cache key.
TEST(HttpCredentials, WrittenIntoTheUrlTheyAnswerAChallengeDecodedAndShowNowhere) {
    vxHttpForgetAuthenticatedHosts();
    char dir[] = "/tmp/vx-creds-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    VxHttpCacheSettings cache;
    cache.directory = dir;
    cache.storeWithCredentials = true;
    ASSERT_TRUE(vxHttpSetCache(cache));
    struct Restore {
        std::string dir;
        ~Restore() {
            vxHttpSetCache(VxHttpCacheSettings());
            vxHttpForgetAuthenticatedHosts();
            std::filesystem::remove_all(dir);
        }
    } restore{dir};
    LogCapture log(VxLog::Debug);
    ErrorEvents events;

    GuardedWms guarded("user", "p@ss");
    VxOgcWmsLayerParams p;
    p.url = VxString(guarded.urlWith("user:p%40ss"));
    VxRef<VxOgcWmsLayer> layer(new VxOgcWmsLayer(p));
    EXPECT_EQ(layer->url().str(), guarded.srv.url("/wms"));
    EXPECT_EQ(layer->user().str(), "user");
    EXPECT_EQ(layer->password().str(), "p@ss");
    EXPECT_EQ(drawnBy(layer), VxColor(0, 0, 255, 255));
    // Asked first, answered, then sent at once to the same directory.
    EXPECT_EQ(guarded.seen, (std::vector<std::string>{"", "user:p@ss", "user:p@ss"}));
    for (const auto& q : guarded.srv.requests()) EXPECT_EQ(q.target.find("p%40ss"), std::string::npos);

    // A service that needs none: the same URL works and no credentials go out.
    WmsLoopback open;
    open.getMap = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(pngOf(VxRaster(4, 4, VxRasterFormat::RGBA8)), "image/png");
    };
    VxOgcWmsLayerParams q;
    q.url = VxString(open.srv.url("/wms").insert(7, "user:p%40ss@"));
    q.throwExceptions = true;
    EXPECT_EQ(thrown([&] { drawnBy(VxRef<VxOgcWmsLayer>(new VxOgcWmsLayer(q))); }), "returned");
    EXPECT_EQ(open.srv.requests().size(), 2u);
    for (const auto& r : open.srv.requests()) EXPECT_FALSE(r.hasHeader("Authorization"));

    // Nor does a bare exchange, nor a host set with user information, leak them.
    const size_t before = guarded.seen.size();
    VxHttpResponse r;
    EXPECT_TRUE(httpGet(guarded.urlWith("user:p%40ss") + "?request=GetCapabilities", r, 5, "", ""));
    VxHttpRequest req;
    ASSERT_TRUE(splitHttpUrl(guarded.srv.url("/wms?request=GetCapabilities&again"), req.secure, req.port, req.host,
                             req.path));
    req.host = "user:p%40ss@" + req.host;
    EXPECT_TRUE(req.execute(r));
    EXPECT_EQ(std::vector<std::string>(guarded.seen.begin() + before, guarded.seen.end()),
              (std::vector<std::string>{"user:p@ss", "user:p@ss"}));

    const std::string stored = filesIn(dir);
    EXPECT_NE(stored.find(guarded.srv.url("/wms?")), std::string::npos);  // the answers were kept...
    for (const char* secret : {"p@ss", "p%40ss", "user:"})                  // ...under keys without the password
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(events.messages.empty());
    EXPECT_FALSE(log.texts().empty());
    for (const std::string& line : log.texts()) EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
}

// A non-ASCII password goes out as UTF-8 from every request of a WMTS layer (GetCapabilities
// and GetTile, each answering its own challenge) and of a WMS layer.
TEST(HttpCredentials, NonAsciiPasswordGoesOutAsUtf8FromCapabilitiesToTiles) {
    vxHttpForgetAuthenticatedHosts();
    const std::string password = "p\xC3\xA4ss\xE2\x82\xAC";  // "päss€"
    LoopbackServer srv;
    std::vector<std::string> seen;
    std::mutex m;
    const std::string capabilities = wmtsDoc(
        wmtsGetTileGets({{srv.url("/wmts?"), ""}}) +
        "<Contents><Layer><ows:Title>t</ows:Title><ows:Identifier>t</ows:Identifier><Format>image/png</Format>" +
        wmtsLink("geo") + "</Layer>" +
        wmtsMatrixSet("geo", "urn:ogc:def:crs:EPSG::4326", wmtsMatrix("0", "279541132.0143589", "90 -180", "2", "1", "256")) +
        "</Contents>");
    srv.on("/wmts", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string got = basicCredentials(req.get_header_value("Authorization"));
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(req.get_param_value("request") + " " + got);
        }
        if (got != "tiles:" + password) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"tiles\"");
            return;
        }
        if (req.get_param_value("request") == "GetCapabilities") return res.set_content(capabilities, "text/xml");
        VxRaster green(256, 256, VxRasterFormat::RGBA8);
        green.clear(0, 255, 0, 255);
        res.set_content(pngOf(green), "image/png");
    });
    const std::string ok = "tiles:" + password;
    const std::vector<std::string> expected = {"GetCapabilities ", "GetCapabilities " + ok, "GetTile ",
                                               "GetTile " + ok, "GetTile " + ok};
    for (bool inUrl : {false, true}) {
        SCOPED_TRACE(inUrl ? "written into the URL" : "given to the layer");
        seen.clear();
        vxHttpForgetAuthenticatedHosts();
        VxOgcWmtsLayerParams p;
        p.url = VxString(srv.url("/wmts"));
        if (inUrl) {
            p.url = VxString(srv.url("/wmts").insert(7, "tiles:p%C3%A4ss%E2%82%AC@"));
        } else {
            p.user = VxString("tiles");
            p.password = VxString(password);
        }
        p.throwExceptions = true;
        VxRef<VxOgcWmtsLayer> layer(new VxOgcWmtsLayer(p));
        EXPECT_EQ(layer->password().str(), password);
        EXPECT_EQ(thrown([&] { layer->initialize(false); }), "returned");
        // The tiles answer a challenge of their own.
        vxHttpForgetAuthenticatedHosts();
        VxOgcWmtsLayer::maxConcurrentRequests(1);
        VxMapView view(VxCrs::wgs84LongLat(), VxRect(-180, -90, 180, 90), 64, 32);
        VxCanvas canvas(64, 32);
        EXPECT_EQ(thrown([&] { view.drawImmediate({VxRef<VxLayer>(layer.get())}, canvas); }), "returned");
        VxOgcWmtsLayer::maxConcurrentRequests(6);
        EXPECT_EQ(canvas.pixel(48, 16), VxColor(0, 255, 0, 255));
        EXPECT_EQ(seen, expected);
    }

    vxHttpForgetAuthenticatedHosts();
    GuardedWms wms("maps", password);
    VxOgcWmsLayerParams w;
    w.url = VxString(wms.srv.url("/wms"));
    w.user = VxString("maps");
    w.password = VxString(password);
    EXPECT_EQ(drawnBy(VxRef<VxOgcWmsLayer>(new VxOgcWmsLayer(w))), VxColor(0, 0, 255, 255));
    EXPECT_EQ(wms.seen.back(), "maps:" + password);
    vxHttpForgetAuthenticatedHosts();
}

TEST(RequestText, NonAsciiGoesOutAsPercentEncodedUtf8AndAsciiUnchanged) {
    WmsLoopback s;
    s.capabilities = wms130("", wmsGetMap(s.srv.url("/wms?")) + "<Layer><Name>дор</Name><CRS>EPSG:4326</CRS></Layer>");
    std::string decoded;
    s.getMap = [&](const httplib::Request& req, httplib::Response& res) {
        decoded = req.get_param_value("LAYERS") + "|" + req.get_param_value("TIME");
        res.set_content(pngOf(VxRaster(4, 4, VxRasterFormat::RGBA8)), "image/png");
    };
    VxOgcWmsLayerParams p;
    p.throwExceptions = true;
    p.time = VxString("café");
    VxMapView view(VxCrs::wgs84LongLat(), VxRect(0, 0, 10, 10), 4, 4);
    VxCanvas canvas(4, 4);
    view.drawImmediate({s.layer(p)}, canvas);

    const auto seen = s.srv.requests();
    ASSERT_EQ(seen.size(), 2u);
    const std::string& target = seen[1].target;
    EXPECT_NE(target.find("&CRS=EPSG:4326&BBOX=0.000000,0.000000,10.000000,10.000000&"), std::string::npos) << target;
    EXPECT_NE(target.find("&LAYERS=%D0%B4%D0%BE%D1%80&STYLES=&"), std::string::npos) << target;
    EXPECT_NE(target.find("&TIME=caf%C3%A9"), std::string::npos) << target;
    EXPECT_EQ(decoded, "дор|café");
}

}  // namespace

// Credentials written into a service URL, or given to a layer, reach no log line, error
// event or exception text, whatever fails.
TEST(Secrets, NeverInLogLinesEventsOrExceptionTexts) {
    const struct { const char* url; const char* shown; } forms[] = {
        {"http://u:s3cret@h:81/wms?a=b@c", "http://h:81/wms?a=b@c"},
        {"https://u@h/", "https://h/"},
        {"http://h/p@q", "http://h/p@q"},
        {"h/u:s3cret@x", "h/u:s3cret@x"},
    };
    for (const auto& f : forms) EXPECT_EQ(vxUrlForDisplay(std::string(f.url)), f.shown);

    WmsLoopback s;  // GetMap answers 404
    const std::string port = std::to_string(s.srv.port());
    LogCapture log;
    ErrorEvents events;
    std::vector<std::string> texts;
    const struct {
        std::string url;
        bool explicitToo;  // the same credentials given to the layer as well
    } forms2[] = {{"http://u:s3cr%65t@127.0.0.1:" + port + "/wms", false},
                  {"http://u:s3cret@127.0.0.1:" + port + "/wms", true},
                  {s.srv.url("/wms"), true}};
    for (const auto& form : forms2) {
        const std::string& url = form.url;
        const std::optional<VxString> user = form.explicitToo ? std::optional<VxString>("u") : std::nullopt;
        const std::optional<VxString> password =
            form.explicitToo ? std::optional<VxString>("s3cret") : std::nullopt;
        VxOgcWmsLayerParams wp;
        wp.url = VxString(url);
        wp.user = user;
        wp.password = password;
        wp.throwExceptions = true;
        VxRef<VxOgcWmsLayer> wms(new VxOgcWmsLayer(wp));
        texts.push_back(thrown([&] { (void)wms->layers(); }));
        VxMapView view(VxCrs::fromUrn("EPSG:4326"), VxRect(0, 0, 10, 10), 20, 20);
        VxCanvas canvas(20, 20);
        texts.push_back(thrown([&] { view.drawWithNodes({VxRef<VxLayer>(wms.get())}, canvas); }));

        VxOgcWmtsLayerParams tp;
        tp.url = VxString(url);
        tp.user = user;
        tp.password = password;
        tp.throwExceptions = true;
        VxRef<VxOgcWmtsLayer> wmts(new VxOgcWmtsLayer(tp));
        texts.push_back(thrown([&] { wmts->initialize(false); }));

        VxOgcWcsDataSetParams cp;
        cp.url = VxString(url);
        cp.coverageId = VxString("c");
        cp.user = user;
        cp.password = password;
        cp.throwExceptions = true;
        VxRef<VxOgcWcsDataSet> wcs(new VxOgcWcsDataSet(cp));
        texts.push_back(thrown([&] { (void)wcs->bounds(); }));

        TiXmlDocument records;
        texts.push_back(thrown([&] { VxCswService::getRecords(VxString(url), records, 1, false, 2); }));
        texts.push_back(thrown([&] { (void)VxCswService::getCapabilities(VxString(url), 2); }));

        // Each takes the URL's credentials as its own, and keeps and writes the URL without them.
        for (const VxString& kept : {wms->url(), wmts->url(), wcs->url()}) EXPECT_EQ(kept.str(), s.srv.url("/wms"));
        EXPECT_EQ(wms->password().str(), "s3cret");
        EXPECT_EQ(wmts->password().str(), "s3cret");
        EXPECT_EQ(wcs->password().str(), "s3cret");
        VxMapConfig map;
        map.crs = VxCrs::wgs84LongLat();
        map.extent = VxRect(0, 0, 1, 1);
        map.width = map.height = 1;
        map.layers = {VxRef<VxLayer>(wms.get()), VxRef<VxLayer>(wmts.get())};
        const std::string written = VxConfigLoader::write(map);
        EXPECT_EQ(written.find("@127.0.0.1"), std::string::npos) << written;
    }
    texts.insert(texts.end(), events.messages.begin(), events.messages.end());
    const std::vector<std::string> lines = log.texts();
    texts.insert(texts.end(), lines.begin(), lines.end());
    EXPECT_GT(lines.size(), 8u);  // the failures were told
    for (const std::string& t : texts) EXPECT_EQ(t.find("s3cr"), std::string::npos) << t;
}

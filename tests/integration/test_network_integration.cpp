// Networks as services put them in front of the client: nginx over TLS with HTTP/2 and
// HTTP/1.1, gates that want a token, a key or a client certificate, a redirect to another host,
// and tinyproxy as a forward proxy. nginx's access log says what reached which server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "ogc/http/cache.h"
#include "ogc/http/exchange.h"
#include "ogc/http/network.h"
#include "ogc/ogcwmtslayer.h"
#include "support/common.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/nginx_server.h"
#include "support/tinyproxy_server.h"
#include "support/wmsloopback.h"

namespace {

// Puts the process-wide network settings and services back as they were.
struct NetworkScope {
    VxHttpNetwork saved = vxHttpNetwork();
    explicit NetworkScope(const std::string& ca = "") {
        VxHttpNetwork n = saved;
        n.tls.caBundle = ca;
        n.useEnvironment = false;
        vxHttpSetNetwork(n);
    }
    ~NetworkScope() {
        vxHttpSetNetwork(saved);
        vxHttpForgetServices();
    }
    static void set(const std::function<void(VxHttpNetwork&)>& change) {
        VxHttpNetwork n = vxHttpNetwork();
        change(n);
        vxHttpSetNetwork(n);
    }
};

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::available() || !TinyProxy::available()) GTEST_SKIP() << "nginx or tinyproxy missing";
        nginx.reset(new NginxServer);
        scope.reset(new NetworkScope(nginx->pki().caCert));
        for (const char* dir : {"", "bearer/", "apikey/", "mtls/"}) nginx->put(std::string(dir) + "a.xml", "<a/>");
    }
    // The status an exchange ended with (200, 401, ...) or -1 with no answer.
    static long get(const std::string& url) {
        VxHttpResponse r;
        const bool ok = httpGet(url, r, 10, "", "");
        return ok ? 200 : vxHttpLastOutcome().status ? vxHttpLastOutcome().status : -1;
    }
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<NetworkScope> scope;  // destroyed first: the settings go back before nginx stops
};

// 16 tiles of level 2 in Web Mercator, tile (row, column) coloured (60 row, 60 column, 200).
std::string tileService(NginxServer& nginx, const std::string& base) {
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            nginx.put("tiles/2/" + std::to_string(row) + "/" + std::to_string(col) + ".png",
                      solidPng(256, 256, VxColor(uint8_t(60 * row), uint8_t(60 * col), 200, 255)));
    nginx.put("wmts.xml", wmtsWorldDoc("", "base", "<ResourceURL format=\"image/png\" resourceType=\"tile\" template=\"" +
                                                       base + "tiles/{TileMatrix}/{TileRow}/{TileCol}.png\"/>", 3));
    return base + "wmts.xml";
}

}  // namespace

// One view's tiles go out at once as streams on one HTTP/2 connection; forced to HTTP/1.1 the
// same server gets them over several connections; the picture is the same.
TEST_F(Network, TilesOfOneViewAreStreamsOnOneHttp2Connection) {
    const std::string caps = tileService(*nginx, nginx->httpsUrl("/"));
    for (VxHttpVersion version : {VxHttpVersion::Negotiated, VxHttpVersion::Http1_1}) {
        const bool h2 = version == VxHttpVersion::Negotiated;
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        NetworkScope::set([&](VxHttpNetwork& n) { n.version = version; });
        const size_t before = nginx->accessLog().size();
        const double e = 20037508.3427892;
        const VxCanvas canvas = drawView(VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(VxString(caps))), "EPSG:3857",
                                         VxRect(-e, -e, e, e), 1024, 1024);
        EXPECT_EQ(canvas.pixel(256 + 128, 512 + 128), VxColor(120, 60, 200, 255));  // row 2, column 1
        EXPECT_EQ(canvas.pixel(3 * 256 + 10, 3 * 256 + 10), VxColor(180, 180, 200, 255));
        const auto log = nginx->accessLog(before + 17);
        std::set<std::string> connections, protocols;
        for (size_t i = before; i < log.size(); ++i) {
            if (log[i].uri.rfind("/tiles/", 0) != 0) continue;
            connections.insert(log[i].connection);
            protocols.insert(log[i].protocol);
        }
        EXPECT_EQ(protocols, std::set<std::string>({h2 ? "HTTP/2.0" : "HTTP/1.1"}));
        if (h2) EXPECT_EQ(connections.size(), 1u);
        else EXPECT_GT(connections.size(), 1u);
    }
}

// Headers, query parameters and cookies set for one service reach it on every request, follow
// a token's replacement, and never reach another host, a log line, an outcome or the cache.
TEST_F(Network, ServiceSecretsReachTheirServiceAndNothingElse) {
    const std::string site = nginx->httpsUrl("/");
    CacheOn cache(true);
    VxHttpService service;
    service.headers = {{"Authorization", "Bearer " + std::string(NginxServer::kBearerToken)}};
    service.parameters = {{"apikey", NginxServer::kApiKey}};
    service.cookie = "session=vx-cookie-secret";
    // A cookie file's cookies go by their domain: 127.0.0.1 only.
    std::ofstream(cache.dir / "cookies.txt") << "127.0.0.1\tFALSE\t/\tFALSE\t0\tjar\tvx-cookie-jar\n";
    NetworkScope::set([&](VxHttpNetwork& n) { n.cookieFile = cache.dir / "cookies.txt"; });
    ASSERT_TRUE(vxHttpSetService(site + "any/path", service));
    LogCapture log;
    EXPECT_EQ(get(site + "bearer/a.xml"), 200);
    EXPECT_EQ(get(site + "apikey/a.xml?x=1"), 200);
    // Through a redirect to another host: nothing of the first service follows.
    EXPECT_EQ(get(site + "redirect/a.xml"), 200);
    // A replaced token is taken up by the next request.
    vxHttpSetServiceHeader(site, "authorization", "Bearer expired");
    EXPECT_EQ(get(site + "bearer/a.xml"), 401);
    const std::string outcome = vxHttpLastOutcome().text();
    vxHttpSetCache(VxHttpCacheSettings());  // closed before its files are read

    const auto entries = nginx->accessLog(5);
    bool sawOther = false;
    for (const auto& e : entries) {
        if (e.serverAddr == "127.0.0.2") {
            sawOther = true;
            EXPECT_EQ(e.authorization + e.apiKey + e.cookie, "");
            EXPECT_EQ(e.uri, "/a.xml");
        } else if (e.uri.find("apikey/a.xml") != std::string::npos && e.status == "200") {
            EXPECT_EQ(e.uri, "/apikey/a.xml?x=1&apikey=" + std::string(NginxServer::kApiKey));
            EXPECT_NE(e.cookie.find("session=vx-cookie-secret"), std::string::npos) << e.cookie;
            EXPECT_NE(e.cookie.find("jar=vx-cookie-jar"), std::string::npos) << e.cookie;
        }
    }
    EXPECT_TRUE(sawOther);
    std::string everything = outcome;
    for (const auto& l : log.texts()) everything += l + "\n";
    for (const char* name : {"http-cache.sqlite", "http-cache.sqlite-wal"})
        everything += std::string(std::istreambuf_iterator<char>(std::ifstream(cache.dir / name).rdbuf()), {});
    for (const char* secret : {NginxServer::kBearerToken, NginxServer::kApiKey, "vx-cookie"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

// Who gets through: servers are verified against the CA given, strictly by default; a client
// certificate opens the gate that wants one, its key encrypted or not; the token and key gates
// stay shut without credentials; clear text stays HTTP/1.1 unless HTTP/2 is asked for.
TEST_F(Network, WhoGetsThroughTheGates) {
    const std::string gate = nginx->https1Url("/mtls/a.xml"), h2c = nginx->h2cUrl("/a.xml");
    struct Row {
        const char* what;
        std::string url, ca, cert, key, pass;
        VxHttpVersion version;
        long status;
        VxHttpOutcome::Kind kind;
        const char* protocol;  // nginx's, when it answered
    };
    const TestPki& pki = nginx->pki();
    const VxHttpVersion any = VxHttpVersion::Negotiated;
    const Row rows[] = {
        {"system CAs only", gate, "", "", "", "", any, -1, VxHttpOutcome::Tls, ""},
        {"no certificate", gate, pki.caCert, "", "", "", any, 403, VxHttpOutcome::Status, "HTTP/1.1"},
        {"wrong passphrase", gate, pki.caCert, pki.clientCert, pki.clientKeyEncrypted, "wrong", any, -1, VxHttpOutcome::Tls, ""},
        {"encrypted key", gate, pki.caCert, pki.clientCert, pki.clientKeyEncrypted, pki.passphrase, any, 200,
         VxHttpOutcome::Success, "HTTP/1.1"},
        {"certificate and key", gate, pki.caCert, pki.clientCert, pki.clientKey, "", any, 200, VxHttpOutcome::Success, "HTTP/1.1"},
        {"no token", nginx->httpsUrl("/bearer/a.xml"), pki.caCert, "", "", "", any, 401, VxHttpOutcome::Status, "HTTP/2.0"},
        {"no key", nginx->httpsUrl("/apikey/a.xml"), pki.caCert, "", "", "", any, 403, VxHttpOutcome::Status, "HTTP/2.0"},
        {"clear text, HTTP/2 not asked for", h2c, "", "", "", "", any, -1, VxHttpOutcome::Other, ""},
        {"clear text, HTTP/2 asked for", h2c, "", "", "", "", VxHttpVersion::Http2PriorKnowledge, 200,
         VxHttpOutcome::Success, "HTTP/2.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NetworkScope::set([&](VxHttpNetwork& n) {
            n.tls = {r.cert, r.key, r.pass, r.ca, ""};
            n.version = r.version;
        });
        const size_t before = nginx->accessLog().size();
        EXPECT_EQ(get(r.url), r.status);
        EXPECT_EQ(vxHttpLastOutcome().kind, r.kind);
        EXPECT_EQ(vxHttpLastOutcome().text().find("wrong"), std::string::npos);
        const auto log = nginx->accessLog(before + (*r.protocol ? 1 : 0));
        EXPECT_EQ(log.size() == before ? "" : log.back().protocol, r.protocol);
    }
}

// Requests go through the proxy set, or the environment's unless told otherwise; https by
// CONNECT; the proxy's credentials go to the proxy only; its failures are said as such.
TEST_F(Network, ProxiesTunnelKeepTheirCredentialsAndSayWhenTheyFail) {
    TinyProxy proxy;  // vxuser, vxpass
    // Each request on a connection of its own, so that the proxy sees every one.
    vxHttpSetConnectionReuse(false);
    const std::string https = nginx->httpsUrl("/a.xml"), http = nginx->httpUrl("/a.xml");
    struct Row {
        const char* what;
        std::string proxy, user, noProxy;
        bool environment;
        long status, httpStatus;  // https (tunnelled) and http (forwarded) targets
        int connects, gets;  // what the proxy saw
        std::string cause;
    };
    const Row rows[] = {
        {"set, with credentials", proxy.url(), "vxuser", "", false, 200, 200, 1, 1, ""},
        {"from the environment", "", "", "", true, 200, 200, 1, 1, ""},
        {"no credentials", proxy.url(), "", "", false, -1, 407, 1, 1, "proxy: the proxy asks for credentials"},
        {"environment ignored", "", "", "", false, 200, 200, 0, 0, ""},
        {"host excluded", proxy.url(), "vxuser", "localhost,127.0.0.1", false, 200, 200, 0, 0, ""},
        {"not reached", "http://127.0.0.1:" + std::to_string(freeLoopbackPort()), "", "", false, -1, -1, 0, 0,
         "proxy: connection refused"},
    };
    ::setenv("https_proxy", ("http://vxuser:vxpass@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ::setenv("http_proxy", ("http://vxuser:vxpass@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NetworkScope::set([&](VxHttpNetwork& n) {
            n.proxy = r.proxy;
            n.proxyUser = r.user;
            n.proxyPassword = r.user.empty() ? "" : "vxpass";
            n.noProxy = r.noProxy;
            n.useEnvironment = r.environment;
        });
        const auto before = proxy.requests().size();
        const int connectsBefore = proxy.connectCount();
        EXPECT_EQ(get(https), r.status);
        EXPECT_EQ(vxHttpLastOutcome().text(), r.status == 200 ? "" : r.cause);
        EXPECT_EQ(get(http), r.httpStatus);
        EXPECT_EQ(vxHttpLastOutcome().text(), r.httpStatus == 200 ? "" : r.cause);
        EXPECT_EQ(proxy.connectCount() - connectsBefore, r.connects);
        EXPECT_EQ(proxy.requests().size() - before, static_cast<size_t>(r.connects + r.gets));
    }
    ::unsetenv("https_proxy");
    ::unsetenv("http_proxy");
    vxHttpSetConnectionReuse(true);
    for (const auto& e : nginx->accessLog()) EXPECT_EQ(e.authorization, "");
}

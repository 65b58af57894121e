#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ogc/http/exchange.h"
#include "support/common.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

class HttpExchange : public ::testing::Test {
protected:
    HttpExchange() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

    VxHttpRequest requestFor(const std::string& pathAndQuery) const { return requestTo(url(pathAndQuery)); }
    static VxHttpRequest requestTo(const std::string& url) {
        VxHttpRequest req;
        EXPECT_TRUE(splitHttpUrl(url, req.secure, req.port, req.host, req.path));
        return req;
    }
    std::string url(const std::string& pathAndQuery) const { return server_.url(pathAndQuery); }

    LoopbackServer server_;
    LogCapture log_{VxLog::Info};
};

// A port whose server has just closed: connecting to it is refused.
int unusedLoopbackPort() { return LoopbackServer().port(); }

const std::string kTimedOut = std::to_string(CURLE_OPERATION_TIMEDOUT);

}  // namespace

TEST(SplitHttpUrl, SchemesPortsAndPaths) {
    const struct {
        const char* url;
        bool ok, secure;
        int port;
        const char *host, *path;
    } cases[] = {
        {"https://maps.example.org/ows/wms?SERVICE=WMS&a=b:c", true, true, 443, "maps.example.org",
         "ows/wms?SERVICE=WMS&a=b:c"},
        {"http://10.0.0.1:8080//cgi-bin/mapserv", true, false, 8080, "10.0.0.1", "cgi-bin/mapserv"},
        {"http://h/a:b", true, false, 80, "h", "a:b"},  // a ':' after the first '/' is the path's
        {"http://host", true, false, 80, "host", ""},
        {"http://host///", true, false, 80, "host", ""},
        {"http://host:9000", true, false, 9000, "host", ""},
        {"https://host:/x", true, true, 443, "host", "x"},
        // User information is no part of the host, nor its ':' the port's.
        {"http://user:pw@127.0.0.1:8180/wms?", true, false, 8180, "127.0.0.1", "wms?"},
        {"https://u@h/a@b", true, true, 443, "h", "a@b"},
        {"http://u:p@ss@h", true, false, 80, "h", ""},
        // A port that is no number or out of range would connect somewhere else.
        {"https://host:abc/x", false, true, 443, "host", ""},
        {"http://host:0/x", false, false, 0, "host", ""},
        {"http://host:65536/x", false, false, 65536, "host", ""},
        {"http://host:123456/x", false, false, 80, "host", ""},
        {"ftp://host/a", false, false, 80, "", ""},
        {"HTTP://host/a", false, false, 80, "", ""},
        {"Https://host/a", false, false, 80, "", ""},
        {"http:/host", false, false, 80, "", ""},
        {"", false, false, 80, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        bool secure = !c.secure;
        int port = -1;
        std::string host = "stale", path = "stale";
        EXPECT_EQ(splitHttpUrl(c.url, secure, port, host, path), c.ok);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(path, c.path);
    }
    LogCapture log;
    VxHttpResponse r;
    EXPECT_FALSE(httpGet("file:///etc/passwd", r, 1, "", ""));
    EXPECT_FALSE(httpPost("HTTP://127.0.0.1/", "a=b", r, 1, "", ""));
    EXPECT_FALSE(httpGet("http://127.0.0.1:99999/", r, 1, "", ""));
    EXPECT_TRUE(log.all().empty());
}

// The one rule for credentials written into a URL: taken off it, percent-decoded, and
// given way to the caller's.
TEST(UrlCredentials, TakenOffTheUrlDecodedAndTheCallersWin) {
    const struct {
        const char *url, *user, *password;  // as given
        bool taken;
        const char *left, *takenUser, *takenPassword;
    } cases[] = {
        {"http://user:p%40ss@127.0.0.1:8180/wms?", "", "", true, "http://127.0.0.1:8180/wms?", "user", "p@ss"},
        {"https://u%3Ab:%C3%A9%2F%3A@h/a@b?c@d", "", "", true, "https://h/a@b?c@d", "u:b", "\xC3\xA9/:"},
        {"http://u:p@ss@h", "", "", true, "http://h", "u", "p@ss"},  // the last '@' ends it
        {"http://u:a+b%zz%4@h/", "", "", true, "http://h/", "u", "a+b%zz%4"},  // no '+' for space; bad escapes stay
        {"http://u@h:81", "", "", true, "http://h:81", "u", ""},
        {"http://:pw@h/", "", "", true, "http://h/", "", "pw"},
        // Explicit credentials win, as curl's -u does; a URL's user name alone takes the password given.
        {"http://u:pw@h/", "me", "", true, "http://h/", "me", ""},
        {"http://u:pw@h/", "me", "mine", true, "http://h/", "me", "mine"},
        {"http://u@h/", "", "mine", true, "http://h/", "u", "mine"},
        {"http://u:pw@h/", "", "mine", true, "http://h/", "u", "mine"},
        // Nothing to take.
        {"http://h/p@q?x=a@b#c@d", "a", "b", false, "http://h/p@q?x=a@b#c@d", "a", "b"},
        {"h/u:s3cret@x", "", "", false, "h/u:s3cret@x", "", ""},
        {"", "", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string url = c.url, user = c.user, password = c.password;
        EXPECT_EQ(vxTakeUrlCredentials(url, user, password), c.taken);
        EXPECT_EQ(url, c.left);
        EXPECT_EQ(url, vxUrlForDisplay(std::string(c.url)));
        EXPECT_EQ(user, c.takenUser);
        EXPECT_EQ(password, c.takenPassword);
    }
}

// GET joins the parameters into the query; POST sends a form body with '+' for spaces. Either
// goes out with the engine's headers alone.
TEST_F(HttpExchange, GetAndPostGoOutAsGivenWithTheirHeaders) {
    server_.serve("/wms", "<ok/>", "text/xml");
    // A body far beyond the size at which libcurl would otherwise ask for 100-continue.
    std::string big(1500 * 1024, 'a'), bigSent = big;
    big[10] = ' ';
    bigSent[10] = '+';
    const struct {
        const char *path, *parameters, *target;
        std::string post = "", sent = "";  // a POST's form body as given and as sent
    } cases[] = {
        {"wms?SERVICE=WMS", "REQUEST=GetMap", "/wms?SERVICE=WMS&REQUEST=GetMap"},
        {"wms?", "REQUEST=GetMap", "/wms?REQUEST=GetMap"},
        {"wms?SERVICE=WMS&", "REQUEST=GetMap", "/wms?SERVICE=WMS&REQUEST=GetMap"},
        {"wms", "REQUEST=GetMap", "/wms?REQUEST=GetMap"},
        {"wms?a=1", "", "/wms?a=1"},
        {"", "wms", "/wms"},
        {"wms", "LAYERS=roads and rails&STYLES=", "/wms?LAYERS=roads%20and%20rails&STYLES="},
        // Everything but spaces goes out untouched; nothing is escaped twice.
        {"wms?x=a b", "FORMAT=image/png;%20mode=8bit&BBOX=-1.5,2e3&L=a|b(c)*'!$@:",
         "/wms?x=a%20b&FORMAT=image/png;%20mode=8bit&BBOX=-1.5,2e3&L=a|b(c)*'!$@:"},
        // No raw space in a request line, not even a POST's.
        {"wms?x=1 2", "", "/wms?x=1%202", "request=GetRecords&q=land cover", "request=GetRecords&q=land+cover"},
        {"wms", "", "/wms", big, bigSent},
    };
    for (const auto& c : cases) {
        const bool get = c.post.empty();
        SCOPED_TRACE((get ? "GET " : "POST ") + std::string(c.target));
        server_.clearRequests();
        VxHttpResponse r;
        if (get) {
            VxHttpRequest req = requestFor("/");
            req.path = c.path;
            req.parameters = c.parameters;
            EXPECT_TRUE(req.execute(r));
        } else {
            EXPECT_TRUE(httpPost(url("/") + c.path, c.post, r, 5, "", ""));
        }
        EXPECT_EQ(r.data, "<ok/>");
        auto seen = server_.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, get ? "GET" : "POST");
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].body, c.sent);
        EXPECT_EQ(seen[0].header("User-Agent"), "Veltrano Engine OGC Reader");
        EXPECT_EQ(seen[0].headerCount("Accept"), 1u);
        EXPECT_EQ(seen[0].header("Accept"),
                  "image/*, application/vnd.ogc.wms_xml, application/vnd.ogc.se_xml, application/xml, text/xml");
        EXPECT_EQ(seen[0].headerCount("Content-Type"), get ? 0u : 1u);
        EXPECT_EQ(seen[0].header("Content-Type"), get ? "" : "application/x-www-form-urlencoded");
        EXPECT_FALSE(seen[0].hasHeader("Authorization"));
        EXPECT_FALSE(seen[0].hasHeader("Expect"));
    }
    EXPECT_TRUE(log_.texts().empty());
}

// Only status 200 succeeds, and a failure leaves the response as it was; the content type
// says image or XML; service exceptions and HTML fail but keep their body, logged up to its
// first zero byte. Bodies arrive whole.
TEST_F(HttpExchange, AnswersByStatusAndContentType) {
    std::string image;
    for (int i = 0; i < 100 * 1024 + 17; ++i) image += static_cast<char>(i % 251);  // zero bytes included
    const std::string exception("<ServiceExceptionReport>bad layer</ServiceExceptionReport>\0tail", 63);
    const Lines exceptionLog{"ERROR WMS server returned an exception: <ServiceExceptionReport>bad layer"
                             "</ServiceExceptionReport>"};
    auto status = [](int s) { return Lines{"ERROR HTTP error, status = " + std::to_string(s)}; };
    const struct {
        int status;
        const char* type;
        std::string body;
        bool ok;
        uint32_t xml;
        Lines log;
        std::string cause;  // what the caller learns of a failure
    } cases[] = {
        {201, "text/xml", "<x/>", false, 7, status(201), "HTTP status 201"},
        {204, "text/xml", "", false, 7, status(204), "HTTP status 204"},
        {304, "text/xml", "", false, 7, status(304), "HTTP status 304"},
        {404, "text/xml", "<x/>", false, 7, status(404), "HTTP status 404"},
        {500, "text/xml", "<x/>", false, 7, status(500), "HTTP status 500"},
        {200, "IMAGE/Png", image, true, 0, {}, ""},
        {200, "image/jpeg", "", true, 0, {}, ""},
        {200, "text/xml; charset=UTF-8", "<a/>", true, 1, {}, ""},
        {200, "application/xml", "<b/>", true, 1, {}, ""},
        {200, "application/vnd.ogc.wms_xml", "<c/>", true, 1, {}, ""},
        {200, "multipart/mixed; boundary=wcs", "--wcs", true, 1, {}, ""},
        {200, "application/vnd.ogc.se_xml", exception, false, 1, exceptionLog, "the server sent a service exception"},
        {200, "text/html; charset=utf-8", exception, false, 1, exceptionLog, "the server sent a service exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type);
        server_.serve("/t", c.body, c.type, c.status);
        log_.clear();
        VxHttpResponse r;
        r.data = "before";
        r.xml = 7;
        EXPECT_EQ(httpGet(url("/t"), r, 5, "", ""), c.ok);
        EXPECT_EQ(log_.texts(), c.log);
        EXPECT_EQ(vxHttpLastOutcome().text(), c.cause);
        EXPECT_EQ(r.xml, c.xml);
        EXPECT_EQ(r.contentType, c.status == 200 ? c.type : "");
        EXPECT_TRUE(r.data == (c.status == 200 ? c.body : "before")) << r.data.size();
    }
}

// An unusable type is refused at the header, without waiting for the body; a stalled body
// or a silent server fails after the time-out, with the bound named; so do a refused
// connection, a redirect loop beyond five follow-ups and a redirect to another scheme.
TEST_F(HttpExchange, RefusedTypesStallsSilenceAndRedirectsEndTheExchangeInTime) {
    // Stalled handlers wait until the end of the test (at most five seconds); shared, as the
    // server may run one later.
    auto opened = std::make_shared<std::atomic<bool>>(false);
    auto wait = [opened] {
        for (int i = 0; i < 500 && !*opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto stallAfter = [wait](const char* type, std::string first) {
        return [wait, type, first](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(type, [wait, first](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(first.data(), first.size());
                wait();
                sink.done();
                return true;
            });
        };
    };
    server_.on("/json", stallAfter("application/json", "{\"a\":"));
    server_.on("/stall", stallAfter("image/png", "\x89PNG"));
    server_.on("/silent", [wait](const httplib::Request&, httplib::Response& res) {
        wait();
        res.set_content("<late/>", "text/xml");
    });
    server_.on("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server_.on("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/x", 302);
    });
    const std::string stalled = "ERROR HTTP transfer stalled: no progress for 1 seconds";
    auto failed = [](int curlError) { return "WARNING HttpSendRequest() failed, error = " + std::to_string(curlError); };
    const struct {
        std::string url;
        int timeout;
        Lines log;
        const char* type;
        uint32_t xml;
        int atLeastMs;
        std::string cause;
    } cases[] = {
        {url("/json"), 10, {"ERROR Unknown content type returned from server: application/json"}, "application/json", 1,
         0, "unexpected content type application/json"},
        {url("/stall"), 1, {stalled, "ERROR Failed to read data from server, error = " + kTimedOut}, "image/png", 0, 900,
         "timed out"},
        {url("/silent"), 1, {stalled, failed(CURLE_OPERATION_TIMEDOUT)}, "", 1, 900, "timed out"},
        {"http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/wms", 2, {failed(CURLE_COULDNT_CONNECT)}, "", 1,
         0, "connection refused"},
        {url("/loop"), 5, {"ERROR HTTP error, status = 302"}, "", 1, 0, "too many redirects"},
        {url("/ftp"), 5, {failed(CURLE_UNSUPPORTED_PROTOCOL)}, "", 1, 0, "unsupported protocol"},
    };
    // A body that stops is also below the minimum rate, and which bound notices first is a
    // matter of milliseconds: the rate has its own test.
    VxHttpLimits stallOnly = vxHttpLimits();
    stallOnly.minimumRate = 0;
    LimitsOverride scoped(stallOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        log_.clear();
        VxHttpRequest req = requestTo(c.url);
        req.timeout = c.timeout;
        VxHttpResponse r;
        r.data = "untouched";
        r.xml = 1;
        auto start = Clock::now();
        EXPECT_FALSE(req.execute(r));
        auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs));
        EXPECT_LT(took, std::chrono::seconds(c.atLeastMs ? 4 : 2));
        EXPECT_EQ(log_.texts(), c.log);
        EXPECT_EQ(vxHttpLastOutcome().text(), c.cause);
        EXPECT_EQ(r.data, "untouched");
        EXPECT_EQ(r.xml, c.xml);
        EXPECT_EQ(r.contentType, c.type);
    }
    EXPECT_EQ(server_.requests("/loop").size(), 6u);  // the request and five follow-ups
    *opened = true;
}

TEST_F(HttpExchange, SequentialExchangesReuseOneConnectionConcurrentOnesKeepTheirAnswers) {
    server_.serve("/tile", "png", "image/png");
    for (bool reuse : {false, true}) {
        vxHttpSetConnectionReuse(reuse);
        const size_t before = server_.connectionCount();
        for (int i = 0; i < 4; ++i) {
            VxHttpResponse r;
            ASSERT_TRUE(requestFor("/tile").execute(r));
        }
        EXPECT_EQ(server_.connectionCount() - before, reuse ? 1u : 4u) << reuse;
    }

    server_.clearRequests();
    server_.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content("<id>" + req.get_param_value("id") + "</id>", "text/xml");
    });
    const int threads = 8, perThread = 5;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([this, t, &wrong] {
            for (int i = 0; i < perThread; ++i) {
                const std::string id = std::to_string(t * 100 + i);
                VxHttpRequest req = requestFor("/echo");
                req.parameters = "id=" + id;
                VxHttpResponse r;
                if (!req.execute(r) || r.data != "<id>" + id + "</id>") ++wrong;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server_.requests().size(), static_cast<size_t>(threads * perThread));
    // Pooled connections are shared, so no more are opened than exchanges ran at once.
    EXPECT_LE(server_.connectionCount(), static_cast<size_t>(threads));
    EXPECT_TRUE(log_.texts().empty());
}

TEST(HttpsExchange, SelfSignedOrExpiredCertificateNeedsTheFallback) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    for (bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "expired" : "current");
        SelfSignedCertificate identity(expired);
        LoopbackServer server(identity);
        server.serve("/wms", "<WMT_MS_Capabilities/>", "application/vnd.ogc.wms_xml");
        const Lines certError{"WARNING HttpSendRequest() failed, error = " +
                              std::to_string(CURLE_PEER_FAILED_VERIFICATION)};
        ASSERT_FALSE(vxHttpCertificateFallback());
        // Off, on, and off again: switching it off restores verification even with relaxed
        // connections pooled. Only the relaxed exchange reaches the server.
        bool reached = false;
        for (bool fallback : {false, true, false}) {
            reached |= fallback;
            SCOPED_TRACE(fallback);
            vxHttpSetCertificateFallback(fallback);
            LogCapture log(VxLog::Info);
            VxHttpResponse r;
            EXPECT_EQ(httpGet(server.url("/wms"), r, 5, "", ""), fallback);
            EXPECT_EQ(log.texts(), certError);
            EXPECT_EQ(vxHttpLastOutcome().kind, fallback ? VxHttpOutcome::Success : VxHttpOutcome::Tls);
            EXPECT_EQ(server.requests().size(), reached ? 1u : 0u);
        }
    }
}

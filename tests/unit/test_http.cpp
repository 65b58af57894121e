// One HTTP exchange against loopback servers: URLs and credentials, what goes on the wire,
// answers by status and type, bounds and redirects, connections, TLS, the persistent cache
// and polite retries.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ogc/http/exchange.h"
#include "ogc/http/cache.h"
#include "support/child_process.h"
#include "support/common.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

class HttpExchange : public ::testing::Test {
protected:
    HttpExchange() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

    static VxHttpRequest requestTo(const std::string& url) {
        VxHttpRequest req;
        EXPECT_TRUE(splitHttpUrl(url, req.secure, req.port, req.host, req.path));
        return req;
    }
    std::string url(const std::string& pathAndQuery) const { return server_.url(pathAndQuery); }

    LoopbackServer server_;
    LogCapture log_{VxLog::Info};
};
using HttpCacheTest = HttpExchange;

const std::string kTimedOut = std::to_string(CURLE_OPERATION_TIMEDOUT);
std::string httpDate(time_t t) {
    char buf[64];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Retries for one scope.
struct RetriesOn {
    explicit RetriesOn(int count, int longest = 30) { vxHttpSetRetries({count, longest}); }
    ~RetriesOn() { vxHttpSetRetries(VxHttpRetries()); }
};

bool get(const std::string& url, VxHttpResponse& r, const std::string& user = "") {
    return httpGet(url, r, 5, user, user.empty() ? "" : "secret");
}

}  // namespace

TEST(HttpUrls, SchemesPortsPathsAndCredentialsTakenOffDecodedWithTheCallersWinning) {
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
        bool secure = !c.secure;
        int port = -1;
        std::string host = "stale", path = "stale";
        const bool ok = splitHttpUrl(c.url, secure, port, host, path);
        EXPECT_EQ(std::make_tuple(ok, secure, port, host, path), std::make_tuple(c.ok, c.secure, c.port, c.host, c.path))
            << c.url;
    }
    LogCapture log;
    VxHttpResponse r;
    EXPECT_FALSE(httpGet("file:///etc/passwd", r, 1, "", ""));
    EXPECT_FALSE(httpPost("HTTP://127.0.0.1/", "a=b", r, 1, "", ""));
    EXPECT_FALSE(httpGet("http://127.0.0.1:99999/", r, 1, "", ""));
    EXPECT_TRUE(log.all().empty());

    // The one rule for credentials written into a URL: taken off it, percent-decoded, and
    // given way to the caller's. What is left is what a URL is shown as.
    const struct {
        const char *url, *user, *password;  // as given
        bool taken;
        const char *left, *takenUser, *takenPassword;
    } credentials[] = {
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
    for (const auto& c : credentials) {
        std::string url = c.url, user = c.user, password = c.password;
        const bool taken = vxTakeUrlCredentials(url, user, password);
        EXPECT_EQ(std::make_tuple(taken, url, vxUrlForDisplay(std::string(c.url)), user, password),
                  std::make_tuple(c.taken, c.left, c.left, c.takenUser, c.takenPassword)) << c.url;
    }
}

// GET joins the parameters into the query; POST sends a form body with '+' for spaces;
// non-ASCII goes out as percent-encoded UTF-8. Either goes out with the engine's headers alone.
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
        {"wms", "LAYERS=дор&TIME=café", "/wms?LAYERS=%D0%B4%D0%BE%D1%80&TIME=caf%C3%A9"},  // UTF-8, percent-encoded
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
        VxHttpRequest req = requestTo(url("/"));
        req.path = c.path;
        req.parameters = c.parameters;
        EXPECT_TRUE(get ? req.execute(r) : httpPost(url("/") + c.path, c.post, r, 5, "", ""));
        EXPECT_EQ(r.data, "<ok/>");
        auto seen = server_.requests();
        ASSERT_EQ(seen.size(), 1u);
        const auto& q = seen[0];
        EXPECT_EQ(std::make_tuple(q.method, q.target, q.body == c.sent, q.header("User-Agent"), q.headerCount("Accept"),
                                  q.header("Accept"), q.headerCount("Content-Type"), q.header("Content-Type"),
                                  q.headerCount("Authorization") + q.headerCount("Expect")),
                  std::make_tuple(get ? "GET" : "POST", c.target, true, "Veltrano Engine OGC Reader", 1u,
                                  "image/*, application/vnd.ogc.wms_xml, application/vnd.ogc.se_xml, application/xml, text/xml",
                                  get ? 0u : 1u, get ? "" : "application/x-www-form-urlencoded", 0u));
    }
    EXPECT_TRUE(log_.texts().empty());
}

// Only status 200 succeeds, and a failure leaves the response as it was; the content type
// says image or XML; service exceptions and HTML fail but keep their body, logged up to its
// first zero byte; bodies arrive whole. An unusable type is refused at the header, without
// waiting for the body; a stalled body or a silent server fails after the time-out, with the
// bound named; so do a refused connection, a redirect loop beyond five follow-ups and a
// redirect to another scheme.
TEST_F(HttpExchange, EachAnswerSucceedsOrFailsInTimeWithItsCause) {
    // Stalled handlers wait until the end of the test (at most five seconds); shared, as the
    // server may run one later.
    auto opened = std::make_shared<std::atomic<bool>>(false);
    auto wait = [opened] {
        for (int i = 0; i < 500 && !*opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto stallAfter = [wait](const char* type, std::string first) -> LoopbackServer::Handler {
        return [wait, type, first](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(type, [wait, first](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(first.data(), first.size());
                wait();
                return sink.done(), true;
            });
        };
    };
    auto answer = [](int status, const char* type, std::string body) -> LoopbackServer::Handler {
        return [=](const httplib::Request&, httplib::Response& res) { res.status = status, res.set_content(body, type); };
    };
    auto redirect = [](const char* to) -> LoopbackServer::Handler {
        return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 302); };
    };
    std::string image;
    for (int i = 0; i < 100 * 1024 + 17; ++i) image += static_cast<char>(i % 251);  // zero bytes included
    const std::string exception("<ServiceExceptionReport>bad layer</ServiceExceptionReport>\0tail", 63);
    const Lines exceptionLog{"ERROR WMS server returned an exception: <ServiceExceptionReport>bad layer"
                             "</ServiceExceptionReport>"};
    const std::string sent = "the server sent a service exception", stalled = "ERROR HTTP transfer stalled: no progress for 1 seconds";
    auto status = [](int s) { return Lines{"ERROR HTTP error, status = " + std::to_string(s)}; };
    auto failed = [](int curlError) { return "WARNING HttpSendRequest() failed, error = " + std::to_string(curlError); };
    const struct {
        std::string path;  // or a whole URL
        LoopbackServer::Handler handler;
        int timeout;
        bool ok;
        Lines log;
        std::string cause;  // what the caller learns of a failure
        uint32_t xml;
        std::string type, data;
        int atLeastMs = 0;
    } cases[] = {
        {"/201", answer(201, "text/xml", "<x/>"), 5, false, status(201), "HTTP status 201", 7, "", "before"},
        {"/204", answer(204, "text/xml", ""), 5, false, status(204), "HTTP status 204", 7, "", "before"},
        {"/304", answer(304, "text/xml", ""), 5, false, status(304), "HTTP status 304", 7, "", "before"},
        {"/404", answer(404, "text/xml", "<x/>"), 5, false, status(404), "HTTP status 404", 7, "", "before"},
        {"/png", answer(200, "IMAGE/Png", image), 5, true, {}, "", 0, "IMAGE/Png", image},
        {"/jpeg", answer(200, "image/jpeg", ""), 5, true, {}, "", 0, "image/jpeg", ""},
        {"/text", answer(200, "text/xml; charset=UTF-8", "<a/>"), 5, true, {}, "", 1, "text/xml; charset=UTF-8", "<a/>"},
        {"/xml", answer(200, "application/xml", "<b/>"), 5, true, {}, "", 1, "application/xml", "<b/>"},
        {"/wms", answer(200, "application/vnd.ogc.wms_xml", "<c/>"), 5, true, {}, "", 1, "application/vnd.ogc.wms_xml", "<c/>"},
        {"/multi", answer(200, "multipart/mixed; boundary=wcs", "--wcs"), 5, true, {}, "", 1, "multipart/mixed; boundary=wcs", "--wcs"},
        {"/se", answer(200, "application/vnd.ogc.se_xml", exception), 5, false, exceptionLog, sent, 1, "application/vnd.ogc.se_xml", exception},
        {"/html", answer(200, "text/html; charset=utf-8", exception), 5, false, exceptionLog, sent, 1, "text/html; charset=utf-8", exception},
        {"/json", stallAfter("application/json", "{\"a\":"), 10, false,
         {"ERROR Unknown content type returned from server: application/json"}, "unexpected content type application/json", 7,
         "application/json", "before"},
        {"/stall", stallAfter("image/png", "\x89PNG"), 1, false, {stalled, "ERROR Failed to read data from server, error = " + kTimedOut},
         "timed out", 0, "image/png", "before", 900},
        {"/silent", [wait](const httplib::Request&, httplib::Response& res) { wait(), res.set_content("<late/>", "text/xml"); }, 1,
         false, {stalled, failed(CURLE_OPERATION_TIMEDOUT)}, "timed out", 7, "", "before", 900},
        {LoopbackServer().url("/wms") /* closed at once: refused */, nullptr, 2, false, {failed(CURLE_COULDNT_CONNECT)},
         "connection refused", 7, "", "before"},
        {"/loop", redirect("/loop"), 5, false, status(302), "too many redirects", 7, "", "before"},
        {"/ftp", redirect("ftp://127.0.0.1/x"), 5, false, {failed(CURLE_UNSUPPORTED_PROTOCOL)}, "unsupported protocol", 7, "", "before"},
    };
    // A body that stops is also below the minimum rate, and which bound notices first is a
    // matter of milliseconds: the rate has its own test.
    VxHttpLimits stallOnly = vxHttpLimits();
    stallOnly.minimumRate = 0;
    LimitsOverride scoped(stallOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.handler) server_.on(c.path, c.handler);
        log_.clear();
        VxHttpRequest req = requestTo(c.path[0] == '/' ? url(c.path) : c.path);
        req.timeout = c.timeout;
        VxHttpResponse r;
        r.data = "before";
        r.xml = 7;
        const auto start = Clock::now();
        EXPECT_EQ(req.execute(r), c.ok);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs));
        EXPECT_LT(took, std::chrono::seconds(c.atLeastMs ? 4 : 2));
        EXPECT_EQ(log_.texts(), c.log);
        EXPECT_EQ(vxHttpLastOutcome().text(), c.cause);
        EXPECT_EQ(std::make_tuple(r.xml, r.contentType), std::make_tuple(c.xml, c.type));
        EXPECT_TRUE(r.data == c.data) << r.data.size();
    }
    EXPECT_EQ(server_.requests("/loop").size(), 6u);  // the request and five follow-ups
    *opened = true;
}

// Sequential exchanges reuse one connection; concurrent ones keep their answers, share pooled
// connections (no more than ran at once) and share the cache.
TEST_F(HttpExchange, SequentialExchangesReuseOneConnectionConcurrentOnesKeepTheirAnswersAndShareTheCache) {
    server_.serve("/tile", "png", "image/png");
    for (bool reuse : {false, true}) {
        vxHttpSetConnectionReuse(reuse);
        const size_t before = server_.connectionCount();
        VxHttpResponse r;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(requestTo(url("/tile")).execute(r));
        EXPECT_EQ(server_.connectionCount() - before, reuse ? 1u : 4u) << reuse;
    }
    server_.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content("<id>" + req.get_param_value("id") + "</id>", "text/xml");
    });
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        std::unique_ptr<CacheOn> on(cached ? new CacheOn : nullptr);
        server_.clearRequests();
        const int threads = 8, perThread = cached ? 40 : 5;
        std::atomic<int> wrong{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::string id = std::to_string(cached ? (i + t * 5) % 30 : t * 100 + i);
                    VxHttpRequest req = requestTo(url("/echo"));
                    req.parameters = "id=" + id;
                    VxHttpResponse r;
                    wrong += !req.execute(r) || r.data != "<id>" + id + "</id>";
                }
            });
        for (auto& th : pool) th.join();
        EXPECT_EQ(wrong.load(), 0);
        if (cached) {
            const VxHttpCache::Stats s = vxHttpCache()->stats();
            EXPECT_EQ(s.entries, 30);
            EXPECT_EQ(s.hits + s.misses, threads * perThread);
            EXPECT_EQ(static_cast<long long>(server_.requests("/echo").size()), s.misses);  // a request for every miss alone
        } else {
            EXPECT_EQ(server_.requests().size(), static_cast<size_t>(threads * perThread));
            EXPECT_LE(server_.connectionCount(), static_cast<size_t>(threads));
        }
    }
    EXPECT_TRUE(log_.texts().empty());
}

// Off, on, and off again: switching the fallback off restores verification even with relaxed
// connections pooled. Only the relaxed exchange reaches the server.
TEST(HttpsExchange, SelfSignedOrExpiredCertificateNeedsTheFallback) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    for (bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "expired" : "current");
        SelfSignedCertificate identity(expired);
        LoopbackServer server(identity);
        server.serve("/wms", "<WMT_MS_Capabilities/>", "application/vnd.ogc.wms_xml");
        ASSERT_FALSE(vxHttpCertificateFallback());
        bool reached = false;
        for (bool fallback : {false, true, false}) {
            SCOPED_TRACE(fallback);
            reached |= fallback;
            vxHttpSetCertificateFallback(fallback);
            LogCapture log(VxLog::Info);
            VxHttpResponse r;
            EXPECT_EQ(httpGet(server.url("/wms"), r, 5, "", ""), fallback);
            EXPECT_EQ(log.texts(), Lines{"WARNING HttpSendRequest() failed, error = " + std::to_string(CURLE_PEER_FAILED_VERIFICATION)});
            EXPECT_EQ(vxHttpLastOutcome().kind, fallback ? VxHttpOutcome::Success : VxHttpOutcome::Tls);
            EXPECT_EQ(server.requests().size(), reached ? 1u : 0u);
        }
    }
}

// Each header combination a server may send, each kind of request, and what the next two
// exchanges must do; a stale answer stands in for a server gone only when allowed and not
// forbidden.
TEST_F(HttpCacheTest, FreshnessRevalidationCredentialsPostAndStaleAnswers) {
    const time_t now = std::time(nullptr);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const Fields hour = {{"Cache-Control", "max-age=3600"}};
    enum Kind { Plain, Credentials, Allowed, Post, Gone, GoneAllowed };
    const struct {
        const char* name;
        Fields headers;
        bool notModified;         // the server confirms a conditional request with 304
        int requestsAfterFirst;   // over the second and third exchange; for a server gone, the second's success
        const char* conditional;  // the validator header the second request carries, if any
        Kind kind = Plain;
    } cases[] = {
        {"max-age", hour, false, 0, nullptr},
        {"expires", {{"Date", httpDate(now)}, {"Expires", httpDate(now + 3600)}}, false, 0, nullptr},
        {"heuristic", {{"Date", httpDate(now)}, {"Last-Modified", httpDate(now - 86400)}}, false, 0, nullptr},
        // Stale through Age: revalidated once; the 304's max-age makes it fresh again.
        {"age", {{"Cache-Control", "max-age=60"}, {"Age", "120"}, {"ETag", "\"v1\""}}, true, 1, "If-None-Match"},
        {"expired",
         {{"Date", httpDate(now - 7200)}, {"Expires", httpDate(now - 3600)}, {"Last-Modified", httpDate(now - 9000)}},
         true, 2, "If-Modified-Since"},
        {"no-cache", {{"Cache-Control", "no-cache, max-age=3600"}, {"ETag", "\"v1\""}}, true, 2, "If-None-Match"},
        {"changed", {{"Cache-Control", "max-age=0"}, {"ETag", "\"v0\""}}, false, 2, "If-None-Match"},
        {"no-store", {{"Cache-Control", "no-store, max-age=3600"}, {"ETag", "\"v1\""}}, false, 2, nullptr},
        {"vary", {{"Cache-Control", "max-age=3600"}, {"Vary", "*"}}, false, 2, nullptr},
        {"no freshness or validator", {}, false, 2, nullptr},
        {"credentials", hour, false, 2, nullptr, Credentials},
        {"credentials allowed", hour, false, 0, nullptr, Allowed},  // another user's request is another key
        {"post", hour, false, 2, nullptr, Post},
        {"stale, server gone", {{"Cache-Control", "max-age=0"}, {"ETag", "\"a\""}}, false, 0, nullptr, Gone},
        {"stale allowed, server gone", {{"Cache-Control", "max-age=0"}, {"ETag", "\"a\""}}, false, 1, nullptr, GoneAllowed},
        {"must-revalidate, stale allowed, server gone", {{"Cache-Control", "max-age=0, must-revalidate"}, {"ETag", "\"a\""}},
         false, 0, nullptr, GoneAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheOn on(c.kind == Allowed, c.kind == GoneAllowed);
        std::unique_ptr<LoopbackServer> own(c.kind >= Gone ? new LoopbackServer : nullptr);  // one that can go
        LoopbackServer& srv = own ? *own : server_;
        srv.clearRequests();
        int served = 0;
        srv.on("/doc", [&](const httplib::Request& req, httplib::Response& res) {
            if (c.notModified && (req.has_header("If-None-Match") || req.has_header("If-Modified-Since"))) {
                res.status = 304;  // repeating the answer's fields; its Age starts again
                for (const auto& h : c.headers)
                    if (h.first != "Age") res.set_header(h.first, h.second);
                return;
            }
            for (const auto& h : c.headers) res.set_header(h.first, h.second);
            res.set_content("<doc n=\"" + std::to_string(++served) + "\"/>", "text/xml");
        });
        const std::string url = srv.url("/doc");
        auto fetch = [&](VxHttpResponse& r, const char* user) {
            return c.kind == Post ? httpPost(url, "a=b", r, 5, "", "") : get(url, r, c.kind == Credentials || c.kind == Allowed ? user : "");
        };
        VxHttpResponse first, r;
        ASSERT_TRUE(fetch(first, "ann"));
        if (c.kind >= Gone) {
            own.reset();
            log_.clear();
            EXPECT_EQ(fetch(r, "ann"), c.requestsAfterFirst == 1);
            EXPECT_EQ(r.data, c.requestsAfterFirst ? first.data : "");
            EXPECT_EQ(log_.countContaining("a stale stored answer is used"), size_t(c.requestsAfterFirst));
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(fetch(r, "ann"));
            EXPECT_EQ(r.xml, 1u);
            // A changed answer replaces the stored one; otherwise the first is what is served.
            EXPECT_EQ(r.data, served == 1 ? first.data : "<doc n=\"" + std::to_string(served) + "\"/>");
        }
        const auto reqs = srv.requests("/doc");
        ASSERT_EQ(reqs.size(), size_t(1 + c.requestsAfterFirst));
        if (reqs.size() > 1) {
            EXPECT_EQ(reqs[1].headerCount(c.conditional ? c.conditional : "If-None-Match"), c.conditional ? 1u : 0u);
        }
        if (c.kind == Allowed) {
            ASSERT_TRUE(fetch(r, "bob"));
            EXPECT_EQ(srv.requests("/doc").size(), reqs.size() + 1);
        }
        EXPECT_EQ(log_.texts(VxLog::Error), std::vector<std::string>());
    }
}

TEST(HttpCacheStore, BudgetForeignFilesAndWritersKilledMidWrite) {
    TempDir budget("vx-httpcache");
    VxHttpCache cache(budget.path(), 3500, 1500);
    VxHttpCacheEntry e, got;
    e.body.assign(1000, 'x');
    cache.store("a", e);
    cache.store("b", e);
    ASSERT_TRUE(cache.lookup("a", got));  // b is now the least recently used
    cache.store("c", e);
    cache.store("d", e);
    EXPECT_TRUE(cache.lookup("a", got));
    EXPECT_FALSE(cache.lookup("b", got));
    EXPECT_TRUE(cache.lookup("d", got));
    EXPECT_LE(cache.stats().bytes, 3500);
    e.body.assign(2000, 'y');
    cache.store("d", e);  // too large: not stored, and the older answer is dropped
    EXPECT_FALSE(cache.lookup("d", got));
    EXPECT_EQ(cache.stats().entries, 2);
    cache.clear();
    EXPECT_EQ(cache.stats().entries, 0);

    TempDir other("vx-httpcache");
    std::ofstream(VxHttpCache::fileIn(other.path())) << "not a database, but somebody's notes\n" << std::string(5000, 'n');
    LogCapture log(VxLog::Warning);
    VxHttpCache opened(other.path());
    EXPECT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.countContaining("moved aside"), 1u);
    size_t aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(other.path()))
        aside += f.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 1u);
    e.body = "kept";
    opened.store("k", e);
    ASSERT_TRUE(opened.lookup("k", got));
    EXPECT_EQ(got.body, "kept");

    // A writer killed at any moment leaves a database that opens with every answer whole.
    TempDir dir("vx-httpcache");
    log.clear();
    std::mt19937 random(42);
    for (int round = 0; round < 12; ++round) {
        auto key = [round](int i) { return std::to_string(round) + "-" + std::to_string(i); };
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            VxHttpCache cache(dir.path(), 1 << 20);
            for (int i = 0;; ++i) {
                VxHttpCacheEntry e;
                e.body.assign(1000 + i % 5000, key(i).back());
                e.headers.set("etag", key(i));
                cache.store(key(i), e);
            }
        }
        usleep(std::uniform_int_distribution<int>(2000, 40000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        VxHttpCache cache(dir.path(), 1 << 20);
        EXPECT_LE(cache.stats().bytes, 1 << 20);
        for (int i = 0; i < 5000; ++i) {
            VxHttpCacheEntry e;
            if (!cache.lookup(key(i), e)) continue;
            ASSERT_EQ(e.body, std::string(1000 + i % 5000, key(i).back())) << key(i);
            ASSERT_EQ(e.headers.get("etag"), key(i));
        }
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>());  // nothing was found broken

    // Processes that start the same new cache at once all use it; none moves it aside.
    for (int round = 0; round < 10; ++round) {
        TempDir fresh("vx-httpcache");
        std::vector<pid_t> children;
        for (int p = 0; p < 12; ++p) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    VxHttpCache cache(fresh.path(), 1 << 20);
                    VxHttpCacheEntry e;
                    e.body = "from " + std::to_string(p);
                    cache.store(std::to_string(p), e);
                    _exit(0);
                } catch (...) {
                    _exit(1);
                }
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        VxHttpCache shared(fresh.path(), 1 << 20);
        for (int p = 0; p < 12; ++p) {
            VxHttpCacheEntry e;
            EXPECT_TRUE(shared.lookup(std::to_string(p), e) && e.body == "from " + std::to_string(p)) << p;
        }
        for (const auto& f : std::filesystem::directory_iterator(fresh.path()))
            EXPECT_EQ(f.path().filename().string().find(".corrupt-"), std::string::npos) << f.path();
    }
}

// 503 with Retry-After twice, then 200; the cases that must not be retried; a refused
// connection, every retry logged and the final failure once, as without retries.
TEST_F(HttpCacheTest, PoliteRetries) {
    const std::string refused = LoopbackServer().url("/busy");
    const struct {
        int retries;
        const char* retryAfter;
        bool post, ok;
        size_t requests;
        std::string url = "", failure = "HTTP error, status = 503";
    } cases[] = {
        {3, "0", false, true, 3},
        {0, "0", false, false, 1},      // off by default
        {3, "0", true, false, 1},       // never a POST
        {2, nullptr, false, false, 3, refused, "HttpSendRequest() failed, error = " + std::to_string(CURLE_COULDNT_CONNECT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.retries) + " " + (c.retryAfter ? c.retryAfter : "none") + (c.post ? " POST " : " ") + c.url);
        RetriesOn on(c.retries, c.url.empty() ? 30 : 1);
        int calls = 0;
        server_.on("/busy", [&](const httplib::Request&, httplib::Response& res) {
            if (++calls > 2) return res.set_content("<ok/>", "text/xml");
            res.status = 503;
            if (c.retryAfter) res.set_header("Retry-After", c.retryAfter);
            res.set_content("busy", "text/plain");
        });
        server_.clearRequests();
        log_.clear();
        const std::string url = c.url.empty() ? server_.url("/busy") : c.url;
        VxHttpResponse r;
        EXPECT_EQ(c.post ? httpPost(url, "a=b", r, 5, "", "") : get(url, r), c.ok);
        EXPECT_EQ(server_.requests("/busy").size(), c.url.empty() ? c.requests : 0u);
        EXPECT_EQ(log_.countContaining("retry "), c.requests - 1);
        EXPECT_EQ(log_.count(c.failure), c.ok ? 0u : 1u);
    }
}

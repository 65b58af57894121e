/*
 * Checks WMS capabilities negotiation against a loopback server that picks its answer by the
 * version parameter. The unversioned request goes first, then version=1.3.0, then 1.1.1, and the
 * first usable document ends the walk. Each case checks the title taken, the exact request targets
 * in order and the Info log lines. Further tests cover the single-exchange getCapabilities and the
 * URL helpers. getCapabilities throws on a malformed document and returns null on a 404 or an
 * unusable scheme. The helpers strip service and request parameters and add the separator before
 * new parameters.
 */
#include <gtest/gtest.h>

#include "ogc/errors.h"
#include "ogc/ogcservice.h"
#include "ogc/wmsservice.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"

namespace {

// A 1.1.1 document titled Old, with a GetMap entry and a layer in EPSG:4326; the 1.3.0 one below
// is titled New and lists EPSG:3857.
const std::string kCaps111 =
    wms111("<Title>Old</Title>", wmsGetMap("http://h/map?") + "<Layer><Name>top</Name><SRS>EPSG:4326</SRS></Layer>");
const std::string kCaps130 = wms130("<Title>New</Title>", "<Layer><Name>top</Name><CRS>EPSG:3857</CRS></Layer>");
// A service exception whose text, Missing VERSION, appears quoted in the log lines it causes.
const std::string kException =
    "<?xml version=\"1.0\"?><ServiceExceptionReport version=\"1.3.0\" xmlns=\"http://www.opengis.net/ogc\">"
    "<ServiceException>Missing VERSION</ServiceException></ServiceExceptionReport>";

using Answers = std::map<std::string, std::pair<std::string, std::string>>;  // version → (type, body)

// Answers each of the three negotiation requests with what the test gives it.
struct Service {
    LoopbackServer srv;
    // Keyed by the request's version parameter, or by the empty string when the request has none;
    // replacing it between cases changes the answers without restarting the server.
    Answers byVersion;
    Service() {
        srv.on("/wms", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = byVersion.find(req.has_param("version") ? req.get_param_value("version") : "");
            // A version with no entry gets a 404 and no body.
            if (it == byVersion.end()) return void(res.status = 404);
            // The pair's first string is the content type, the second the body.
            res.set_content(it->second.second, it->second.first.c_str());
        });
    }
    // Full request targets, path and query, in the order the server received them.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : srv.requests()) out.push_back(r.target);
        return out;
    }
};

}  // namespace

// The three attempts in order with their exact URLs, the answer taken, and every log line.
TEST(WmsNegotiation, AttemptsInOrderWithExactUrlsAndLogLines) {
    Service s;
    const std::string q = "service=WMS&request=GetCapabilities";
    // In case one the unversioned exception comes as application/vnd.ogc.se_xml and is skipped
    // unlogged, the 1.3.0 one comes as text/xml and is logged, and 1.1.1 yields Old. In case two
    // the first answer is already a document, so only one request goes out. In case three an
    // exception, an HTML page passed over unlogged and an unsupported 1.1.1 document end in null,
    // and the bare ? gets & before the query.
    const struct {
        std::string base;
        Answers answers;
        std::vector<std::string> targets;
        const char* title;  // of the document taken; "" for none
        Lines log;  // at Info level: errors are the exchange's and the exceptions' own
    } cases[] = {
        {"/wms",
         {{"", {"application/vnd.ogc.se_xml", kException}},  // refused by the exchange: goes on silently
          {"1.3.0", {"text/xml", kException}},                // read, then raised
          {"1.1.1", {"application/vnd.ogc.wms_xml", kCaps111}}},
         {"/wms?" + q, "/wms?" + q + "&version=1.3.0", "/wms?" + q + "&version=1.1.1"},
         "Old",
         {"INFO Negotiating capabilities with WMS service instance: " + s.srv.url("/wms"),
          "INFO GetCapabilities version=1.3.0 failed: \"Missing VERSION\" from " +
              s.srv.url("/wms?" + q + "&version=1.3.0")}},
        {"/wms?map=x&",
         {{"", {"application/vnd.ogc.wms_xml", kCaps111}}},
         {"/wms?map=x&" + q},
         "Old",
         {"INFO Negotiating capabilities with WMS service instance: " + s.srv.url("/wms?map=x&")}},
        {"/wms?",
         {{"", {"text/xml", kException}},
          {"1.3.0", {"application/xml", "<html><body>Proxy error</body></html>"}},  // not an error
          {"1.1.1", {"text/xml", "<WMS_Capabilities version=\"1.1.1\" xmlns=\"http://www.opengis.net/wms\"/>"}}},
         {"/wms?&" + q, "/wms?&" + q + "&version=1.3.0", "/wms?&" + q + "&version=1.1.1"},
         "",
         {"INFO Negotiating capabilities with WMS service instance: " + s.srv.url("/wms?"),
          "INFO GetCapabilities without version failed: \"Missing VERSION\" from " + s.srv.url("/wms?&" + q),
          "INFO GetCapabilities version=1.1.1 failed: WMS service version 1.1.1 is not supported",
          "INFO Failed to negotiate capabilities"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        s.byVersion = c.answers;
        // Clearing the request log keeps one case's targets out of the next.
        s.srv.clearRequests();
        LogCapture log(VxLog::Info);
        auto caps = VxOgcWmsService::negotiateCapabilities(s.srv.url(c.base), 5, "", "");
        // A null result compares as the empty title, which case three expects.
        EXPECT_EQ(caps ? caps->title.str() : "", c.title);
        EXPECT_EQ(s.targets(), c.targets);
        EXPECT_EQ(log.texts(VxLog::Info), c.log);
    }
}

// One call is one exchange here: a document is returned, a broken one throws, and an unanswered or
// unfetchable one gives null.
TEST(WmsNegotiation, OneExchangeRaisesOrReturnsNull) {
    Service s;
    s.byVersion[""] = {"text/xml", kCaps130};
    // Truncated XML, served only to requests that carry version=1.3.0.
    s.byVersion["1.3.0"] = {"text/xml", "<WMS_Capabilities version=\"1.3.0\"><Service>"};
    auto caps = VxOgcWmsService::getCapabilities(s.srv.url("/wms?"), 5, "", "");
    ASSERT_TRUE(caps);
    // The 1.3.0 document, taken from the unversioned answer, reads as version 1 with the CRS its
    // layer lists.
    EXPECT_EQ(caps->version, 1);
    EXPECT_EQ(caps->crs->id(), "EPSG:3857");
    EXPECT_THROW(VxOgcWmsService::getCapabilities(s.srv.url("/wms?version=1.3.0"), 5, "", ""),
                 VxXWmsGetCapabilitiesXmlError);
    EXPECT_FALSE(VxOgcWmsService::getCapabilities(s.srv.url("/wms?version=9"), 5, "", ""));  // 404
    // A scheme the client cannot fetch gives null rather than an exception.
    EXPECT_FALSE(VxOgcWmsService::getCapabilities("ftp://example.invalid/", 5, "", ""));
}

// Service and request parameters are dropped whatever their case or position and other parameters
// are kept. Each result here ends in ? or &, e.g. ?request=GetCapabilities&map=a becomes ?map=a&.
TEST(WmsNegotiation, ServiceUrlNormalisation) {
    EXPECT_EQ(normalizeServiceUrl("http://h/wms"), "http://h/wms?");
    EXPECT_EQ(normalizeServiceUrl("http://h/wms?SERVICE=WMS&Request=GetCapabilities"), "http://h/wms?");
    EXPECT_EQ(normalizeServiceUrl("http://h/wms?request=GetCapabilities&map=a"), "http://h/wms?map=a&");
    EXPECT_EQ(normalizeServiceUrl("http://h/wms?map=a&request=getcapabilities&service=wms&"), "http://h/wms?map=a&");
    EXPECT_EQ(normalizeServiceUrl("http://h/wms?map=a"), "http://h/wms?map=a&");
    EXPECT_EQ(normalizeServiceUrl("http://h/wms?"), "http://h/wms?");
}

TEST(WmsNegotiation, QueryJoinsByRule) {
    using J = VxOgcService::Join;
    struct Case {
        const char* url;
        const char* plain;
        const char* afterBare;
        const char* keepTrailing;
    };
    // Plain adds ? where the URL has none, even after a trailing & (s& becomes s&?), and & after a
    // query lacking one. AfterBareQuestionMark also turns a bare trailing ? into ?&, and
    // KeepTrailingSeparator leaves s& as it is.
    const Case cases[] = {{"http://h/s", "http://h/s?", "http://h/s?", "http://h/s?"},
                          {"http://h/s&", "http://h/s&?", "http://h/s&?", "http://h/s&"},
                          {"http://h/s?", "http://h/s?", "http://h/s?&", "http://h/s?"},
                          {"http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&"},
                          {"http://h/s?a=1", "http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&"}};
    for (const Case& c : cases) {
        EXPECT_EQ(VxOgcService::readyForParameters(c.url), c.plain) << c.url;
        EXPECT_EQ(VxOgcService::readyForParameters(c.url, J::AfterBareQuestionMark), c.afterBare) << c.url;
        EXPECT_EQ(VxOgcService::readyForParameters(c.url, J::KeepTrailingSeparator), c.keepTrailing) << c.url;
    }
}

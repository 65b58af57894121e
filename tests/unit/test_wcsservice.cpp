#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/wcsservice.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"

namespace {

// DC and GC are the DescribeCoverage and GetCoverage endpoints; operation names in any case,
// values with and without AllowedValues, parts that are not read.
std::string capabilities(const std::string& dc, const std::string& gc, const std::string& version = "1.1.1") {
    return wcsCapabilities(
        wcsOperation("DESCRIBECOVERAGE", owsGet(dc) + "<ows:Post xlink:href=\"http://post/dc\"/>",
                     "<ows:Parameter name=\"identifiers\"><ows:Value>not-read</ows:Value></ows:Parameter>") +
            wcsOperation("getcoverage", owsGet(gc) + owsGet("http://ignored/"),
                         "<ows:Parameter name=\"Identifier\"><ows:Value>dem</ows:Value><ows:Value></ows:Value>"
                         "<ows:Value>dem</ows:Value></ows:Parameter><ows:Parameter name=\"Format\"><ows:AllowedValues>"
                         "<ows:Value>image/png</ows:Value><ows:Value>image/tiff</ows:Value></ows:AllowedValues>"
                         "<ows:Value>outside</ows:Value></ows:Parameter>"
                         "<ows:Parameter name=\"store\"><ows:Value>false</ows:Value></ows:Parameter>"),
        version, "<Contents><CoverageSummary><Identifier>contents-not-read</Identifier></CoverageSummary></Contents>");
}

std::string supported(const std::string& crs) { return "<SupportedCRS>" + crs + "</SupportedCRS>"; }

VxRef<VxWcsCapabilities> describe(const std::string& body) {
    VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities());
    VxWcsService::parseCoverageDescriptions(*caps, wcsDescriptions(body), "http://x/dc");
    return caps;
}

std::vector<std::string> strings(const VxRef<VxVec<VxString>>& v) {
    std::vector<std::string> out;
    for (const auto& s : *v) out.push_back(s.str());
    return out;
}

}  // namespace

TEST(WcsCapabilities, WalkReadsOperationsInAnyCaseAndBothValueForms) {
    VxRef<VxWcsCapabilities> caps = VxWcsService::parseCapabilities(capabilities("http://h/dc?", "http://h/gc?a=1"));
    ASSERT_TRUE(caps);
    // The first Get only; no Post for GetCoverage.
    EXPECT_EQ(caps->title + "|" + caps->abstract + "|" + caps->describeCoverageGetUrl + "|" +
                  caps->describeCoveragePostUrl + "|" + caps->getCoverageGetUrl + "|" + caps->getCoveragePostUrl,
              "Heights|About|http://h/dc?|http://post/dc|http://h/gc?a=1|");
    // Direct values without AllowedValues, empty ones skipped, duplicates kept.
    EXPECT_EQ(strings(caps->coverageIds), (std::vector<std::string>{"dem", "dem"}));
    // With AllowedValues only its values count.
    EXPECT_EQ(strings(caps->formats), (std::vector<std::string>{"image/png", "image/tiff"}));
}

TEST(WcsCapabilities, RefusesOtherVersionsAndOtherRoots) {
    for (const std::string v : {"1.1.0", "1.1.1 ", "", "1.1.2"})
        EXPECT_EQ(thrown([&] { VxWcsService::parseCapabilities(capabilities("a", "b", v)); }),
                  "WcsVersionNotSupported: WCS version " + v + " is not supported.");
    EXPECT_FALSE(VxWcsService::parseCapabilities("not xml"));
    EXPECT_FALSE(VxWcsService::parseCapabilities("<WCS_Capabilities version=\"1.1.1\"/>"));
    // Same local name in the WCS 2.0 namespace.
    EXPECT_FALSE(VxWcsService::parseCapabilities(
        "<Capabilities xmlns=\"http://www.opengis.net/wcs/2.0\" version=\"1.1.1\"/>"));
}

// Which box gives the bounds, in which axis order, and which system the record names.
TEST(WcsCoverageDescription, UrnSplitCornersAndSwap) {
    const std::string u4326 = "urn:ogc:def:crs:EPSG::4326", u3857 = "urn:ogc:def:crs:EPSG::3857";
    const std::string u999999 = "urn:ogc:def:crs:EPSG::999999", epsg63 = "urn:ogc:def:crs:epsg:6.3:3857";
    const struct {
        const char* name;
        std::string body;
        const char* code;  // "" for no system
        VxRect bounds;
    } cases[] = {
        {"lat/lon order on the wire for 4326", wcsCoverage(owsBox("urn:ogc:def:crs:OGC::imageCRS", "0 0", "99 99") +
         owsBox(u4326, "10 20", "30 40"), supported(u4326)), "4326", VxRect(20, 10, 40, 30)},
        {"east/north kept, authority upper-cased", wcsCoverage(owsBox(epsg63, "-100 -200", "100 200"), supported(epsg63)),
         "3857", VxRect(-100, -200, 100, 200)},
        {"no URN: bounds, no system, swapped", wcsCoverage(owsBox("EPSG:4326", "10 20", "30 40"),
         supported("EPSG:4326")), "", VxRect(20, 10, 40, 30)},
        {"box outside the supported list", wcsCoverage(owsBox(u3857, "1 2", "3 4"), supported(u4326)), "", VxRect()},
        {"three numbers or one leave that corner", wcsCoverage(owsBox(u3857, "1 2 3", "5") +
         owsBox(u3857, "7 8 9", "9 10"), supported(u3857)), "3857", VxRect(0, 0, 9, 10)},
        {"unknown to PROJ", wcsCoverage(owsBox(u999999, "1 2", "3 4"), supported(u999999)), "", VxRect(2, 1, 4, 3)},
        {"several add up, the last match wins", wcsCoverage(owsBox(u3857, "1 2", "3 4"), supported(u3857) +
         "<SupportedFormat>image/tiff</SupportedFormat>") + wcsCoverage(owsBox(u4326, "50 10", "51 11"),
         supported(u4326)), "4326", VxRect(10, 50, 11, 51)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caps = describe(c.body);
        EXPECT_EQ(caps->crs ? caps->crs->id().str() : "", *c.code ? std::string("EPSG:") + c.code : "");
        if (caps->crs) {
            EXPECT_EQ(caps->crsAuthority + ":" + caps->crsCode, caps->crs->id());
        }
        EXPECT_EQ(caps->bounds, c.bounds);
    }
    auto caps = describe(cases[6].body);
    EXPECT_EQ(strings(caps->supportedCrs), (std::vector<std::string>{u3857, u4326}));
    EXPECT_EQ(strings(caps->supportedFormats), (std::vector<std::string>{"image/tiff"}));
    for (const auto& [body, error] : {std::pair<const char*, const char*>{"<CoverageDescription/>",
             "DescribeCoverageResponseUnrecognized: Did not recognize describe coverage response ('http://x/dc')."},
                                      {"<<", "DescribeCoverageFailed: Describe coverage request failed ('http://x/dc')."}})
        EXPECT_EQ(thrown([&, b = body] { VxWcsService::parseCoverageDescriptions(*caps, b, "http://x/dc"); }), error);
}

// The exchange: exact URLs for every form of base URL, log lines, and credentials for the
// capabilities request only (the server asks for them there).
TEST(WcsNegotiation, UrlsLogLinesAndCredentials) {
    LoopbackServer srv;
    srv.serve("/dc", wcsDescriptions(wcsCoverage(owsBox("urn:ogc:def:crs:EPSG::4326", "45 5", "55 15"),
                                                 supported("urn:ogc:def:crs:EPSG::4326"))),
              "text/xml");
    const std::string query = "service=WCS&request=GetCapabilities&version=1.1.1";
    const std::string describe = "service=WCS&version=1.1.1&request=DescribeCoverage&identifiers=dem,x";
    const struct {
        std::string base, target, dc, dcTarget;
    } cases[] = {
        {"/wcs", "/wcs?" + query, "/dc", "/dc?" + describe},
        {"/wcs?", "/wcs?" + query, "/dc?", "/dc?" + describe},
        {"/wcs?map=x&", "/wcs?map=x&" + query, "/dc?a=1&", "/dc?a=1&" + describe},
        {"/wcs?map=x", "/wcs?map=x&" + query, "/dc?map=a", "/dc?map=a&" + describe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        vxHttpForgetAuthenticatedHosts();
        const std::string caps = capabilities(srv.url(c.dc), srv.url("/gc?"));
        srv.on("/wcs", [caps](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") == "Basic dTpw") return res.set_content(caps, "text/xml");
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"wcs\"");
        });
        srv.clearRequests();
        LogCapture log(VxLog::Info);
        VxRef<VxWcsCapabilities> r = VxWcsService::negotiateCapabilities(srv.url(c.base), "dem,x", 5, "u", "p");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bounds, VxRect(5, 45, 15, 55));
        // Targets, and whether each carried credentials.
        std::vector<std::string> seen;
        for (const auto& q : srv.requests()) seen.push_back(q.target + (q.hasHeader("Authorization") ? " auth" : ""));
        EXPECT_EQ(seen, (Lines{c.target, c.target + " auth", c.dcTarget}));
        EXPECT_EQ(log.texts(), (Lines{"INFO Negotiating capabilities with WCS service instance: " + srv.url(c.base),
                                      "INFO Trying with get capabilities with URL: " + srv.url(c.target),
                                      "INFO Requesting WCS coverage with timeout 5 seconds, URL: " + srv.url(c.dcTarget)}));
    }
    vxHttpForgetAuthenticatedHosts();
}

// Negotiation gives null and says why; the single exchange raises what it met.
TEST(WcsNegotiation, FailuresGiveNullWithTheirLogLines) {
    LoopbackServer srv;
    srv.serve("/old", capabilities(srv.url("/dc"), "x", "1.1.0"), "text/xml");
    srv.serve("/nodc", capabilities(srv.url("/missing"), "x"), "text/xml");
    srv.serve("/baddc", capabilities(srv.url("/baddc-doc"), "x"), "text/xml");
    srv.serve("/baddc-doc", "<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\"/>", "text/xml");
    srv.serve("/other", "<WMT_MS_Capabilities version=\"1.1.1\"/>", "text/xml");
    const std::string dc = "?service=WCS&version=1.1.1&request=DescribeCoverage&identifiers=c";
    const struct {
        const char* path;
        std::string id, message;  // logged by the negotiation, raised by the single exchange
    } cases[] = {
        {"/old", "WcsVersionNotSupported", "WCS version 1.1.0 is not supported."},
        {"/nodc", "DescribeCoverageFailed", "Describe coverage request failed ('" + srv.url("/missing" + dc) + "')."},
        {"/baddc", "DescribeCoverageResponseUnrecognized",
         "Did not recognize describe coverage response ('" + srv.url("/baddc-doc" + dc) + "')."},
        {"/other", "", ""},
        {"/absent", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(VxLog::Info);
        EXPECT_FALSE(VxWcsService::negotiateCapabilities(srv.url(c.path), "c", 5, "", ""));
        EXPECT_EQ(log.texts(VxLog::Info).back(), "INFO Failed to negotiate capabilities");
        EXPECT_EQ(log.countContaining("version=1.1.1 failed"), c.id.empty() ? 0u : 1u);
        EXPECT_EQ(log.count("GetCapabilities version=1.1.1 failed: " + c.message), c.id.empty() ? 0u : 1u);
        EXPECT_EQ(thrown([&] { EXPECT_FALSE(VxWcsService::getCapabilities(srv.url(c.path), "c", 5, "", "")); }),
                  c.id.empty() ? "returned" : c.id + ": " + c.message);
    }
}

// Every WCS document of the corpus is read or refused; identifiers agree with OWSLib
// where it parsed the document as WCS 1.1.1 and found any.
TEST(WcsCorpus, CapabilitiesAndDescriptions) {
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    const std::vector<std::string> files = corpusFiles("wcs");
    ASSERT_EQ(files.size(), 30u);
    int read = 0, refused = 0, compared = 0, described = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto& r = ref["files"]["wcs/" + f];
        const std::string body = corpusText("wcs", f);
        const std::string version = r.value("root_version", nlohmann::json()).is_string()
                                        ? r["root_version"].get<std::string>()
                                        : std::string();
        if (f.find("describecoverage") != std::string::npos) {
            VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities());
            if (r["root_namespace"].get<std::string>().find("/wcs/1.1") == std::string::npos) {
                EXPECT_THROW(VxWcsService::parseCoverageDescriptions(*caps, body, "u"),
                             VxXDescribeCoverageResponseUnrecognized);
                continue;
            }
            VxWcsService::parseCoverageDescriptions(*caps, body, "u");
            EXPECT_FALSE(caps->supportedCrs->empty());
            if (caps->crs) {
                EXPECT_TRUE(caps->bounds.isValid());
                ++described;
            }
            continue;
        }
        VxRef<VxWcsCapabilities> caps;
        try {
            caps = VxWcsService::parseCapabilities(body);
        } catch (const VxXWcsVersionNotSupported& e) {
            EXPECT_NE(version, "1.1.1");
            EXPECT_EQ(e.arg(0), version);
            ++refused;
            continue;
        }
        if (!caps) {
            EXPECT_EQ(r["kind"], "other");  // WCS 1.0 and 2.0 roots
            ++refused;
            continue;
        }
        ++read;
        EXPECT_EQ(version, "1.1.1");
        if (r.value("parsed", false) && r["service_title"].is_string()) {
            EXPECT_EQ(caps->title.str(), r["service_title"].get<std::string>());
        }
        // Identifiers come from GetCoverage's Identifier parameter; services that list
        // their coverages only under Contents (GeoServer) leave it empty.
        const auto ids = r.value("coverage_identifiers", std::vector<std::string>());
        if (r.value("parsed", false) && !ids.empty() && !caps->coverageIds->empty()) {
            EXPECT_EQ(strings(caps->coverageIds), ids);
            ++compared;
        }
    }
    EXPECT_EQ(read + refused, 19);
    EXPECT_GE(read, 6);
    EXPECT_GE(compared, 1);
    EXPECT_GE(described, 5);
}

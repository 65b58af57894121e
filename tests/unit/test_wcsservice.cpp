// WCS: capabilities and coverage descriptions, the negotiation, the corpus, and the data set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/ogcwcsdataset.h"
#include "ogc/wcsservice.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"
#include "vx/codecs/tiffhandler.h"

namespace {

// DC and GC are the DescribeCoverage and GetCoverage endpoints; operation names in any case,
// values with and without AllowedValues, parts that are not read.
std::string capabilities(const std::string& dc, const std::string& gc, const std::string& version = "1.1.1") {
    // The DescribeCoverage operation gets one Get and one Post endpoint and GetCoverage gets two
    // Gets. GetCoverage's Identifier parameter holds a repeated and an empty value. Its Format
    // parameter puts image/png and image/tiff inside AllowedValues, with "outside" after it. The
    // parsing test uses these to show which values are kept. The version defaults to 1.1.1, so
    // passing another version checks that it is refused.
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

// Returns the element as a string, so callers can append more description elements (such as
// SupportedFormat) to it.
std::string supported(const std::string& crs) { return "<SupportedCRS>" + crs + "</SupportedCRS>"; }

VxRef<VxWcsCapabilities> describe(const std::string& body) {
    VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities());
    VxWcsService::parseCoverageDescriptions(*caps, wcsDescriptions(body), "http://x/dc");
    return caps;
}

// Copies the vector in order into std::vector, so EXPECT_EQ can compare it with a literal list and
// print both on failure.
std::vector<std::string> strings(const VxRef<VxVec<VxString>>& v) {
    std::vector<std::string> out;
    for (const auto& s : *v) out.push_back(s.str());
    return out;
}

// Coverage "dem" offered in these formats, described in this system (box and supported list).
const char* kFormats = "<ows:Value>image/png</ows:Value><ows:Value>IMAGE/TIFF;subtype=geotiff</ows:Value>";
// The DescribeCoverage URL ends in a bare '?' and the GetCoverage URL already has a query (map=x),
// so request targets show both ways of joining parameters. The description box has corners "45 5"
// and "55 15" in crs, and crs is also the single supported entry unless `described` adds more.
void install(LoopbackServer& srv, const std::string& crs = "urn:ogc:def:crs:EPSG::4326",
             const std::string& formats = kFormats, const std::string& described = "") {
    srv.serve("/wcs", wcsDemCapabilities(srv.url("/dc?"), srv.url("/gc?map=x"), formats), "text/xml");
    srv.serve("/dc", wcsDescriptions(wcsCoverage(owsBox(crs, "45 5", "55 15"), supported(crs) + described)), "text/xml");
}

// A 3 x 2 Float32 grid, value = 10 * row + col + 0.5.
std::string floatTiff() {
    // A 3 x 2 raster with one Float32 band.
    VxRaster r(3, 2, VxSampleType::Float32, 1);
    // i % 3 is the column and i / 3 the row. For example, i = 5 gives column 2, row 1 and value
    // 12.5, which the data set test reads back at sample(2, 1).
    for (int i = 0; i < 6; ++i) r.setSample(i % 3, i / 3, 0, 10 * (i / 3) + i % 3 + 0.5);
    std::vector<uint8_t> out;
    // EXPECT_TRUE rather than ASSERT, so a failed encode marks the calling test failed and still
    // returns whatever bytes were written.
    EXPECT_TRUE(VxTiffHandler::encode(r, out));
    // The encoded bytes become a std::string so LoopbackServer can serve them as a binary body.
    return std::string(out.begin(), out.end());
}

std::string multipart(const std::string& tiff) {
    // The XML part comes first and the TIFF part second. Both are delimited by "wcs", which must
    // match the boundary given in the Content-Type when the body is served, so the reader has to
    // find the image/tiff part itself.
    return "--wcs\r\nContent-Type: text/xml\r\n\r\n<Coverages><Coverage/></Coverages>\r\n--wcs\r\n"
           "Content-Type: image/tiff\r\nContent-Transfer-Encoding: binary\r\n\r\n" + tiff + "\r\n--wcs--\r\n";
}

// The params constructor sets a 5 second timeout, unlike the URL-only constructor whose ten second
// default the first data set test sees in the log. throwExceptions chooses between thrown errors
// and reported ones.
VxRef<VxOgcWcsDataSet> dataset(const LoopbackServer& srv, bool throwExceptions = false, const char* coverage = "dem") {
    VxOgcWcsDataSetParams p;
    // "heights" prefixes the warning and error messages that the data set tests count.
    p.name = "heights";
    p.url = srv.url("/wcs");
    p.coverageId = coverage;
    p.timeout = 5;
    p.throwExceptions = throwExceptions;
    return VxRef<VxOgcWcsDataSet>(new VxOgcWcsDataSet(p));
}

}  // namespace

TEST(WcsCapabilities, WalkReadsOperationsInAnyCaseAndBothValueFormsAndRefusesOtherVersionsAndRoots) {
    // Parsing works on the text alone; no request is made.
    VxRef<VxWcsCapabilities> caps = VxWcsService::parseCapabilities(capabilities("http://h/dc?", "http://h/gc?a=1"));
    ASSERT_TRUE(caps);  // the first Get only; no Post for GetCoverage
    // All six fields are joined into one string, so a single comparison shows every field at once.
    // GetCoverage has no Post endpoint, so the line ends in an empty field.
    EXPECT_EQ(caps->title + "|" + caps->abstract + "|" + caps->describeCoverageGetUrl + "|" +
                  caps->describeCoveragePostUrl + "|" + caps->getCoverageGetUrl + "|" + caps->getCoveragePostUrl,
              "Heights|About|http://h/dc?|http://post/dc|http://h/gc?a=1|");
    // Direct values without AllowedValues, empty ones skipped, duplicates kept; with AllowedValues only its values.
    EXPECT_EQ(strings(caps->coverageIds), (std::vector<std::string>{"dem", "dem"}));
    // Only the AllowedValues entries remain; "outside", written after the AllowedValues block, is
    // dropped.
    EXPECT_EQ(strings(caps->formats), (std::vector<std::string>{"image/png", "image/tiff"}));
    // The version must match exactly. A trailing space or an empty value is refused too, and the
    // message repeats the version as written, so the space shows inside it.
    for (const std::string v : {"1.1.0", "1.1.1 ", "", "1.1.2"})
        EXPECT_EQ(thrown([&] { VxWcsService::parseCapabilities(capabilities("a", "b", v)); }),
                  "WcsVersionNotSupported: WCS version " + v + " is not supported.");
    // Text that is not XML, a root with another name, and the right root name in the WCS 2.0
    // namespace each give null instead of throwing.
    for (const char* doc : {"not xml", "<WCS_Capabilities version=\"1.1.1\"/>",
                            "<Capabilities xmlns=\"http://www.opengis.net/wcs/2.0\" version=\"1.1.1\"/>"})
        EXPECT_FALSE(VxWcsService::parseCapabilities(doc)) << doc;
}

// Which box gives the bounds, in which axis order, and which system the record names.
TEST(WcsCoverageDescription, UrnSplitCornersAndSwap) {
    const std::string u4326 = "urn:ogc:def:crs:EPSG::4326", u3857 = "urn:ogc:def:crs:EPSG::3857";
    // The last URN writes the authority in lower case and carries a version segment; the case
    // expects it to resolve to EPSG:3857 all the same.
    const std::string u999999 = "urn:ogc:def:crs:EPSG::999999", epsg63 = "urn:ogc:def:crs:epsg:6.3:3857";
    // Each case gives a label, the description body, the expected EPSG code ("" for no system),
    // and the expected bounds. For example, in the first case the 4326 box "10 20" / "30 40"
    // yields x 20..40 and y 10..30, and the imageCRS box before it is ignored.
    const struct { const char* name; std::string body; const char* code; VxRect bounds; } cases[] = {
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
        auto caps = describe(c.body);
        // With no system the expected string is empty; otherwise the id is "EPSG:" plus the code,
        // upper case even where the URN wrote "epsg".
        EXPECT_EQ(caps->crs ? caps->crs->id().str() : "", *c.code ? std::string("EPSG:") + c.code : "") << c.name;
        // The stored authority and code must rebuild the same id as the resolved system.
        if (caps->crs) { EXPECT_EQ(caps->crsAuthority + ":" + caps->crsCode, caps->crs->id()) << c.name; }
        EXPECT_EQ(caps->bounds, c.bounds) << c.name;
    }
    // The last case is parsed again to check the lists it accumulates. The supported systems keep
    // document order across both coverages, and the supported formats hold the one format listed.
    auto caps = describe(cases[6].body);
    // The record is then reused for the error cases: an unrecognized root and text that is not XML
    // give different exceptions.
    EXPECT_EQ(strings(caps->supportedCrs), (std::vector<std::string>{u3857, u4326}));
    EXPECT_EQ(strings(caps->supportedFormats), (std::vector<std::string>{"image/tiff"}));
    // The pair is bound to a name in the capture (b = body) because a C++17 lambda cannot capture
    // a structured binding directly.
    for (const auto& [body, error] : {std::pair<const char*, const char*>{"<CoverageDescription/>",
             "DescribeCoverageResponseUnrecognized: Did not recognize describe coverage response ('http://x/dc')."},
                                      {"<<", "DescribeCoverageFailed: Describe coverage request failed ('http://x/dc')."}})
        EXPECT_EQ(thrown([&, b = body] { VxWcsService::parseCoverageDescriptions(*caps, b, "http://x/dc"); }), error);
}

// Exact URLs after a bare '?' and after a query, log lines, and credentials only where the server
// asks. (Every form a base URL may take: WmsNegotiation.ServiceUrlNormalisation.)
TEST(WcsNegotiation, UrlsLogLinesAndCredentials) {
    LoopbackServer srv;
    install(srv);
    // The GetCapabilities parameters in the order the exchange writes them.
    const std::string query = "service=WCS&request=GetCapabilities&version=1.1.1";
    // The identifiers argument "dem,x" is passed on verbatim in the DescribeCoverage query.
    const std::string describe = "service=WCS&version=1.1.1&request=DescribeCoverage&identifiers=dem,x";
    // In the first case the base ends in a bare '?', so the query follows it directly, while the
    // DescribeCoverage URL has a query and gets '&'. The second case swaps the two forms.
    const struct { std::string base, target, dc, dcTarget; } cases[] = {
        {"/wcs?", "/wcs?" + query, "/dc?map=a", "/dc?map=a&" + describe},
        {"/wcs?map=x", "/wcs?map=x&" + query, "/dc?", "/dc?" + describe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // This makes the first request of each case go out without credentials, so the server's
        // 401 and the retry happen every time.
        vxHttpForgetAuthenticatedHosts();
        const std::string caps = capabilities(srv.url(c.dc), srv.url("/gc?"));
        // This handler takes over /wcs from install. Only a request carrying the expected Basic
        // Authorization value gets the document; any other gets 401 with a Basic challenge.
        srv.on("/wcs", [caps](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") == "Basic dTpw") return res.set_content(caps, "text/xml");
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"wcs\"");
        });
        // Only this case's requests are kept, so the list below holds exactly three.
        srv.clearRequests();
        LogCapture log(VxLog::Info);
        // Arguments: base URL, coverage identifiers, timeout in seconds, user name, password.
        VxRef<VxWcsCapabilities> r = VxWcsService::negotiateCapabilities(srv.url(c.base), "dem,x", 5, "u", "p");
        ASSERT_TRUE(r);
        // The /dc box from install is written lat/lon for 4326, so corners "45 5" and "55 15"
        // become x 5..15 and y 45..55.
        EXPECT_EQ(r->bounds, VxRect(5, 45, 15, 55));
        std::vector<std::string> seen;
        // Each request that carried an Authorization header gets " auth" appended.
        for (const auto& q : srv.requests()) seen.push_back(q.target + (q.headerCount("Authorization") ? " auth" : ""));
        // The unauthenticated request, its authenticated retry, then DescribeCoverage. The
        // DescribeCoverage request carries no Authorization header, although it goes to the same
        // server.
        EXPECT_EQ(seen, (Lines{c.target, c.target + " auth", c.dcTarget}));
        // Three Info lines; the authenticated retry adds no log line of its own.
        EXPECT_EQ(log.texts(), (Lines{"INFO Negotiating capabilities with WCS service instance: " + srv.url(c.base),
                                      "INFO Trying with get capabilities with URL: " + srv.url(c.target),
                                      "INFO Requesting WCS coverage with timeout 5 seconds, URL: " + srv.url(c.dcTarget)}));
    }
    // Clears the remembered host, so later tests start unauthenticated.
    vxHttpForgetAuthenticatedHosts();
}

// Negotiation gives null and says why; the single exchange raises what it met.
TEST(WcsNegotiation, FailuresGiveNullWithTheirLogLines) {
    LoopbackServer srv;
    // A 1.1.0 document, which is refused for its version.
    srv.serve("/old", capabilities(srv.url("/dc"), "x", "1.1.0"), "text/xml");
    // The DescribeCoverage endpoint points at /missing, which is never served.
    srv.serve("/nodc", capabilities(srv.url("/missing"), "x"), "text/xml");
    srv.serve("/baddc", capabilities(srv.url("/baddc-doc"), "x"), "text/xml");
    // An exception report served as the description, which is not a recognized answer.
    srv.serve("/baddc-doc", "<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\"/>", "text/xml");
    // A WMS root gives null without any error.
    srv.serve("/other", "<WMT_MS_Capabilities version=\"1.1.1\"/>", "text/xml");
    // The bases have no '?', so the query is joined with one; the expected messages quote the full
    // URL.
    const std::string dc = "?service=WCS&version=1.1.1&request=DescribeCoverage&identifiers=c";
    // The message is logged by the negotiation, raised by the single exchange.
    const struct { const char* path; std::string id, message; } cases[] = {
        {"/old", "WcsVersionNotSupported", "WCS version 1.1.0 is not supported."},
        {"/nodc", "DescribeCoverageFailed", "Describe coverage request failed ('" + srv.url("/missing" + dc) + "')."},
        {"/baddc", "DescribeCoverageResponseUnrecognized",
         "Did not recognize describe coverage response ('" + srv.url("/baddc-doc" + dc) + "')."},
        {"/other", "", ""},
        {"/absent", "", ""},
    };
    // /absent is not served at all, so the request itself fails without an error id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(VxLog::Info);
        // Negotiation only logs; it returns null on every failure here.
        EXPECT_FALSE(VxWcsService::negotiateCapabilities(srv.url(c.path), "c", 5, "", ""));
        EXPECT_EQ(log.texts(VxLog::Info).back(), "INFO Failed to negotiate capabilities");
        // Exactly one "failed" line appears for a case with an error id, and none otherwise.
        EXPECT_EQ(log.countContaining("version=1.1.1 failed"), c.id.empty() ? 0u : 1u);
        EXPECT_EQ(log.count("GetCapabilities version=1.1.1 failed: " + c.message), c.id.empty() ? 0u : 1u);
        // The single exchange on the same URL raises "Id: message". Where no id is expected,
        // nothing is thrown and the inner check sees null.
        EXPECT_EQ(thrown([&] { EXPECT_FALSE(VxWcsService::getCapabilities(srv.url(c.path), "c", 5, "", "")); }),
                  c.id.empty() ? "returned" : c.id + ": " + c.message);
    }
}

// Every WCS document of the corpus is read or refused; identifiers agree with OWSLib
// where it parsed the document as WCS 1.1.1 and found any.
TEST(WcsCorpus, CapabilitiesAndDescriptions) {
    // The reference JSON maps each corpus path to what the reference parser found.
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    const std::vector<std::string> files = corpusFiles("wcs");
    // The counts at the end rely on exactly 30 WCS files.
    ASSERT_EQ(files.size(), 30u);
    int read = 0, refused = 0, compared = 0, described = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto& r = ref["files"]["wcs/" + f];
        const std::string body = corpusText("wcs", f);
        // A missing or non-string root_version gives "", so the comparisons below then fail for a
        // read document.
        const std::string version = r.value("root_version", nlohmann::json()).is_string()
                                        ? r["root_version"].get<std::string>()
                                        : std::string();
        if (f.find("describecoverage") != std::string::npos) {
            VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities());
            // A description whose root namespace is not WCS 1.1 must be refused as unrecognized.
            if (r["root_namespace"].get<std::string>().find("/wcs/1.1") == std::string::npos) {
                EXPECT_THROW(VxWcsService::parseCoverageDescriptions(*caps, body, "u"),
                             VxXDescribeCoverageResponseUnrecognized);
                continue;
            }
            VxWcsService::parseCoverageDescriptions(*caps, body, "u");
            // Every description that is read lists at least one supported system.
            EXPECT_FALSE(caps->supportedCrs->empty());
            // Only descriptions with a resolved system are counted, and those must also have valid
            // bounds.
            described += bool(caps->crs);
            if (caps->crs) { EXPECT_TRUE(caps->bounds.isValid()); }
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
        // Null is the answer for roots that are not WCS 1.1 capabilities.
        if (!caps) {
            EXPECT_EQ(r["kind"], "other");  // WCS 1.0 and 2.0 roots
            ++refused;
            continue;
        }
        ++read;
        // Every capabilities document that is read is version 1.1.1.
        EXPECT_EQ(version, "1.1.1");
        if (r.value("parsed", false) && r["service_title"].is_string()) { EXPECT_EQ(caps->title.str(), r["service_title"]); }
        // Identifiers come from GetCoverage's Identifier parameter; services listing their coverages
        // only under Contents (GeoServer) leave it empty.
        const auto ids = r.value("coverage_identifiers", std::vector<std::string>());
        // Identifiers are compared only where both sides found some.
        if (r.value("parsed", false) && !ids.empty() && !caps->coverageIds->empty()) {
            EXPECT_EQ(strings(caps->coverageIds), ids);
            ++compared;
        }
    }
    // Every capabilities file is read or refused, so 19 here means the other 11 of the 30 files
    // are descriptions.
    EXPECT_EQ(read + refused, 19);
    // Lower bounds only, printed on failure.
    EXPECT_TRUE(read >= 6 && compared >= 1 && described >= 5) << read << " " << compared << " " << described;
}

// Built from a URL and a coverage alone: the defaults show in the exchange (version 1.1.1,
// ten seconds, lon/lat until the description says otherwise).
TEST(WcsDataSet, InitializesQueriesAndDecodesAMultipartAnswer) {
    LoopbackServer srv;
    install(srv);
    // GetCoverage answers with the multipart body, so the image part has to be picked out.
    srv.serve("/gc", multipart(floatTiff()), "multipart/mixed; boundary=wcs");
    // URL and coverage alone, leaving every other property at its default.
    VxRef<VxOgcWcsDataSet> d(new VxOgcWcsDataSet(srv.url("/wcs"), "dem"));
    d->name("heights");
    // Bounds come only from the service, so setting them throws.
    EXPECT_THROW(d->bounds(VxRect(0, 0, 1, 1)), VxXPropertyReadOnly);
    LogCapture log(VxLog::Debug);
    // Fetches capabilities and then the description.
    ASSERT_TRUE(d->initialize());
    EXPECT_EQ(log.count("Requesting WCS capabilities with timeout 10 seconds, URL: " + srv.url("/wcs")), 1u);
    // The description's lat/lon box turned into x 5..15 and y 45..55.
    EXPECT_EQ(d->bounds(), VxRect(5, 45, 15, 55));
    // Once initialized, url, coverageId and version are frozen.
    EXPECT_THROW(d->url("x"), VxXPropertyFrozen);
    EXPECT_THROW(d->coverageId("x"), VxXPropertyFrozen);
    EXPECT_THROW(d->version("x"), VxXPropertyFrozen);
    srv.clearRequests();
    // Asks for x 10..11 and y 50..51 in lon/lat.
    VxRef<VxQueryResult> r = d->query(VxRect(10, 50, 11, 51));
    // "map=x" is kept and joined with '&'. The TIFF format is chosen over image/png and keeps its
    // written case. The box is written latitude first for the 4326 URN, with six decimals,
    // followed by the URN.
    const std::string target =
        "/gc?map=x&service=WCS&version=1.1.1&request=GetCoverage&identifier=dem&format=IMAGE/TIFF;subtype=geotiff"
        "&boundingbox=50.000000,10.000000,51.000000,11.000000,urn:ogc:def:crs:EPSG::4326";
    EXPECT_EQ(srv.requests().at(0).target, target);
    ASSERT_TRUE(r && r->featureCount() == 1u);
    VxRef<VxFeature> f = r->feature(0);
    // The result uses the shared WGS 84 lon/lat object itself, compared by pointer.
    EXPECT_EQ(f->crs().get(), VxCrs::wgs84LongLat().get());
    // The raster's bounds are the requested rectangle.
    EXPECT_EQ(f->rasterGeometry()->bounds(), VxRect(10, 50, 11, 51));
    ASSERT_EQ(f->rasterGeometry()->raster()->width(), 3);
    // Row 1, column 2: 10 * 1 + 2 + 0.5 = 12.5.
    EXPECT_FLOAT_EQ(f->rasterGeometry()->raster()->sample(2, 1), 12.5f);
    EXPECT_FALSE(static_cast<VxSingleResult*>(r.get())->visualizer());
    // reset: initialized again on next use, properties no longer frozen; a copy keeps the choices.
    VxRef<VxOgcWcsDataSet> copy = d->clone().cast<VxOgcWcsDataSet>();
    EXPECT_EQ(copy->imageFormat(), d->imageFormat());
    EXPECT_EQ(copy->crsString(), "urn:ogc:def:crs:EPSG::4326");
    d->reset();
    // After a reset the record is uninitialized and its GetCoverage URL is empty.
    EXPECT_TRUE(!d->isInitialized() && d->getCoverageUrl().isEmpty());
    // Setting the version no longer throws, because reset unfroze it.
    d->version("1.1.1");
}

// The format follows what the service offers; the box's axis order follows the system, whose
// URN is matched ignoring case against the built one and then kept as written.
TEST(WcsDataSet, FormatCoordinateSystemAndBoxOrder) {
    // The lower-case "epsg" URN must be matched and then sent exactly as written.
    const std::string geo = "urn:ogc:def:crs:epsg::4326", merc = "urn:ogc:def:crs:EPSG::3857";
    const std::string latLon = "50.000000,10.000000,51.250000,11.000000";
    // The first case offers no usable format, so image/tiff is used with a warning. The second
    // takes application/x-geotiff; because 3857 is east/north, both box and bounds stay x first.
    // The third picks the subtype the description lists over plain image/tiff.
    const struct { std::string formats, described, expected, crs, box; VxRect bounds; bool warned; } cases[] = {
        {"<ows:Value>image/png</ows:Value><ows:Value>image/jpeg</ows:Value>", "", "image/tiff", geo, latLon,
         VxRect(5, 45, 15, 55), true},
        {"<ows:Value>application/x-geotiff</ows:Value>", "", "application/x-geotiff", merc,
         "10.000000,50.000000,11.000000,51.250000", VxRect(45, 5, 55, 15), false},
        {"<ows:Value>image/tiff</ows:Value><ows:Value>image/tiff;subtype=float32</ows:Value>",
         "<SupportedFormat>image/tiff;subtype=float32</SupportedFormat>", "image/tiff;subtype=float32", geo, latLon,
         VxRect(5, 45, 15, 55), false},
    };
    LoopbackServer srv;
    // A plain TIFF answer, not multipart.
    srv.serve("/gc", floatTiff(), "image/tiff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Re-serves capabilities and description with this case's system, formats and described
        // extras.
        install(srv, c.crs, c.formats, c.described);
        srv.clearRequests();
        LogCapture log(VxLog::Warning);
        VxRef<VxOgcWcsDataSet> d = dataset(srv);
        // The query initializes the data set on first use.
        EXPECT_TRUE(d->query(VxRect(10, 50, 11, 51.25)));
        // Only the /gc requests, first one.
        EXPECT_EQ(srv.requests("/gc").at(0).target, "/gc?map=x&service=WCS&version=1.1.1&request=GetCoverage"
                                                     "&identifier=dem&format=" + c.expected + "&boundingbox=" + c.box +
                                                         "," + c.crs);
        EXPECT_EQ(d->bounds(), c.bounds);
        // The warning names the data set and the capabilities URL.
        EXPECT_EQ(log.count("heights: No suitable image format exists in the WCS ('" + srv.url("/wcs") + "')."),
                  c.warned ? 1u : 0u);
    }
    install(srv);  // an unknown coverage only warns
    LogCapture log(VxLog::Warning);
    // The coverage "other" is not listed, so initialize only warns; the expected text keeps "does
    // not exists" as the code writes it.
    dataset(srv, false, "other")->initialize();
    EXPECT_EQ(log.count("heights: Coverage id 'other' does not exists in the WCS ('" + srv.url("/wcs") + "')."), 1u);
}

TEST(WcsDataSet, InitializationFailuresAreReportedOrThrown) {
    LoopbackServer srv;
    install(srv, "EPSG:4326");  // no URN: no coordinate system
    const std::string msg = "Unable to get coordinate reference system from WCS ('" + srv.url("/wcs") + "').";
    // ErrorEvents collects reported error messages; LogCapture keeps lines at Error.
    ErrorEvents events;
    LogCapture log(VxLog::Error);
    // Without throwExceptions the failure is reported as an event (bare message) and logged with
    // the prefix "heights : ".
    dataset(srv)->initialize();
    EXPECT_EQ(events.messages, std::vector<std::string>{msg});
    EXPECT_EQ(log.count("heights : " + msg, VxLog::Error), 1u);
    // With throwExceptions the same message is raised as OgcWcsError, prefixed "heights: " without
    // the extra space.
    EXPECT_EQ(thrown([&] { dataset(srv, true)->initialize(); }), "OgcWcsError: heights: " + msg);
    // A server with no routes, so GetCapabilities fails and gets its own message.
    LoopbackServer none;
    events.messages.clear();
    dataset(none)->initialize();
    EXPECT_EQ(events.messages, std::vector<std::string>{"GetCapabilities failed ('" + none.url("/wcs") + "')."});
}

// Answers that are not a usable TIFF end in a null result and one error, never a crash.
TEST(WcsDataSet, BadAnswers) {
    const std::string tiff = floatTiff();
    // Each case gives a label, the body, its content type, and the text expected in the warning
    // ("" for no warning). Exception text is logged without its tags, an unclosed ExceptionText up
    // to the end, and a body with no ExceptionText whole.
    const struct { const char* name; std::string body, type, logged; } cases[] = {
        // The directory comes last: cut, its offset lies beyond the end.
        {"truncated", tiff.substr(0, tiff.size() / 2), "image/tiff", ""},
        {"truncated in multipart", multipart(tiff.substr(0, 12)), "multipart/mixed; boundary=wcs", ""},
        {"png", "\x89PNG\r\n\x1a\n....", "image/png", "\x89PNG\r\n\x1a\n...."},
        {"exception text", "<ows:ExceptionReport><ows:Exception><ExceptionText>No such coverage</ExceptionText>",
         "text/xml", "No such coverage"},
        {"open only", "<r><ExceptionText>cut", "text/xml", "cut"},
        {"close first", "</ExceptionText><ExceptionText>x", "text/xml", ""},
        {"no text", "<ServiceExceptionReport/>", "application/xml", "<ServiceExceptionReport/>"},
    };
    LoopbackServer srv;
    install(srv);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the GetCoverage answer.
        srv.serve("/gc", c.body, c.type);
        ErrorEvents events;
        LogCapture log(VxLog::Warning);
        // A fresh data set per case, so each query initializes again.
        VxRef<VxOgcWcsDataSet> d = dataset(srv);
        EXPECT_FALSE(d->query(VxRect(1, 2, 3, 4)));
        ASSERT_EQ(events.messages.size(), 1u);
        // rfind(prefix, 0) == 0 is a starts-with test: the message begins with the text and the
        // GetCoverage URL.
        EXPECT_EQ(events.messages[0].rfind("Failed to get raster from WCS ('" + srv.url("/gc?map=x&service=WCS"), 0), 0u);
        // The TIFF cases and "close first" log no response at all.
        EXPECT_EQ(log.count("heights: Response from server was:\n" + c.logged, VxLog::Warning),
                  c.logged.empty() ? 0u : 1u);
    }
    // A failed transfer has its own message; with throwExceptions it is thrown.
    srv.serve("/gc", "", "text/xml", 404);
    ErrorEvents events;
    EXPECT_FALSE(dataset(srv)->query(VxRect(1, 2, 3, 4)));
    EXPECT_EQ(events.messages, std::vector<std::string>{"Failed to get map image from WCS service."});
    VxRef<VxOgcWcsDataSet> d = dataset(srv, true);
    // Initialized first, so the throw below comes from the query itself.
    d->initialize();
    EXPECT_THROW(d->query(VxRect(1, 2, 3, 4)), VxXOgcWcsError);
    d->reset();  // would block had the throw kept the lock
}

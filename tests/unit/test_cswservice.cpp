/*
 * Tests the CSW client's capabilities parsing and its GetCapabilities and GetRecords exchanges.
 * Capabilities come from hand-built documents made by cswCapabilities and from corpus files. They
 * are checked for the version mapping, keyword deduplication, operation endpoints and the error
 * text on malformed XML, and are compared with a JSON reference. The exchange test runs a
 * LoopbackServer that serves a canned answer at a path. It clears the recorded requests before
 * each call and compares the one recorded method, target and body with the expected wire form. The
 * corpus helper and the fixed GetRecords strings are shared by the GET and POST cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ogc/cswservice.h"
#include "ogc/errors.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"

namespace {

// Returns the text of a named file from the csw part of the test corpus, read through corpusText.
std::string corpus(const std::string& name) { return corpusText("csw", name); }

// Written out by hand from the wire form the catalogue expects.
const std::string kRecords =
    "service=CSW&request=GetRecords&resultType=results&outputSchema=http://www.isotc211.org/2005/gmd&"
    "outputFormat=application/xml&constraintLanguage=FILTER&typeNames=gmd:MD_Metadata&"
    "CONSTRAINT_LANGUAGE_VERSION=1.1.0&CONSTRAINT=";
// Adds the filter as a percent-encoded XML constraint and stops at "startPosition=", so each case
// appends its start and a trailing "&"; start 26 gives "...startPosition=26&".
const std::string kGetParameters = kRecords +
    "%3Cogc:Filter%20xmlns:ogc%3D%22http%3A//www.opengis.net/ogc%22%20xmlns:dc%3D%22http%3A//purl.org/dc/elements/"
    "1.1/%22%3E%3Cogc:PropertyIsEqualTo%20matchCase%3D%22false%22%3E%3Cogc:PropertyName%3Edc:type%3C/"
    "ogc:PropertyName%3E%3Cogc:Literal%3Eservice%3C/ogc:Literal%3E%3C/ogc:PropertyIsEqualTo%20%3E%3C/"
    "ogc:Filter%3E&maxRecords=25&startPosition=";

// Holds the same parameters, but spaces in the filter are written as "+" and the XML is not
// escaped; the POST case appends "51&", and the server must receive this body byte for byte at
// target "/csw".
const std::string kPostBody = kRecords +
    "<ogc:Filter+xmlns:ogc=\"http://www.opengis.net/ogc\"+xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<ogc:PropertyIsEqualTo+matchCase=\"false\"><ogc:PropertyName>dc:type</ogc:PropertyName>"
    "<ogc:Literal>service</ogc:Literal></ogc:PropertyIsEqualTo></ogc:Filter>&maxRecords=25&startPosition=";

}  // namespace

TEST(CswCapabilities, WalkAndVersions) {
    // Keyword "b" appears twice here, and the first Operation has no name attribute and two DCP
    // blocks.
    auto c = VxCswService::parseCapabilities(cswCapabilities(
        "2.0.1",
        "<ows:ServiceIdentification><ows:Title>Cat</ows:Title><ows:Abstract>a</ows:Abstract><ows:Keywords>"
        "<ows:Keyword>b</ows:Keyword><ows:Keyword>a</ows:Keyword><ows:Keyword>b</ows:Keyword></ows:Keywords>"
        "</ows:ServiceIdentification><ows:ServiceProvider><ows:ProviderName>P</ows:ProviderName></ows:ServiceProvider>"
        "<ows:OperationsMetadata><ows:Operation><ows:DCP><ows:HTTP><ows:Get xlink:href=\"g1\"/></ows:HTTP></ows:DCP>"
        "<ows:DCP><ows:HTTP><ows:Get xlink:href=\"g2\"/><ows:Post xlink:href=\"p\"/></ows:HTTP></ows:DCP>"
        "</ows:Operation><ows:Operation name=\"GetRecords\"/></ows:OperationsMetadata>"));
    ASSERT_TRUE(c);
    // Version 2.0.1 is stored as 1, and 2.0.2 (checked below) as 2.
    EXPECT_EQ(std::to_string(c->version) + "|" + c->title + "|" + c->providerName, "1|Cat|P");
    // Keywords are collected into a set, so the duplicate "b" collapses and the order comes out as
    // a, b.
    EXPECT_EQ(c->keywords, (std::set<VxString>{"a", "b"}));
    ASSERT_EQ(c->operations.size(), 2u);
    // The unnamed operation keeps an empty name, and with several DCP blocks the last one's Get
    // and Post URLs win, so g1 is dropped.
    EXPECT_EQ("[" + c->operations[0].name + "]" + c->operations[0].getUrl + "|" + c->operations[0].postUrl + "|" +
                  c->operations[1].name, "[]g2|p|GetRecords");  // the last DCP's endpoints
    EXPECT_EQ(VxCswService::parseCapabilities(cswCapabilities("2.0.2", ""))->version, 2);
    // thrown returns the text of the exception raised by the lambda; 2.0.0 must throw rather than
    // return an empty result.
    EXPECT_EQ(thrown([] { VxCswService::parseCapabilities(cswCapabilities("2.0.0", "")); }),
              "CswVersionNotSupported: CS/W version 2.0.0 is not supported");
    // The line counts the answer's own lines: two stray ones, then a DOCTYPE over three.
    for (const auto& [doc, line] : {std::pair<const char*, const char*>{"<a>\n<b></a>", "2"},
                                    {"\r\nx\n<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ENTITY e 'v'>\n]>\n<a><b></a>", "7"}}) {
        const std::string xmlError = thrown([d = doc] { VxCswService::parseCapabilities(d); });
        // rfind with position 0 equals 0 only when the message starts with the expected prefix.
        EXPECT_EQ(xmlError.rfind(std::string("GetCapabilitiesXmlError: Error parsing GetCapabilites response, line ") +
                                     line + ": ", 0), 0u) << xmlError;
        // The prefix up to "line " is 69 characters, and a one-digit line plus ": " brings it to
        // 72, so any larger size proves some reason text follows.
        EXPECT_GT(xmlError.size(), 72u) << xmlError;  // the parser's reason follows
    }
    // A document with no root element gives an empty result instead of throwing, and so do the
    // SOAP-wrapped 2.0.2 file and the 3.0.0 file.
    EXPECT_FALSE(VxCswService::parseCapabilities("<?xml version=\"1.0\"?><!-- none -->"));
    EXPECT_FALSE(VxCswService::parseCapabilities(corpus("csw202-capabilities-pycsw-soap.xml")));
    EXPECT_FALSE(VxCswService::parseCapabilities(corpus("csw300-capabilities-pycsw.xml")));
}

TEST(CswCapabilities, CorpusAgreesWithOwslib) {
    // The reference holds, under "files" and then "csw/<name>", the operation_names list and the
    // service_title for each corpus file.
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    for (const char* f : {"csw202-capabilities-pycsw.xml", "csw202-capabilities-pycsw-apiso.xml",
                          "csw202-capabilities-pycsw-transactions.xml", "csw202-capabilities-conterra-terracatalog.xml"}) {
        SCOPED_TRACE(f);
        const auto& r = ref["files"][std::string("csw/") + f];
        auto c = VxCswService::parseCapabilities(corpus(f));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->version, 2);
        std::vector<std::string> names;
        // Names are converted with str() so the vector compares directly with the JSON list,
        // including its order.
        for (const auto& op : c->operations) names.push_back(op.name.str());
        EXPECT_EQ(names, r["operation_names"].get<std::vector<std::string>>());
        EXPECT_EQ(c->title.str(), r["service_title"].get<std::string>());
    }
}

// The exact GET query and POST body the catalogue receives, and the answer parsed: an internal
// subset spread over lines is blanked; without one a later CDATA end must not confuse it; a
// declaration that never ends, broken XML or nesting past the guard is refused.
TEST(CswService, CapabilitiesAndRecordsExchanges) {
    LoopbackServer srv;
    srv.serve("/caps", corpus("csw202-capabilities-pycsw.xml"), "application/xml");
    ASSERT_TRUE(VxCswService::getCapabilities(srv.url("/caps?service=CSW&request=GetCapabilities"), 5));
    // The caller's URL, query included, is sent unchanged.
    EXPECT_EQ(srv.requests().at(0).target, "/caps?service=CSW&request=GetCapabilities");
    // An unserved path makes getCapabilities return false.
    EXPECT_FALSE(VxCswService::getCapabilities(srv.url("/none"), 5));
    const std::string page = corpus("csw202-getrecords-pycsw-iso.xml"), get1 = "/csw?" + kGetParameters + "1&";
    std::string deep;  // nested past the parser's guard
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    const char* records = "csw:GetRecordsResponse";
    // A null root means getRecords must return false.
    const struct {  // root: of the document read, null when refused
        const char* url; int start; bool post; std::string method, target, body, answer; const char* root;
    } cases[] = {
        {"/csw?", 1, false, "GET", get1, "", page, records},
        {"/csw?map=1&", 26, false, "GET", "/csw?map=1&" + kGetParameters + "26&", "", page, records},
        {"/csw", 51, true, "POST", "/csw", kPostBody + "51&", page, records},
        {"/csw?", 1, false, "GET", get1, "",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY x \"y\">\n]>\n<r><n>1</n></r>", "r"},
        {"/csw?", 1, false, "GET", get1, "", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><![CDATA[a]]></r>", "r"},
        {"/csw?", 1, false, "GET", get1, "", "<?xml version=\"1.0\"?><!DOCTYPE r [ <!ENTITY x \"y\"", nullptr},
        {"/csw?", 1, false, "GET", get1, "", "<r><unclosed></r>", nullptr},
        {"/csw?", 1, false, "GET", get1, "", deep, nullptr},
        {"/none?", 1, false, "GET", "/none?" + kGetParameters + "1&", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 60));
        // Re-serving /csw and clearing the log makes the single recorded request belong to this
        // case.
        srv.serve("/csw", c.answer, "application/xml");
        srv.clearRequests();
        TiXmlDocument doc;
        // The "/none?" case fails, yet it must still have sent exactly one request.
        ASSERT_EQ(VxCswService::getRecords(srv.url(c.url), doc, c.start, c.post, 5), c.root != nullptr);
        ASSERT_EQ(srv.requests().size(), 1u);
        // For GET the parameters follow the URL, after any query already there such as "map=1&";
        // for POST the target is the bare path and the parameters travel in the body.
        EXPECT_EQ(srv.requests()[0].method + " " + srv.requests()[0].target + " " + srv.requests()[0].body,
                  c.method + " " + c.target + " " + c.body);
        if (c.root) { EXPECT_STREQ(doc.RootElement()->Value(), c.root); }
        // The deep document leaves doc without a root element.
        if (c.answer == deep) { EXPECT_EQ(doc.RootElement(), nullptr); }  // refused before parsing
    }
}

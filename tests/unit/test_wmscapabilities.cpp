// WMS capabilities: the document read, the negotiation of a version with a service, the corpus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ogc/errors.h"
#include "ogc/ogcservice.h"
#include "ogc/wmsservice.h"
#include "ogc/wmtsservice.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"

namespace {

VxRef<VxOgcWmsCapabilities> parse(const std::string& doc) {
    return VxOgcWmsService::parseCapabilities(doc, "http://test/wms");
}

// Depth first, parent before children. Unnamed layers are skipped, but their children are still
// visited.
std::vector<std::string> namedLayers(const VxRef<VxOgcWmsServerLayer>& l) {
    std::vector<std::string> out;
    if (!l->name().isEmpty()) out.push_back(l->name().str());
    for (size_t i = 0; i < l->layers()->size(); ++i) {
        auto sub = namedLayers(l->getChildLayer(static_cast<unsigned>(i)));
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

// Its title "Old" lets the negotiation test tell which answer was taken.
const std::string kCaps111 =
    wms111("<Title>Old</Title>", wmsGetMap("http://h/map?") + "<Layer><Name>top</Name><SRS>EPSG:4326</SRS></Layer>");
// Served in place of capabilities; its text "Missing VERSION" shows up in the log lines.
const std::string kException =
    "<?xml version=\"1.0\"?><ServiceExceptionReport version=\"1.3.0\" xmlns=\"http://www.opengis.net/ogc\">"
    "<ServiceException>Missing VERSION</ServiceException></ServiceExceptionReport>";

using Answers = std::map<std::string, std::pair<std::string, std::string>>;  // version -> (type, body)

// Answers each of the three negotiation requests with what the test gives it.
struct Service {
    LoopbackServer srv;
    // Maps the version parameter ("" when absent) to a content type and body; tests replace it
    // between cases.
    Answers byVersion;
    Service() {
        srv.on("/wms", [this](const httplib::Request& req, httplib::Response& res) {
            // A request without a version parameter looks up the "" entry.
            auto it = byVersion.find(req.has_param("version") ? req.get_param_value("version") : "");
            // Unlisted versions get 404; void(...) lets both paths of the lambda return void.
            if (it == byVersion.end()) return void(res.status = 404);
            res.set_content(it->second.second, it->second.first.c_str());
        });
    }
};

}  // namespace

TEST(WmsCapabilitiesParse, FormatsEndpointsAndServiceTexts) {
    auto caps = parse(wms130(
        "<Title>My title</Title><Abstract>abs</Abstract><KeywordList><Keyword>a</Keyword><Keyword>b</Keyword>"
        "<Keyword>a</Keyword></KeywordList><ContactInformation><ContactPersonPrimary><ContactPerson>Ann</ContactPerson>"
        "<ContactOrganization>Org</ContactOrganization></ContactPersonPrimary>"
        "<ContactElectronicMailAddress>a@b.c</ContactElectronicMailAddress></ContactInformation>",
        wmsGetMap("http://h/get?", "<Format>image/png</Format><Format>image/png; mode=8bit</Format>"
                  "<Format>image/tiff</Format><Format>image/jpeg</Format><Format>IMAGE/GIF</Format>", "http://h/post")));
    ASSERT_TRUE(caps);
    // Only PNG, 8-bit PNG and JPEG remain. image/tiff and the upper-case IMAGE/GIF are not in the
    // list.
    EXPECT_EQ(caps->formats, (std::vector<OgcImageFormat>{Png, Png8, Jpeg}));
    EXPECT_EQ(caps->getMapGetUrl + "|" + caps->getMapPostUrl + "|" + caps->title + "|" + caps->abstract + "|" +
                  caps->contactPerson + "|" + caps->contactOrganization + "|" + caps->contactElectronicMailAddress,
              "http://h/get?|http://h/post|My title|abs|Ann|Org|a@b.c");
    // A set, so the repeated keyword "a" appears once.
    EXPECT_EQ(caps->keywords, (std::set<VxString>{"a", "b"}));
}

TEST(WmsCapabilitiesParse, LayerTreeCrsScalesStylesAndKeywords) {
    auto caps = parse(wms111("<Title>t</Title>",
        "<Layer><Title>root</Title><SRS>EPSG:4326 epsg:3857</SRS><SRS>urn:ogc:def:crs:EPSG::1</SRS>"
        "<LatLonBoundingBox minx=\"-10\" miny=\"-20\" maxx=\"30\" maxy=\"40\"/>"
        "<Style><Name>default</Name><Title>Default</Title></Style>"
        "<Layer><Name>roads</Name><Title>Roads</Title><ScaleHint min=\"1\" max=\"50\"/>"
        "<Style><Name>thin</Name></Style></Layer>"
        "<Layer><Name>rivers</Name><ScaleHint min=\"7\"/><MinScaleDenominator>100</MinScaleDenominator>"
        "<KeywordList><Keyword>org.vxogc.initially.off</Keyword></KeywordList></Layer>"
        "<Layer><Name>lakes</Name><KeywordList><Keyword>x.org.vxogc.initially.off</Keyword></KeywordList></Layer>"
        "</Layer>"));
    ASSERT_TRUE(caps);
    // For this 1.1.1 document, version is 0.
    EXPECT_EQ(caps->version, 0);
    auto root = caps->layer();
    EXPECT_EQ(root->title, "root");
    EXPECT_EQ(root->getLayerBounds(), VxRect(-10, -20, 30, 40));
    // One SRS element holds two space-separated codes. Authorities are upper-cased, pairs are
    // sorted by code, and the URN entry with code 1 is absent.
    EXPECT_EQ(root->supportedCrs, (std::vector<VxOgcWmsServerLayer::CrsPair>{{"EPSG", "3857"}, {"EPSG", "4326"}}));
    ASSERT_EQ(root->layers()->size(), 3u);
    auto roads = root->getChildLayer(0), rivers = root->getChildLayer(1), lakes = root->getChildLayer(2);
    // ScaleHint is a pixel diagonal in metres: 50 m is about 1:126,000; without max it is ignored.
    EXPECT_NEAR(roads->minScale(), 2525.38, 0.01);
    EXPECT_NEAR(roads->maxScale(), 126269.07, 0.01);
    // The ScaleHint without max leaves the scales unset, so MinScaleDenominator 100 sets the
    // minimum and the maximum stays 0.
    EXPECT_EQ((std::vector<double>{rivers->minScale(), rivers->maxScale()}), (std::vector<double>{100, 0}));
    ASSERT_EQ(roads->namedStyles()->size(), 2u);
    // The layer's own style comes first, then the one inherited from the root.
    EXPECT_EQ(roads->namedStyles()->get(0)->name + "," + roads->namedStyles()->get(1)->name, "thin,default");
    // Only the exact keyword disables a layer; with a prefix ("x.") it has no effect.
    EXPECT_EQ((std::vector<bool>{roads->enabled(), rivers->enabled(), lakes->enabled()}),
              (std::vector<bool>{true, false, true}));
    // A layer without its own box reports its parent's bounds.
    EXPECT_EQ(roads->getLayerBounds(), VxRect(-10, -20, 30, 40));
    EXPECT_EQ(caps->crs->id(), "EPSG:3857");  // first usable pair after sorting
    // The authority matches regardless of case; 3035 is not offered.
    EXPECT_TRUE(caps->isCrsSupported(VxCrs::fromAuthorityAndCode("epsg", "4326")));
    EXPECT_FALSE(caps->isCrsSupported(VxCrs::fromAuthorityAndCode("EPSG", "3035")));
    // A copy is another tree sharing the system.
    VxRef<VxOgcWmsCapabilities> copy(caps->clone());
    // Disabling a layer in the copy leaves the original enabled, while both still point at the
    // same system object.
    copy->layer()->getChildLayer(0)->enabled(false);
    EXPECT_TRUE(roads->enabled());
    EXPECT_EQ(copy->crs.get(), caps->crs.get());
    // Deep trees keep unique names.
    std::string deep = "<WMT_MS_Capabilities version=\"1.1.1\"><Capability>";
    // 300 nested layers all named "n". Unique names get a numeric suffix, so the deepest is
    // "n.299", and a tree this deep still parses.
    for (int i = 0; i < 300; ++i) deep += "<Layer><Name>n</Name>";
    for (int i = 0; i < 300; ++i) deep += "</Layer>";
    EXPECT_TRUE(parse(deep + "</Capability></WMT_MS_Capabilities>")->layer()->findLayerByUniqueName("n.299"));
}

// Only a projected box: it names the default CRS and bounds fall back to the world; the geographic
// box comes first and wins over a later CRS:84 one; only the image CRS listed: WGS 84.
TEST(WmsCapabilitiesParse, BoundingBoxRulesAndDefaultCrs) {
    // Each case gives the content of the top layer, the expected default system id, and the
    // bounds.
    const struct { std::string layer, crs; VxRect bounds; } cases[] = {
        {"<CRS>epsg:3035</CRS><BoundingBox CRS=\"EPSG:3035\" minx=\"1\" miny=\"2\" maxx=\"3\" maxy=\"4\"/>"
         "<Layer><Name>a</Name></Layer>", "EPSG:3035", VxRect(-180, -90, 180, 90)},
        {"<EX_GeographicBoundingBox><westBoundLongitude>-5</westBoundLongitude><southBoundLatitude>40"
         "</southBoundLatitude><eastBoundLongitude>10</eastBoundLongitude></EX_GeographicBoundingBox>"
         "<BoundingBox CRS=\"CRS:84\" minx=\"-1\" miny=\"-1\" maxx=\"1\" maxy=\"1\"/>", "CRS:84", VxRect(-5, 40, 10, 0)},
        {"<CRS>CRS:1</CRS>", "EPSG:4326", VxRect(-180, -90, 180, 90)},
    };
    for (const auto& c : cases) {
        // wms130 with an empty service part, so only the layer varies.
        auto caps = parse(wms130("", "<Layer>" + c.layer + "</Layer>"));
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->crs->id(), c.crs) << c.layer;
        EXPECT_EQ(caps->layer()->getLayerBounds(), c.bounds) << c.layer;
    }
    // A layer directly under the root reads like a top layer.
    EXPECT_EQ(parse("<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\"><Layer><Title>T</Title>"
                    "</Layer></WMS_Capabilities>")->layer()->title, "T");
}

// What a document gives: its size limits (validated, and clamped rather than wrapped), the exception
// it is, or no record. The text ends at a zero byte: what follows one is not read.
TEST(WmsCapabilitiesParse, LimitsVersionsExceptionsForeignRootsAndZeroBytes) {
    // Gives the thrown "Id: message", else "WxH" from the record, else "null".
    auto outcome = [](const std::string& doc) {
        std::string size = "null";
        const std::string error = thrown([&] {
            if (auto caps = parse(doc)) size = std::to_string(caps->maxWidth) + "x" + std::to_string(caps->maxHeight);
        });
        return error != "returned" ? error : size;
    };
    LogCapture log;
    // Width 2048 stays, height 8192 is clamped to 4096, and an absent limit reads as 4096.
    // 99999999999 clamps to 4096 instead of wrapping. Zero, negative and non-numeric values (read
    // as 0) are refused. "1.3" is not an accepted version. Exception roots raise with their text
    // or "Unknown exception", HTML gives null, and a zero byte ends the text.
    const std::pair<std::string, std::string> cases[] = {
        {wms130("<MaxWidth>2048</MaxWidth><MaxHeight>8192</MaxHeight>", ""), "2048x4096"},
        {wms130("<MaxWidth>99999999999</MaxWidth>", ""), "4096x4096"},
        {wms130("<MaxWidth>0</MaxWidth>", ""), "WmsServiceException: Invalid MaxWidth: 0"},
        {wms130("<MaxWidth>-5</MaxWidth>", ""), "WmsServiceException: Invalid MaxWidth: -5"},
        {wms130("<MaxHeight>lots</MaxHeight>", ""), "WmsServiceException: Invalid MaxHeight: 0"},
        {"<WMS_Capabilities version=\"1.3\" xmlns=\"http://www.opengis.net/wms\"/>",
         "WmsVersionNotSupported: WMS service version 1.3 is not supported"},
        {"<WMT_MS_Capabilities version=\"1.0.0\"/>", "WmsVersionNotSupported: WMS service version 1.0.0 is not supported"},
        {"<ServiceExceptionReport version=\"1.1.1\"><ServiceException code=\"x\">Bad thing</ServiceException>"
         "</ServiceExceptionReport>",
         "WmsServiceException: \"Bad thing\" from http://test/wms"},
        {"<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows\"><ows:Exception/></ows:ExceptionReport>",
         "WmsServiceException: Unknown exception from http://test/wms"},
        {"<html><body>proxy error</body></html>", "null"},
        {wms130("<Title>a</Title>", "") + std::string(1, '\0') + "garbage", "4096x4096"},
    };
    for (const auto& [doc, expected] : cases) EXPECT_EQ(outcome(doc), expected) << doc;
    // The height clamp is logged once at Info, and exactly two clamp lines appear in all: this one
    // and the 99999999999 width.
    EXPECT_EQ(log.count("Clamping MaxHeight from 8192 to 4096", VxLog::Info), 1u);
    EXPECT_EQ(log.countContaining("Clamping"), 2u);
    // Text that is not XML raises the XML error; the expected prefix keeps the misspelling
    // "GetCapabilites".
    EXPECT_EQ(outcome("not xml at all").rfind("GetCapabilitiesXmlError: Error parsing WMS GetCapabilites response: ", 0),
              0u);
    // A document cut short, and one whose zero byte falls inside the root tag, both give the XML
    // error.
    for (const std::string& doc : {std::string("<WMS_Capabilities version=\"1.3.0\"><Service>"),
                                   std::string("<WMS_Capabilities", 17) + std::string(1, '\0') + "/>"})
        EXPECT_EQ(outcome(doc).rfind("GetCapabilitiesXmlError", 0), 0u) << doc;
}

// Every WMS document of the corpus parses or fails with a catalogued exception, and names the
// server family its file name gives; where OWSLib parsed it, the named layers, GetMap URL and
// formats agree.
TEST(WmsCapabilitiesCorpus, AgreesWithOwslib) {
    using P = VxWmsResolutionParameter;
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    const std::vector<std::string> files = corpusFiles("wms");
    // At least 40 files, matching the lower bound on comparisons at the end.
    ASSERT_GE(files.size(), 40u);
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto& r = ref["files"]["wms/" + f];
        const std::string text = corpusText("wms", f);
        VxRef<VxOgcWmsCapabilities> caps;
        try {
            caps = parse(text);
        } catch (const VxXWmsVersionNotSupported&) {
            // A version refusal is expected only for files the reference marks as kind "other".
            EXPECT_EQ(r.value("kind", ""), "other");
            continue;
        }
        // Every other file yields a record.
        ASSERT_TRUE(caps) << "no record";
        // Only files named wms111* or wms130* are checked for the resolution parameter, chosen by
        // the family in the file name.
        if (f.rfind("wms111", 0) == 0 || f.rfind("wms130", 0) == 0) {
            const P want = f.find("mapserver") != std::string::npos   ? P::MapServer
                           : f.find("geoserver") != std::string::npos ? P::GeoServer
                           : f.find("qgis") != std::string::npos      ? P::Qgis
                                                                      : P::None;
            // MapServer's banner is missing only where its test harness took it out of 1.1.1 answers.
            const bool shown = want != P::MapServer || f.rfind("wms130", 0) == 0 ||
                               text.find("MapServer version") != std::string::npos;
            EXPECT_EQ(caps->resolutionParameter, shown ? want : P::None);
        }
        // The comparisons below apply only where the reference parsed the file.
        if (!r.value("parsed", false)) continue;

        // OWSLib keeps the first of repeated names.
        std::vector<std::string> ours;
        // Repeated names are dropped after their first appearance.
        for (const auto& n : namedLayers(caps->layer()))
            if (std::find(ours.begin(), ours.end(), n) == ours.end()) ours.push_back(n);
        EXPECT_EQ(ours, r["layer_names"].get<std::vector<std::string>>());
        // Title and GetMap URL are compared only where the reference gives a string.
        for (const auto& [key, mine] : {std::pair<const char*, VxString>{"service_title", caps->title},
                                        {"getmap_url", caps->getMapGetUrl}})
            if (r.contains(key) && r[key].is_string()) { EXPECT_EQ(mine.str(), r[key].get<std::string>()) << key; }
        std::vector<OgcImageFormat> expected;
        // The reference formats are mapped to the kinds the parser keeps, in the same order. Other
        // formats have no entry.
        for (const std::string& fmt : r.value("getmap_formats", std::vector<std::string>())) {
            if (fmt == "image/png" || fmt.rfind("image/png;", 0) == 0)
                expected.push_back(fmt.find("mode=8bit") != std::string::npos ? Png8 : Png);
            else if (fmt == "image/jpeg" || fmt == "image/gif")
                expected.push_back(fmt == "image/gif" ? Gif : Jpeg);
        }
        EXPECT_EQ(caps->formats, expected);
        ++compared;
    }
    // Every file read so far must also have been compared, at least 40 of them.
    EXPECT_GE(compared, 40);
}

// The three attempts in order with their exact URLs, the answer taken, and every log line.
TEST(WmsNegotiation, AttemptsInOrderWithExactUrlsAndLogLines) {
    Service s;
    // Each attempt appends these parameters; the second and third also add a version.
    const std::string q = "service=WMS&request=GetCapabilities";
    const struct {  // title: of the document taken, "" for none; log at Info: errors are the exchange's own
        std::string base; Answers answers; std::vector<std::string> targets; const char* title; Lines log;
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
        s.srv.clearRequests();
        LogCapture log(VxLog::Info);
        // Timeout of 5 seconds, no credentials.
        auto caps = VxOgcWmsService::negotiateCapabilities(s.srv.url(c.base), 5, "", "");
        // The title tells which document was taken, or "" when none was.
        EXPECT_EQ(caps ? caps->title.str() : "", c.title);
        std::vector<std::string> targets;
        // Every request target in order, to check both the count and the URLs.
        for (const auto& r : s.srv.requests()) targets.push_back(r.target);
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(log.texts(VxLog::Info), c.log);
    }
}

// WMS and WMTS each take off their own SERVICE and a REQUEST, in any case, wherever they stand.
TEST(WmsNegotiation, ServiceUrlNormalisation) {
    // Both normalizers fit one function-pointer type, so a single table can hold cases for each.
    const auto wms = normalizeServiceUrl, wmts = VxWmtsService::prepareUrl;
    // Each pair gives a URL and its normal form. SERVICE and REQUEST are removed whatever their
    // case and position, and the result always ends in '?' or '&', ready for parameters.
    for (const auto& [normalize, url, normal] : std::vector<std::tuple<decltype(wms), const char*, const char*>>{
             {wms, "http://h/wms", "http://h/wms?"}, {wms, "http://h/wms?SERVICE=WMS&Request=GetCapabilities", "http://h/wms?"},
             {wms, "http://h/wms?request=GetCapabilities&map=a", "http://h/wms?map=a&"}, {wms, "http://h/wms?", "http://h/wms?"},
             {wms, "http://h/wms?map=a&request=getcapabilities&service=wms&", "http://h/wms?map=a&"},
             {wms, "http://h/wms?map=a", "http://h/wms?map=a&"},
             {wmts, "http://h/wmts?SERVICE=WMTS&REQUEST=GetCapabilities", "http://h/wmts?"},
             {wmts, "http://h/wmts?Request=getCapabilities&map=x&service=wmts", "http://h/wmts?map=x&"},
             {wmts, "http://h/wmts?map=x&request=GetCapabilities&key=1", "http://h/wmts?map=x&key=1&"},
             {wmts, "http://h/wmts?map=x&", "http://h/wmts?map=x&"}})
        EXPECT_EQ(normalize(url), normal) << url;
    // The three ways a query is joined on: plain, the WMTS and WMS "?&" form, and the normalizer's.
    using J = VxOgcService::Join;
    const std::tuple<const char*, const char*, const char*, const char*> joins[] = {
        {"http://h/s", "http://h/s?", "http://h/s?", "http://h/s?"},
        {"http://h/s&", "http://h/s&?", "http://h/s&?", "http://h/s&"},
        {"http://h/s?", "http://h/s?", "http://h/s?&", "http://h/s?"},
        {"http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&"},
        {"http://h/s?a=1", "http://h/s?a=1&", "http://h/s?a=1&", "http://h/s?a=1&"}};
    for (const auto& [url, plain, afterBare, keepTrailing] : joins) {
        EXPECT_EQ(VxOgcService::readyForParameters(url), plain) << url;
        EXPECT_EQ(VxOgcService::readyForParameters(url, J::AfterBareQuestionMark), afterBare) << url;
        EXPECT_EQ(VxOgcService::readyForParameters(url, J::KeepTrailingSeparator), keepTrailing) << url;
    }
}

namespace {

// What a layer offers: queryable or not, its first style's first LegendURL, its dimensions.
std::string offers(const VxOgcWmsServerLayer& l) {
    std::string out = l.queryable ? "queryable" : "not queryable";
    // Only the first style's first LegendURL is shown.
    if (l.namedStyles()->size() > 0 && !l.namedStyles()->get(0)->legendUrls.empty()) {
        const VxLegendUrl& u = l.namedStyles()->get(0)->legendUrls.front();
        out += " legend " + u.href.str() + " " + u.format.str() + " " + std::to_string(u.width) + "x" +
               std::to_string(u.height);
    }
    // Each dimension is shown as name:units|default|count|first value; with no values the count is
    // 0 and the last field is empty.
    for (const VxDimension& d : l.dimensions)
        out += " " + d.name.str() + ":" + d.units.str() + "|" + d.defaultValue.str() + "|" + std::to_string(d.count()) +
               "|" + d.value(0).str();
    return out;
}

}  // namespace

// Identify, legend and dimension offers of real documents: GetFeatureInfo (first format) and
// GetLegendGraphic (last format; in the SLD namespace for 1.3.0, in none for 1.1.1), queryable as
// inherited in 1.3.0 only, each style's LegendURL; 1.1.1 declares a dimension on an ancestor
// (Dimension) and gives its values on the layer (Extent), 1.3.0 writes both in one element,
// continuous ranges included.
TEST(WmsCapabilitiesCorpus, IdentifyLegendAndDimensionOffers) {
    // Expected fragments shared by several rows.
    const std::string usgs = "legend http://www.university.edu/legends/usgs.gif image/gif 72x72",
                      clouds = "time:ISO8601|2000-08-22|600|1999-01-01",
                      deegree = "legend http://deegree3-demo.deegree.org/utah-workspace/services/wms?request="
                                "GetLegendGraphic&version=1.3.0&service=WMS&layer=";
    // The service column is the GetFeatureInfo URL with its first format, then " | " and the
    // GetLegendGraphic URL with its last format. The same Clouds layer is queryable in the 1.3.0
    // sample but not in the 1.1.1 one.
    const struct { const char *file, *service, *layer; std::string offers; } rows[] = {  // service: "" not checked
        {"wms130-ogc-sample.xml", "http://hostname/path? text/xml | ", "Clouds", "queryable " + clouds},
        {"wms130-ogc-sample.xml", "", "ROADS_RIVERS", "not queryable " + usgs},
        {"wms111-ogc-sample.xml", "http://hostname:port/path application/vnd.ogc.gml | ", "Clouds",
         "not queryable " + clouds},
        {"wms111-ogc-sample.xml", "", "ROADS_RIVERS", "not queryable " + usgs},
        {"wms130-mapserver-demo.xml", "https://demo.mapserver.org/cgi-bin/wms? text/html | "
         "https://demo.mapserver.org/cgi-bin/wms? image/vnd.jpeg-png8", "cities",
         "queryable legend https://demo.mapserver.org/cgi-bin/wms?version=1.3.0&service=WMS&request=GetLegendGraphic"
         "&sld_version=1.1.0&layer=cities&format=image/png&STYLE=default image/png 192x41"},
        {"wms111-geoserver-fmi-dimensions.xml", "http://testHost:8080/geoserver/wms?SERVICE=WMS& text/plain | "
         "http://testHost:8080/geoserver/wms?SERVICE=WMS& image/gif", "", ""},
        {"wms111-globe-inherited-dimension.xml", "", "RTOPO", "not queryable legend http://globe.digitalearth.gov/"
         "gsfc/en/icons/colorbars/topo.h.gif image/gif 180x50 time:ISO8601|1994-12-31|1|1994-12-31 "
         "depth:centimeters||0| hour:hour||0|"},
        {"wms130-deegree.xml", "", "WeatherStations", "queryable " + deegree + "WeatherStations&style=Weatherstations"
         "&format=image/png image/png 174x27 time:ISO8601|2009-01-01T00:00:00Z|2|2009-01-01T00:00:00Z"},
        {"wms130-deegree.xml", "", "DEM30", "queryable " + deegree + "DEM30&style=DEM&format=image/png image/png 96x378 "
         "elevation:CRS:88|0/3500/0|2|0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.layer);
        VxRef<VxOgcWmsCapabilities> caps = parse(corpusText("wms", r.file));
        ASSERT_TRUE(caps);
        // The legend format is omitted entirely when none is listed.
        const auto& info = caps->featureInfoFormats, &legend = caps->legendGraphicFormats;
        if (*r.service) {
            EXPECT_EQ(caps->getFeatureInfoUrl.str() + " " + (info.empty() ? "" : info.front().str()) + " | " +
                          caps->getLegendGraphicUrl.str() + (legend.empty() ? "" : " " + legend.back().str()),
                      r.service);
        }
        // An empty layer ends the row after the service check.
        if (!*r.layer) continue;
        // Layers are looked up by their unique name.
        const auto l = caps->layer()->findLayerByUniqueName(r.layer);
        ASSERT_TRUE(l);
        EXPECT_EQ(offers(*l), r.offers);
    }
}

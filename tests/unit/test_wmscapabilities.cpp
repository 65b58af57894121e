#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "ogc/errors.h"
#include "ogc/wmsservice.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/ogcdocs.h"

namespace {

VxRef<VxOgcWmsCapabilities> parse(const std::string& doc) {
    return VxOgcWmsService::parseCapabilities(doc, "http://test/wms");
}

std::vector<std::string> namedLayers(const VxRef<VxOgcWmsServerLayer>& l) {
    std::vector<std::string> out;
    if (!l->name().isEmpty()) out.push_back(l->name().str());
    for (size_t i = 0; i < l->layers()->size(); ++i) {
        auto sub = namedLayers(l->getChildLayer(static_cast<unsigned>(i)));
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

}  // namespace

TEST(WmsCapabilitiesParse, ServiceLimitsAreValidatedAndClamped) {
    LogCapture log;
    const std::pair<std::string, std::string> cases[] = {
        {"<MaxWidth>2048</MaxWidth><MaxHeight>8192</MaxHeight>", "2048x4096"},
        {"<MaxWidth>99999999999</MaxWidth>", "4096x4096"},  // clamped, not wrapped around
        {"<MaxWidth>0</MaxWidth>", "WmsServiceException: Invalid MaxWidth: 0"},
        {"<MaxWidth>-5</MaxWidth>", "WmsServiceException: Invalid MaxWidth: -5"},
        {"<MaxHeight>lots</MaxHeight>", "WmsServiceException: Invalid MaxHeight: 0"},
    };
    for (const auto& [service, expected] : cases) {
        std::string size;
        const std::string error = thrown([&, s = service] {
            auto caps = parse(wms130(s, ""));
            size = std::to_string(caps->maxWidth) + "x" + std::to_string(caps->maxHeight);
        });
        EXPECT_EQ(size.empty() ? error : size, expected) << service;
    }
    EXPECT_EQ(log.count("Clamping MaxHeight from 8192 to 4096", VxLog::Info), 1u);
    EXPECT_EQ(log.countContaining("Clamping"), 2u);
}

TEST(WmsCapabilitiesParse, FormatsEndpointsAndServiceTexts) {
    auto caps = parse(wms130(
        "<Title>My title</Title><Abstract>abs</Abstract><KeywordList><Keyword>a</Keyword><Keyword>b</Keyword>"
        "<Keyword>a</Keyword></KeywordList><ContactInformation><ContactPersonPrimary><ContactPerson>Ann</ContactPerson>"
        "<ContactOrganization>Org</ContactOrganization></ContactPersonPrimary>"
        "<ContactElectronicMailAddress>a@b.c</ContactElectronicMailAddress></ContactInformation>",
        wmsGetMap("http://h/get?", "<Format>image/png</Format><Format>image/png; mode=8bit</Format>"
                  "<Format>image/tiff</Format><Format>image/jpeg</Format><Format>IMAGE/GIF</Format>", "http://h/post")));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->formats, (std::vector<OgcImageFormat>{Png, Png8, Jpeg}));
    EXPECT_EQ(caps->getMapGetUrl + "|" + caps->getMapPostUrl + "|" + caps->title + "|" + caps->abstract + "|" +
                  caps->contactPerson + "|" + caps->contactOrganization + "|" + caps->contactElectronicMailAddress,
              "http://h/get?|http://h/post|My title|abs|Ann|Org|a@b.c");
    EXPECT_EQ(caps->keywords, (std::set<VxString>{"a", "b"}));
    EXPECT_EQ(caps->maxWidth, 4096);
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
    EXPECT_EQ(caps->version, 0);
    auto root = caps->layer();
    EXPECT_EQ(root->title, "root");
    EXPECT_EQ(root->getLayerBounds(), VxRect(-10, -20, 30, 40));
    EXPECT_EQ(root->supportedCrs, (std::vector<VxOgcWmsServerLayer::CrsPair>{{"EPSG", "3857"}, {"EPSG", "4326"}}));
    ASSERT_EQ(root->layers()->size(), 3u);
    auto roads = root->getChildLayer(0), rivers = root->getChildLayer(1), lakes = root->getChildLayer(2);
    // ScaleHint is a pixel diagonal in metres: 50 m is about 1:126,000.
    EXPECT_NEAR(roads->minScale(), 2525.38, 0.01);
    EXPECT_NEAR(roads->maxScale(), 126269.07, 0.01);
    EXPECT_EQ(rivers->minScale(), 100);  // ScaleHint without max is ignored
    EXPECT_EQ(rivers->maxScale(), 0);
    ASSERT_EQ(roads->namedStyles()->size(), 2u);
    EXPECT_EQ(roads->namedStyles()->get(0)->name, "thin");
    EXPECT_EQ(roads->namedStyles()->get(1)->name, "default");
    EXPECT_TRUE(roads->enabled());
    EXPECT_FALSE(rivers->enabled());
    EXPECT_TRUE(lakes->enabled());
    EXPECT_EQ(roads->getLayerBounds(), VxRect(-10, -20, 30, 40));
    EXPECT_EQ(caps->crs->id(), "EPSG:3857");  // first usable pair after sorting
    EXPECT_TRUE(caps->isCrsSupported(VxCrs::fromAuthorityAndCode("epsg", "4326")));
    EXPECT_FALSE(caps->isCrsSupported(VxCrs::fromAuthorityAndCode("EPSG", "3035")));
    // A copy is another tree sharing the system.
    VxRef<VxOgcWmsCapabilities> copy(caps->clone());
    copy->layer()->getChildLayer(0)->enabled(false);
    EXPECT_TRUE(roads->enabled());
    EXPECT_EQ(copy->crs.get(), caps->crs.get());
    EXPECT_NE(copy->layer().get(), caps->layer().get());

    // Deep trees keep unique names.
    std::string deep = "<WMT_MS_Capabilities version=\"1.1.1\"><Capability>";
    for (int i = 0; i < 300; ++i) deep += "<Layer><Name>n</Name>";
    for (int i = 0; i < 300; ++i) deep += "</Layer>";
    EXPECT_TRUE(parse(deep + "</Capability></WMT_MS_Capabilities>")->layer()->findLayerByUniqueName("n.299"));
}

TEST(WmsCapabilitiesParse, BoundingBoxRulesAndDefaultCrs) {
    // Only a projected BoundingBox: it names the default CRS; bounds fall back to the world.
    auto caps = parse(wms130("", "<Layer><CRS>epsg:3035</CRS><BoundingBox CRS=\"EPSG:3035\" minx=\"1\" miny=\"2\" "
                                 "maxx=\"3\" maxy=\"4\"/><Layer><Name>a</Name></Layer></Layer>"));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->crs->id(), "EPSG:3035");
    EXPECT_EQ(caps->layer()->getLayerBounds(), VxRect(-180, -90, 180, 90));
    EXPECT_EQ(caps->layer()->supportedCrs.front().first, "EPSG");

    // The geographic box comes first and wins over a later CRS:84 box.
    caps = parse(wms130("", "<Layer><EX_GeographicBoundingBox><westBoundLongitude>-5</westBoundLongitude>"
                            "<southBoundLatitude>40</southBoundLatitude><eastBoundLongitude>10</eastBoundLongitude>"
                            "</EX_GeographicBoundingBox><BoundingBox CRS=\"CRS:84\" minx=\"-1\" miny=\"-1\" "
                            "maxx=\"1\" maxy=\"1\"/></Layer>"));
    EXPECT_EQ(caps->layer()->getLayerBounds(), VxRect(-5, 40, 10, 0));
    EXPECT_EQ(caps->crs->id(), "CRS:84");

    // Only the image CRS listed: WGS 84.
    caps = parse(wms130("", "<Layer><CRS>CRS:1</CRS></Layer>"));
    EXPECT_EQ(caps->crs.get(), VxCrs::wgs84LongLat().get());

    // A layer directly under the root reads like a top layer.
    caps = parse("<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\"><Layer><Title>T</Title>"
                 "</Layer></WMS_Capabilities>");
    EXPECT_EQ(caps->layer()->title, "T");
}

// The text ends at a zero byte: what follows one is not read.
TEST(WmsCapabilitiesParse, VersionsExceptionsForeignRootsAndZeroBytes) {
    auto outcome = [](const std::string& doc) {
        bool record = false;
        const std::string error = thrown([&] { record = bool(parse(doc)); });
        return error != "returned" ? error : record ? "record" : "null";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"<WMS_Capabilities version=\"1.3\" xmlns=\"http://www.opengis.net/wms\"/>",
         "WmsVersionNotSupported: WMS service version 1.3 is not supported"},
        {"<WMT_MS_Capabilities version=\"1.0.0\"/>", "WmsVersionNotSupported: WMS service version 1.0.0 is not supported"},
        {"<ServiceExceptionReport version=\"1.1.1\"><ServiceException code=\"x\">Bad thing</ServiceException>"
         "</ServiceExceptionReport>",
         "WmsServiceException: \"Bad thing\" from http://test/wms"},
        {"<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows\"><ows:Exception/></ows:ExceptionReport>",
         "WmsServiceException: Unknown exception from http://test/wms"},
        {"<html><body>proxy error</body></html>", "null"},
        {wms130("<Title>a</Title>", "") + std::string(1, '\0') + "garbage", "record"},
    };
    for (const auto& [doc, expected] : cases) EXPECT_EQ(outcome(doc), expected) << doc;
    EXPECT_EQ(outcome("not xml at all").rfind("GetCapabilitiesXmlError: Error parsing WMS GetCapabilites response: ", 0), 0u);
    for (const std::string& doc : {std::string("<WMS_Capabilities version=\"1.3.0\"><Service>"),
                                   std::string("<WMS_Capabilities", 17) + std::string(1, '\0') + "/>"})
        EXPECT_EQ(outcome(doc).rfind("GetCapabilitiesXmlError", 0), 0u) << doc;
}

// Every WMS document of the corpus parses or fails with a catalogued exception; where
// OWSLib parsed it, the named layers, GetMap URL and formats agree.
TEST(WmsCapabilitiesCorpus, AgreesWithOwslib) {
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    const std::vector<std::string> files = corpusFiles("wms");
    ASSERT_GE(files.size(), 40u);
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto& r = ref["files"]["wms/" + f];
        VxRef<VxOgcWmsCapabilities> caps;
        try {
            caps = parse(corpusText("wms", f));
        } catch (const VxXWmsVersionNotSupported&) {
            EXPECT_EQ(r.value("kind", ""), "other");
            continue;
        }
        ASSERT_TRUE(caps) << "no record";
        if (!r.value("parsed", false)) continue;

        // OWSLib keeps the first of repeated names.
        std::vector<std::string> ours;
        for (const auto& n : namedLayers(caps->layer()))
            if (std::find(ours.begin(), ours.end(), n) == ours.end()) ours.push_back(n);
        EXPECT_EQ(ours, r["layer_names"].get<std::vector<std::string>>());
        if (r.contains("service_title") && r["service_title"].is_string()) {
            EXPECT_EQ(caps->title.str(), r["service_title"].get<std::string>());
        }
        if (r.contains("getmap_url") && r["getmap_url"].is_string()) {
            EXPECT_EQ(caps->getMapGetUrl.str(), r["getmap_url"].get<std::string>());
        }
        std::vector<OgcImageFormat> expected;
        if (r.contains("getmap_formats") && r["getmap_formats"].is_array())
            for (const std::string fmt : r["getmap_formats"]) {
                if (fmt == "image/png" || fmt.rfind("image/png;", 0) == 0)
                    expected.push_back(fmt.find("mode=8bit") != std::string::npos ? Png8 : Png);
                else if (fmt == "image/jpeg") expected.push_back(Jpeg);
                else if (fmt == "image/gif") expected.push_back(Gif);
            }
        EXPECT_EQ(caps->formats, expected);
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

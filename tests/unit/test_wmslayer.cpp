#include <gtest/gtest.h>

#include <tuple>

#include "ogc/errors.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"

namespace {

std::string caps130(const std::string& formats, const std::string& layers, const std::string& service = "") {
    return wms130(service, wmsGetMap("http://127.0.0.1:1/map?", formats) + layers);
}

const char* kPng = "<Format>image/png</Format>";
const char* kRoads =
    "<Layer><Title>root</Title><CRS>EPSG:4326</CRS><CRS>EPSG:3857</CRS><Layer><Name>roads</Name></Layer></Layer>";

// One loopback service whose capabilities document the test chooses; the layer is initialized.
struct CapsServer : WmsLoopback {
    VxRef<VxOgcWmsLayer> layer(const std::string& document, VxOgcWmsLayerParams p = VxOgcWmsLayerParams()) {
        capabilities = document;
        VxRef<VxOgcWmsLayer> l = WmsLoopback::layer(p);
        l->initialize(false);
        return l;
    }
};

VxString request(VxOgcWmsLayer& l, const VxRect& bounds, const char* crs = "EPSG:4326", double scale = 1000) {
    return l.buildRequest(256, 256, scale, bounds, VxCrs::fromUrn(crs));
}

}  // namespace

TEST(WmsLayerRequest, ExactGetMapQueryForBothVersions) {
    CapsServer s;
    auto l130 = s.layer(caps130(kPng, kRoads));
    EXPECT_EQ(request(*l130, VxRect(10, 55, 20, 60)),
              "VERSION=1.3.0&REQUEST=GetMap&CRS=EPSG:4326&BBOX=55.000000,10.000000,60.000000,20.000000"
              "&width=256&height=256&LAYERS=roads&STYLES=&FORMAT=image/png&TRANSPARENT=TRUE");
    // Web Mercator keeps x, y order; CRS:84 is named by its own authority.
    EXPECT_EQ(request(*l130, VxRect(0, 0, 1000000, 1000000), "EPSG:3857").str().substr(0, 102),
              "VERSION=1.3.0&REQUEST=GetMap&CRS=EPSG:3857&BBOX=0.000000,0.000000,1000000.000000,1000000.000000&width=");
    EXPECT_NE(request(*l130, VxRect(10, 55, 20, 60), "CRS:84").str().find("&CRS=CRS:84&BBOX=10.000000,55.0"),
              std::string::npos);

    auto l111 = s.layer(wms111("", wmsGetMap("http://127.0.0.1:1/map?") +
                                       "<Layer><SRS>EPSG:4326</SRS><Layer><Name>roads</Name></Layer></Layer>"));
    EXPECT_EQ(request(*l111, VxRect(10, 55, 20, 60)),
              "VERSION=1.1.1&REQUEST=GetMap&SRS=EPSG:4326&BBOX=10.000000,55.000000,20.000000,60.000000"
              "&width=256&height=256&LAYERS=roads&STYLES=&FORMAT=image/png&TRANSPARENT=TRUE");
}

TEST(WmsLayerRequest, LayerAndStyleListsMergeGroupsOnlyWhenSound) {
    CapsServer s;
    auto l = s.layer(caps130(kPng,
        "<Layer><CRS>EPSG:4326</CRS><Layer><Name>a</Name></Layer><Layer><Name>b</Name>"
        "<Style><Name>s</Name></Style></Layer></Layer>"));
    l->findLayerByUniqueName("b")->style("s");
    EXPECT_NE(request(*l, VxRect(0, 0, 1, 1)).str().find("&LAYERS=a,b&STYLES=,s&"), std::string::npos);

    // A named group whose leaves all use the default style goes out once, by its name.
    auto g = s.layer(caps130(kPng,
        "<Layer><CRS>EPSG:4326</CRS><Layer><Name>group</Name><Style><Name>gs</Name></Style>"
        "<Layer><Name>x</Name></Layer><Layer><Name>y</Name></Layer></Layer><Layer><Name>z</Name></Layer></Layer>"));
    EXPECT_NE(request(*g, VxRect(0, 0, 1, 1)).str().find("&LAYERS=group,z&STYLES=&"), std::string::npos);
    // The same style, offered by the group, on every leaf: still merged, with that style.
    g->findLayerByUniqueName("x")->style("gs");
    g->findLayerByUniqueName("y")->style("gs");
    EXPECT_NE(request(*g, VxRect(0, 0, 1, 1)).str().find("&LAYERS=group,z&STYLES=gs,&"), std::string::npos);
    // Mixed styles, or a disabled leaf, list the leaves one by one.
    g->findLayerByUniqueName("y")->style("");
    EXPECT_NE(request(*g, VxRect(0, 0, 1, 1)).str().find("&LAYERS=x,y,z&STYLES=gs,,&"), std::string::npos);
    g->findLayerByUniqueName("x")->style("");
    g->findLayerByUniqueName("x")->enabled(false);
    EXPECT_NE(request(*g, VxRect(0, 0, 1, 1)).str().find("&LAYERS=y,z&STYLES=&"), std::string::npos);
}

TEST(WmsLayerRequest, VisibilityByScaleAndArea) {
    CapsServer s;
    VxOgcWmsLayerParams p;
    p.time = VxString("2020-01-01");
    auto l = s.layer(caps130(kPng,
        "<Layer><CRS>EPSG:4326</CRS><EX_GeographicBoundingBox><westBoundLongitude>0</westBoundLongitude>"
        "<southBoundLatitude>0</southBoundLatitude><eastBoundLongitude>10</eastBoundLongitude>"
        "<northBoundLatitude>10</northBoundLatitude></EX_GeographicBoundingBox>"
        "<Layer><Name>near</Name><MaxScaleDenominator>5000</MaxScaleDenominator></Layer>"
        "<Layer><Name>far</Name><MinScaleDenominator>5000</MinScaleDenominator></Layer></Layer>"), p);
    EXPECT_NE(request(*l, VxRect(1, 1, 2, 2), "EPSG:4326", 1000).str().find("&LAYERS=near&"), std::string::npos);
    EXPECT_NE(request(*l, VxRect(1, 1, 2, 2), "EPSG:4326", 5000).str().find("&LAYERS=far&"), std::string::npos);
    // Outside the layers' bounds: nothing to request, TIME or not.
    EXPECT_EQ(request(*l, VxRect(50, 50, 60, 60)), "");
    // The area is compared in geographic coordinates whatever the request CRS.
    EXPECT_NE(request(*l, VxRect(100000, 100000, 200000, 200000), "EPSG:3857", 1000).str().find("&TIME=2020-01-01"),
              std::string::npos);
}

TEST(WmsLayerRequest, FormatBackgroundAndExtraParameters) {
    CapsServer s;
    VxOgcWmsLayerParams p;
    p.transparent = false;
    p.background = VxColor(255, 128, 0, 255);
    p.format = Jpeg;
    p.elevation = VxString("100");
    p.dimensionValues = VxString("DIM_RUN=a b");
    p.vendorSpecificParameters = VxString("map=x");
    auto l = s.layer(caps130("<Format>image/png</Format><Format>image/gif</Format>", kRoads), p);
    const std::string q = request(*l, VxRect(0, 0, 1, 1)).str();
    EXPECT_EQ(q.substr(q.find("&FORMAT=")), "&FORMAT=image/png&BGCOLOR=0xFF8000&ELEVATION=100&DIM_RUN=a b&map=x");

    // The format follows the wish and what the service offers.
    VxOgcWmsLayerParams any, opaque, png8;
    opaque.transparent = false;
    png8.format = Png8;
    const std::tuple<std::string, VxOgcWmsLayerParams, std::string> choices[] = {
        {"<Format>image/jpeg</Format><Format>image/gif</Format>", any, "&FORMAT=image/gif&"},
        {"<Format>image/gif</Format><Format>image/jpeg</Format>", opaque, "&FORMAT=image/jpeg&"},
        {"<Format>image/png</Format><Format>image/png; mode=8bit</Format>", png8, "&FORMAT=image/png; mode=8bit&"}};
    for (const auto& [formats, params, expected] : choices)
        EXPECT_NE(request(*s.layer(caps130(formats, kRoads), params), VxRect(0, 0, 1, 1)).str().find(expected),
                  std::string::npos) << expected;
}

TEST(WmsLayerInit, CrsSizeLimitsExplicitLayersAndErrors) {
    CapsServer s;
    auto l = s.layer(caps130(kPng, kRoads, "<MaxWidth>1000</MaxWidth><MaxHeight>500</MaxHeight>"));
    EXPECT_EQ(l->selectRequestCrs(VxCrs::fromUrn("EPSG:3857")).get(), VxCrs::fromUrn("EPSG:3857").get());
    // Not listed: the service's default CRS (the first of its list).
    EXPECT_EQ(l->selectRequestCrs(VxCrs::fromUrn("EPSG:3035")).get(), VxCrs::fromUrn("EPSG:3857").get());
    EXPECT_TRUE(l->supportedImageSize(1000, 500));
    EXPECT_FALSE(l->supportedImageSize(1001, 500));
    EXPECT_FALSE(l->supportedImageSize(1000, 501));

    // Explicit layers: the root's name wins over all others; unknown names are skipped with a warning.
    const std::string tree =
        "<Layer><Name>root</Name><CRS>EPSG:4326</CRS><Layer><Name>g</Name><Layer><Name>a</Name></Layer></Layer>"
        "<Layer><Name>b</Name></Layer></Layer>";
    VxOgcWmsLayerParams p;
    p.explicitLayers = std::vector<VxString>{"a", "nope", "g"};
    LogCapture log(VxLog::Warning);
    auto e = s.layer(caps130(kPng, tree), p);
    // A group is taken without its children.
    EXPECT_EQ(e->cacheId(), s.srv.url("/wms") + "(a(),g())");
    EXPECT_EQ(log.count("Could not find explicit layer nope in WMS service at " + s.srv.url("/wms") + "?",
                        VxLog::Warning), 1u);
    EXPECT_NE(request(*e, VxRect(0, 0, 1, 1)).str().find("&LAYERS=a,g&"), std::string::npos);
    p.explicitLayers = std::vector<VxString>{"b", "root", "a"};
    EXPECT_EQ(s.layer(caps130(kPng, tree), p)->cacheId(), s.srv.url("/wms") + "(root(g(a()),b()))");

    p.explicitStyles = std::vector<VxString>{"s"};
    EXPECT_THROW(VxOgcWmsLayer{p}, VxXOgcWmsError);

    // No layers, no endpoint, a bad endpoint.
    const std::pair<std::string, std::string> failures[] = {
        {caps130(kPng, ""), "OgcWmsError: No layers provided by WMS service."},
        {wms130("", kRoads), "OgcWmsError: GET or POST url is missing in GetCapabilities response."},
        {wms130("", wmsGetMap("ftp://x/", "") + kRoads), "InvalidUrl: Invalid URL: ftp://x/"}};
    for (const auto& [doc, message] : failures) {
        s.capabilities = doc;
        VxOgcWmsLayer bad(VxString(s.srv.url("/wms")));
        EXPECT_EQ(thrown([&] { bad.initialize(false); }), message);
    }
}

TEST(WmsLayerState, CacheIdChangeCounterCopiesAndReset) {
    CapsServer s;
    auto l = s.layer(wms111("", wmsGetMap("http://127.0.0.1:1/map?") + "<Layer><Name>r</Name><SRS>EPSG:4326</SRS>"
                                "<Layer><Name>a</Name></Layer><Layer><Name>b</Name></Layer></Layer>"));
    const std::string url = s.srv.url("/wms");
    EXPECT_EQ(l->cacheId(), url + "(r(a(),b()))");
    const unsigned before = l->changeCounter();
    l->findLayerByUniqueName("a")->enabled(false);
    EXPECT_EQ(l->changeCounter(), before + 1);
    EXPECT_EQ(l->cacheId(), url + "(r(b()))");

    // A copy is an independent tree sharing the capabilities.
    VxRef<VxOgcWmsLayer> copy = l->cloneWithMap(nullptr).cast<VxOgcWmsLayer>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->cacheId(), l->cacheId());
    copy->findLayerByUniqueName("b")->enabled(false);
    EXPECT_EQ(l->cacheId(), url + "(r(b()))");
    EXPECT_EQ(copy->capabilities().get(), l->capabilities().get());
    EXPECT_EQ(s.capabilityRequests.load(), 1);

    l->reset();
    EXPECT_EQ(l->serviceUrl(), "");
    ASSERT_EQ(l->layers()->size(), 1u);  // the next use negotiates again
    EXPECT_EQ(s.capabilityRequests.load(), 2);
    EXPECT_TRUE(l->findLayerByUniqueName("a")->enabled());
}

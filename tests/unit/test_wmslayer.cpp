// The WMS layer's GetMap requests, initialization and state, and the tree of server layers under it.
#include <gtest/gtest.h>

#include <tuple>

#include "ogc/errors.h"
#include "ogc/ogcwmsserverlayer.h"
#include "ogc/ogcwmtsstyle.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"

namespace {
using Layer = VxOgcWmsServerLayer;

// Builds a bare server layer with the given name and one named style per entry, each built from
// that string alone. It is attached under parent only when parent is non-null, so passing nullptr
// yields a root.
VxRef<Layer> add(const VxRef<Layer>& parent, const char* name, std::vector<const char*> styles = {}) {
    VxRef<Layer> l(new Layer());
    l->name(name);
    for (const char* s : styles) l->namedStyles()->push_back(VxRef<VxOgcWmsNamedStyle>(new VxOgcWmsNamedStyle(s, s, "")));
    if (parent) parent->addChildLayer(l);
    return l;
}

// Joins the style names in list order with commas; the conditional adds no separator before the
// first, so a layer without styles gives an empty string.
std::string styleNames(const VxRef<Layer>& l) {
    std::string out;
    for (size_t i = 0; i < l->namedStyles()->size(); ++i) out += (i ? "," : "") + l->namedStyles()->get(i)->name.str();
    return out;
}

// Wraps a GetMap section offering the given formats, then the layer XML, in a 1.3.0 capabilities
// document; service carries service-level elements such as size limits. The request tests only
// read this GetMap address back from built query strings.
std::string caps130(const std::string& formats, const std::string& layers, const std::string& service = "") {
    return wms130(service, wmsGetMap("http://127.0.0.1:1/map?", formats) + layers);
}

const char* kPng = "<Format>image/png</Format>";
// An unnamed, titled root listing two CRS above a single named leaf, so the request lists just
// roads.
const char* kRoads =
    "<Layer><Title>root</Title><CRS>EPSG:4326</CRS><CRS>EPSG:3857</CRS><Layer><Name>roads</Name></Layer></Layer>";

// One loopback service whose capabilities document the test chooses; the layer is initialized.
struct CapsServer : WmsLoopback {
    // The document must be stored before the layer is created so the loopback serves it when the
    // layer fetches capabilities; the layer comes back already initialized.
    VxRef<VxOgcWmsLayer> layer(const std::string& document, VxOgcWmsLayerParams p = VxOgcWmsLayerParams()) {
        capabilities = document;
        VxRef<VxOgcWmsLayer> l = WmsLoopback::layer(p);
        l->initialize(false);
        return l;
    }
};

// Every view in these tests is a 256 by 256 image; the CRS is looked up from its URN on each call.
VxString request(VxOgcWmsLayer& l, const VxRect& bounds, const char* crs = "EPSG:4326", double scale = 1000) {
    return l.buildRequest(256, 256, scale, bounds, VxCrs::fromUrn(crs));
}

// Whether the GetMap query for this view holds part.
testing::AssertionResult asks(VxOgcWmsLayer& l, const std::string& part, const VxRect& bounds = VxRect(0, 0, 1, 1),
                              const char* crs = "EPSG:4326", double scale = 1000) {
    // A substring test, so a case can pin one parameter without spelling out the whole query; on
    // failure the full query is printed.
    const std::string q = request(l, bounds, crs, scale).str();
    if (q.find(part) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << q << " lacks " << part;
}

}  // namespace

// Each GetMap query a view builds, whole or (from "&") a part of it: both versions and their axis
// order, the layer and style lists (a named group goes out once, by its name, only while every
// leaf is on and agrees on a style the group offers), visibility by scale and by area (compared in
// geographic coordinates whatever the request CRS), the format as wished and offered, background
// and extra parameters.
TEST(WmsLayerRequest, GetMapQueries) {
    // Two leaves under a root: a has no style and b offers style s.
    const std::string ab = caps130(kPng, "<Layer><CRS>EPSG:4326</CRS><Layer><Name>a</Name></Layer><Layer><Name>b"
                                         "</Name><Style><Name>s</Name></Style></Layer></Layer>");
    // A named group offering style gs over leaves x and y, next to a sibling leaf z.
    const std::string group = caps130(kPng, "<Layer><CRS>EPSG:4326</CRS><Layer><Name>group</Name><Style><Name>gs</Name>"
        "</Style><Layer><Name>x</Name></Layer><Layer><Name>y</Name></Layer></Layer><Layer><Name>z</Name></Layer></Layer>");
    // A root whose geographic box is 0..10 in both axes, with near drawn only below scale 5000 and
    // far only from 5000 up.
    const std::string scaled = caps130(kPng,
        "<Layer><CRS>EPSG:4326</CRS><EX_GeographicBoundingBox><westBoundLongitude>0</westBoundLongitude>"
        "<southBoundLatitude>0</southBoundLatitude><eastBoundLongitude>10</eastBoundLongitude>"
        "<northBoundLatitude>10</northBoundLatitude></EX_GeographicBoundingBox>"
        "<Layer><Name>near</Name><MaxScaleDenominator>5000</MaxScaleDenominator></Layer>"
        "<Layer><Name>far</Name><MinScaleDenominator>5000</MinScaleDenominator></Layer></Layer>");
    // The same roads tree in version 1.1.1, which uses SRS in place of CRS.
    const std::string v111 = wms111("", wmsGetMap("http://127.0.0.1:1/map?") +
                                            "<Layer><SRS>EPSG:4326</SRS><Layer><Name>roads</Name></Layer></Layer>");
    // any keeps every default; extras wishes JPEG with an orange background, no transparency,
    // elevation, a raw dimension pair and vendor parameters.
    VxOgcWmsLayerParams any, timed, extras, opaque, png8;
    timed.time = VxString("2020-01-01");
    extras.transparent = opaque.transparent = false;
    extras.background = VxColor(255, 128, 0, 255);
    extras.format = Jpeg;
    extras.elevation = VxString("100"), extras.dimensionValues = VxString("DIM_RUN=a b");
    extras.vendorSpecificParameters = VxString("map=x"), png8.format = Png8;
    // The shared tail for the roads leaf: fixed image size, one layer with an empty style, and
    // PNG.
    const std::string roads = "&width=256&height=256&LAYERS=roads&STYLES=&FORMAT=image/png";
    // dk spans longitudes 10..20 and latitudes 55..60, so axis order shows plainly in BBOX.
    const VxRect unit(0, 0, 1, 1), dk(10, 55, 20, 60);
    // In 1.3.0 with EPSG:4326 BBOX goes latitude first (55,10,60,20); EPSG:3857, CRS:84 and every
    // 1.1.1 request go x first. For the group, nothing styled gives group,z; both leaves on gs
    // give group,z with gs; only x on gs breaks it into x,y,z; x off leaves y,z. When no layer has
    // a style STYLES is empty, not a run of commas.
    const struct {
        std::string doc; const VxOgcWmsLayerParams& p;
        // Each tuple names a leaf by unique name and sets its style and enabled flag before the
        // request is built.
        std::vector<std::tuple<const char*, const char*, bool>> leaves;  // style and enabled
        // For scaled, scale 1000 keeps only near and 5000 only far, so the limit counts toward
        // far. A view at 50..60 lies outside the 0..10 box and gives an empty query. A 3857 view
        // of 1e5..2e5 metres is roughly 0.9..1.8 degrees, inside the box, so it is asked for with
        // TIME.
        VxRect bounds; const char* crs; double scale; std::string expected;
    } cases[] = {
        {caps130(kPng, kRoads), any, {}, dk, "EPSG:4326", 1000, "VERSION=1.3.0&REQUEST=GetMap&CRS=EPSG:4326&BBOX="
         "55.000000,10.000000,60.000000,20.000000" + roads + "&TRANSPARENT=TRUE"},
        {caps130(kPng, kRoads), any, {}, VxRect(0, 0, 1e6, 1e6), "EPSG:3857", 1000, "VERSION=1.3.0&REQUEST=GetMap&"
         "CRS=EPSG:3857&BBOX=0.000000,0.000000,1000000.000000,1000000.000000" + roads + "&TRANSPARENT=TRUE"},
        {caps130(kPng, kRoads), any, {}, dk, "CRS:84", 1000, "&CRS=CRS:84&BBOX=10.000000,55.0"},
        {v111, any, {}, dk, "EPSG:4326", 1000, "VERSION=1.1.1&REQUEST=GetMap&SRS=EPSG:4326&BBOX="
         "10.000000,55.000000,20.000000,60.000000" + roads + "&TRANSPARENT=TRUE"},
        {ab, any, {{"b", "s", true}}, unit, "EPSG:4326", 1000, "&LAYERS=a,b&STYLES=,s&"},
        {group, any, {}, unit, "EPSG:4326", 1000, "&LAYERS=group,z&STYLES=&"},
        {group, any, {{"x", "gs", true}, {"y", "gs", true}}, unit, "EPSG:4326", 1000, "&LAYERS=group,z&STYLES=gs,&"},
        {group, any, {{"x", "gs", true}}, unit, "EPSG:4326", 1000, "&LAYERS=x,y,z&STYLES=gs,,&"},
        {group, any, {{"x", "", false}}, unit, "EPSG:4326", 1000, "&LAYERS=y,z&STYLES=&"},
        {scaled, timed, {}, VxRect(1, 1, 2, 2), "EPSG:4326", 1000, "&LAYERS=near&"},
        {scaled, timed, {}, VxRect(1, 1, 2, 2), "EPSG:4326", 5000, "&LAYERS=far&"},
        {scaled, timed, {}, VxRect(50, 50, 60, 60), "EPSG:4326", 1000, ""},  // outside: nothing, TIME or not
        {scaled, timed, {}, VxRect(1e5, 1e5, 2e5, 2e5), "EPSG:3857", 1000, "&TIME=2020-01-01"},
        {caps130("<Format>image/png</Format><Format>image/gif</Format>", kRoads), extras, {}, unit, "EPSG:4326", 1000,
         "VERSION=1.3.0&REQUEST=GetMap&CRS=EPSG:4326&BBOX=0.000000,0.000000,1.000000,1.000000" + roads +
             "&BGCOLOR=0xFF8000&ELEVATION=100&DIM_RUN=a b&map=x"},
        {caps130("<Format>image/jpeg</Format><Format>image/gif</Format>", kRoads), any, {}, unit, "EPSG:4326", 1000,
         "&FORMAT=image/gif&"},
        {caps130("<Format>image/gif</Format><Format>image/jpeg</Format>", kRoads), opaque, {}, unit, "EPSG:4326", 1000,
         "&FORMAT=image/jpeg&"},
        {caps130("<Format>image/png</Format><Format>image/png; mode=8bit</Format>", kRoads), png8, {}, unit,
         "EPSG:4326", 1000, "&FORMAT=image/png; mode=8bit&"},
    };
    // One server serves every case; each case swaps in its own capabilities document through
    // CapsServer::layer.
    CapsServer s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The extras case expects PNG because JPEG, though wished, is not offered. It expects
        // BGCOLOR=0xFF8000, the hex of 255,128,0, and no TRANSPARENT at all. With JPEG and GIF
        // offered and transparency on, GIF is picked; when opaque, JPEG.
        auto l = s.layer(c.doc, c.p);
        for (const auto& [name, style, enabled] : c.leaves) {
            l->findLayerByUniqueName(name)->style(style);
            l->findLayerByUniqueName(name)->enabled(enabled);
        }
        // An expected string starting with "&" is a fragment to find; anything else, including the
        // empty string of the outside case, must match the whole query.
        if (c.expected.rfind("&", 0) == 0) EXPECT_TRUE(asks(*l, c.expected, c.bounds, c.crs, c.scale));
        else EXPECT_EQ(request(*l, c.bounds, c.crs, c.scale).str(), c.expected);
    }
}

TEST(WmsLayerInit, CrsSizeLimitsExplicitLayersAndErrors) {
    CapsServer s;
    // MaxWidth and MaxHeight sit in the service section, and supportedImageSize accepts sizes up
    // to and including them.
    auto l = s.layer(caps130(kPng, kRoads, "<MaxWidth>1000</MaxWidth><MaxHeight>500</MaxHeight>"));
    // The returned CRS is compared by object identity, so the layer hands back the same object
    // fromUrn returns.
    EXPECT_EQ(l->selectRequestCrs(VxCrs::fromUrn("EPSG:3857")).get(), VxCrs::fromUrn("EPSG:3857").get());
    // Not listed: the service's default CRS (the first of its list).
    EXPECT_EQ(l->selectRequestCrs(VxCrs::fromUrn("EPSG:3035")).get(), VxCrs::fromUrn("EPSG:3857").get());
    EXPECT_TRUE(l->supportedImageSize(1000, 500) && !l->supportedImageSize(1001, 500) &&
                !l->supportedImageSize(1000, 501));
    // Explicit layers: the root's name wins over all others; unknown names are skipped with a warning.
    const std::string tree =
        "<Layer><Name>root</Name><CRS>EPSG:4326</CRS><Layer><Name>g</Name><Layer><Name>a</Name></Layer></Layer>"
        "<Layer><Name>b</Name></Layer></Layer>";
    VxOgcWmsLayerParams p;
    // The list order a, nope, g shows that a found group is sent as one layer and that an unknown
    // name drops only itself.
    p.explicitLayers = std::vector<VxString>{"a", "nope", "g"};
    // Captures warnings from here on so the skipped name can be counted exactly once.
    LogCapture log(VxLog::Warning);
    auto e = s.layer(caps130(kPng, tree), p);
    EXPECT_EQ(e->cacheId(), s.srv.url("/wms") + "(a(),g())");  // a group is taken without its children
    EXPECT_EQ(log.count("Could not find explicit layer nope in WMS service at " + s.srv.url("/wms") + "?",
                        VxLog::Warning), 1u);
    EXPECT_TRUE(asks(*e, "&LAYERS=a,g&"));
    p.explicitLayers = std::vector<VxString>{"b", "root", "a"};
    // Because root is listed, the cache id covers the whole tree, and b and a add nothing beyond
    // it.
    EXPECT_EQ(s.layer(caps130(kPng, tree), p)->cacheId(), s.srv.url("/wms") + "(root(g(a()),b()))");
    // No layers, no endpoint, a bad endpoint.
    const std::pair<std::string, std::string> failures[] = {
        {caps130(kPng, ""), "OgcWmsError: No layers provided by WMS service."},
        {wms130("", kRoads), "OgcWmsError: GET or POST url is missing in GetCapabilities response."},
        {wms130("", wmsGetMap("ftp://x/", "") + kRoads), "InvalidUrl: Invalid URL: ftp://x/"}};
    // Each failure uses a fresh layer built straight from the service URL; initialization must
    // throw, and thrown returns the exception's type and message as one string.
    for (const auto& [doc, message] : failures) {
        s.capabilities = doc;
        VxOgcWmsLayer bad(VxString(s.srv.url("/wms")));
        EXPECT_EQ(thrown([&] { bad.initialize(false); }), message);
    }
}

TEST(WmsLayerState, CacheIdChangeCounterCopiesAndReset) {
    CapsServer s;
    // The root r is named here, so it appears in the cache id; a and b are its children.
    auto l = s.layer(wms111("", wmsGetMap("http://127.0.0.1:1/map?") + "<Layer><Name>r</Name><SRS>EPSG:4326</SRS>"
                                "<Layer><Name>a</Name></Layer><Layer><Name>b</Name></Layer></Layer>"));
    const std::string url = s.srv.url("/wms");
    // The cache id is the service URL followed by the enabled layers as name(children) groups.
    EXPECT_EQ(l->cacheId(), url + "(r(a(),b()))");
    const unsigned before = l->changeCounter();
    l->findLayerByUniqueName("a")->enabled(false);
    l->findLayerByUniqueName("a")->enabled(false);  // no change, no report
    // Only a real change of the flag bumps the counter: two identical calls count once.
    EXPECT_EQ(l->changeCounter(), before + 1);
    EXPECT_EQ(l->cacheId(), url + "(r(b()))");
    // A copy is an independent tree sharing the capabilities.
    VxRef<VxOgcWmsLayer> copy = l->cloneWithMap(nullptr).cast<VxOgcWmsLayer>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->cacheId(), l->cacheId());
    copy->findLayerByUniqueName("b")->enabled(false);
    EXPECT_EQ(l->cacheId(), url + "(r(b()))");
    EXPECT_EQ(copy->capabilities().get(), l->capabilities().get());
    // Neither copying nor editing fetched capabilities again: one request so far.
    EXPECT_EQ(s.capabilityRequests.load(), 1);

    // Reset clears the negotiated state; the service URL reads empty until the next use.
    l->reset();
    EXPECT_EQ(l->serviceUrl(), "");
    ASSERT_EQ(l->layers()->size(), 1u);  // the next use negotiates again
    // The second capabilities request, with a freshly parsed tree, is why a is enabled again
    // below.
    EXPECT_EQ(s.capabilityRequests.load(), 2);
    EXPECT_TRUE(l->findLayerByUniqueName("a")->enabled());
}

TEST(WmsServerLayer, UniqueNamesCountPerNameInVisitingOrder) {
    // The tree is root, a under root, b under a, then c, d and e under root, and f under e; names
    // are counted in that depth-first order.
    VxRef<Layer> root = add(nullptr, ""), a = add(root, "roads"), b = add(a, "roads"), c = add(root, "roads");
    VxRef<Layer> d = add(root, "Roads"), e = add(root, ""), f = add(e, "");
    // The first layer with a name keeps it and later ones get .1, .2 in visiting order; matching
    // is case-sensitive, so Roads stands alone. Empty names become layer.N from 1, the root
    // included.
    root->generateUniqueNames();
    std::vector<std::string> names;
    for (const auto& l : {root, a, b, c, d, e, f}) names.push_back(l->uniqueName().str());
    EXPECT_EQ(names, (std::vector<std::string>{"layer.1", "roads", "roads.1", "roads.2", "Roads", "layer.2", "layer.3"}));
    EXPECT_EQ(root->findLayerByUniqueName("roads.2").get(), c.get());
    EXPECT_EQ(root->findLayerByUniqueName("layer.3").get(), f.get());
    EXPECT_TRUE(root->findLayerByUniqueName("layer.1").isNull());  // the root itself is not searched
}

TEST(WmsServerLayer, StylesAndBoundsInheritTopDownAndCollectionsEndReadOnly) {
    VxRef<Layer> root = add(nullptr, "r", {"s0"}), child = add(root, "c", {"s1"}), grandchild = add(child, "g", {"s2"});
    root->layerBounds = VxRect(-10, -10, 10, 10);
    grandchild->layerBounds = VxRect(1, 1, 2, 2);
    // Each layer's styles are followed by its ancestors', nearest first, so the grandchild ends
    // with s2,s1,s0. A layer without bounds takes its parent's.
    root->inheritProperties();
    EXPECT_EQ(styleNames(root) + "|" + styleNames(child) + "|" + styleNames(grandchild), "s0|s1,s0|s2,s1,s0");
    EXPECT_EQ(child->getLayerBounds(), VxRect(-10, -10, 10, 10));
    EXPECT_EQ(grandchild->getLayerBounds(), VxRect(1, 1, 2, 2));
    // After inheritance the style collections refuse changes.
    EXPECT_THROW(child->namedStyles()->push_back(nullptr), VxXReadOnly);
}

TEST(WmsServerLayer, CrsPropagatesUpWhenEveryChildSupportsIt) {
    VxRef<Layer> root = add(nullptr, "r"), a = add(root, "a"), b = add(root, "b");
    root->supportedCrs = {{"EPSG", "3006"}};
    a->supportedCrs = {{"EPSG", "4326"}, {"EPSG", "3857"}};
    b->supportedCrs = {{"EPSG", "4326"}};
    // A parent keeps its own pairs and appends each pair that every child lists: 4326 is in both a
    // and b, while 3857 is only in a.
    root->propagateSupportedCrs();
    EXPECT_EQ(root->supportedCrs, (std::vector<Layer::CrsPair>{{"EPSG", "3006"}, {"EPSG", "4326"}}));
    // A leaf keeps its list as parsed, order and all.
    EXPECT_EQ(a->supportedCrs, (std::vector<Layer::CrsPair>{{"EPSG", "4326"}, {"EPSG", "3857"}}));
    // One child listing a pair twice does not make it supported by all.
    VxRef<Layer> r2 = add(nullptr, "r2"), x = add(r2, "x"), y = add(r2, "y");
    x->supportedCrs = {{"EPSG", "2056"}, {"EPSG", "2056"}};
    y->supportedCrs = {{"EPSG", "4326"}};
    r2->propagateSupportedCrs();
    EXPECT_TRUE(r2->supportedCrs.empty());
}

TEST(WmsServerLayer, CopiesAreIndependentTreesAndTheChildViewIsReadOnly) {
    // The root offers s0 and s1; a has child a1.
    VxRef<Layer> root = add(nullptr, "r", {"s0", "s1"}), a = add(root, "a");
    add(a, "a1");
    root->generateUniqueNames();
    root->style("s0");
    // The deep copy keeps the tree shape, the selected style and each child's parent link to the
    // copy, but owns its own style vector.
    VxRef<Layer> deep = root->clone().cast<Layer>();
    ASSERT_EQ(deep->cacheId(), "r(a(a1()))");
    VxRef<Layer> deepA = deep->getChildLayer(0);
    EXPECT_EQ(deepA->parent().get(), static_cast<VxLayerSet*>(deep.get()));
    EXPECT_EQ(deep->style(), "s0");
    EXPECT_NE(deep->namedStyles().get(), root->namedStyles().get());
    // Through an operator map every style is copied and recorded, for both kinds of layer.
    VxOperatorMap map;
    EXPECT_EQ(styleNames(root->cloneWithMap(&map).cast<Layer>()), "s0,s1");
    auto wmsStyles = root->namedStyles()->cloneWithMap(&map).cast<Layer::StyleVec>();
    VxRef<VxRefVec<VxOgcWmtsStyle>> tileStyles(new VxRefVec<VxOgcWmtsStyle>());
    for (const char* id : {"default", "dark"}) tileStyles->push_back(VxRef<VxOgcWmtsStyle>(new VxOgcWmtsStyle(id, id, "")));
    auto tileCopies = tileStyles->cloneWithMap(&map).cast<VxRefVec<VxOgcWmtsStyle>>();
    ASSERT_TRUE(wmsStyles->size() == 2 && tileCopies->size() == 2);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(wmsStyles->get(i) && tileCopies->get(i));
        EXPECT_EQ(wmsStyles->get(i)->name, root->namedStyles()->get(i)->name);
        EXPECT_EQ(tileCopies->get(i)->identifier, tileStyles->get(i)->identifier);
        EXPECT_EQ(map.find(tileStyles->get(i).get()), tileCopies->get(i).get());
        EXPECT_NE(tileCopies->get(i).get(), tileStyles->get(i).get());
    }
    // Disabling in the copy leaves the original cache id as it was.
    deepA->enabled(false);
    EXPECT_EQ(root->cacheId(), "r(a(a1()))");  // the original tree is untouched
    deep->enabled(false);
    EXPECT_EQ(deep->cacheId(), "");  // a disabled layer drops its subtree
    // A shallow copy keeps the layer's unique name but takes none of its children.
    VxRef<Layer> shallow = a->shallowCopy();
    EXPECT_TRUE(shallow->uniqueName() == a->uniqueName() && shallow->layers()->size() == 0u);
    // Catches the log output of the refused add below so it does not reach the test output.
    LogCapture quiet;
    // The child view refuses additions, and the count stays at one after the throw.
    EXPECT_THROW(root->layers()->add(add(nullptr, "x")), VxXReadOnly);
    EXPECT_EQ(root->layers()->size(), 1u);
    // Dropping the last reference to the root leaves a's parent null, so the parent link does not
    // own it.
    root = nullptr;  // the child does not keep its parent alive
    EXPECT_TRUE(a->parent().isNull());
}

TEST(WmsServerLayer, BoundsOfDataSetsAreProjectedAndJoinedAcrossTheAntimeridian) {
    VxRef<Layer> l = add(nullptr, "l");
    // A layer with no bounds yields the empty rectangle whatever the target CRS.
    EXPECT_EQ(l->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857")), VxRect());  // unknown stays unknown
    l->layerBounds = VxRect(0, 0, 10, 10);
    const VxRect m = l->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857"));
    // 10 degrees east on the 6378137 m Web Mercator sphere is 1113194.91 m; the northing at 10
    // degrees latitude is slightly larger, 1118889.97.
    EXPECT_NEAR(m.maxx, 1113194.91, 0.01);
    EXPECT_NEAR(m.maxy, 1118889.97, 0.01);
    // A box past 180 falls into two pieces in a geographic system; the result joins them.
    l->layerBounds = VxRect(170, -10, 190, 10);
    EXPECT_EQ(l->getBoundsOfDataSets(VxCrs::wgs84LongLat()), VxRect(-180, -10, 180, 10));
}

// A style's LegendURL first, else GetLegendGraphic at the scale asked for; the layer's
// credentials stay with the service's own host, so a foreign legend server that asks for them
// gets none and that legend is missing with the reason.
TEST(WmsLayerLegend, LegendUrlElseGetLegendGraphicAndCredentialsOnlyForTheServiceHost) {
    WmsLoopback s;
    LoopbackServer foreign;
    // The foreign legend host always answers 401 with a Basic challenge, which would invite
    // credentials if any were sent.
    foreign.on("/legend.png", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"legends\"");
    });
    // GetMap and GetLegendGraphic both point at the service's own /wms. Layer a's style s carries
    // a LegendURL on the foreign host; b has no style.
    s.capabilities = wms130("", "<Request><GetMap><Format>image/png</Format><DCPType><HTTP><Get><OnlineResource "
                                "xlink:href=\"" + s.srv.url("/wms?") + "\"/></Get></HTTP></DCPType></GetMap>"
                                "<sld:GetLegendGraphic xmlns:sld=\"http://www.opengis.net/sld\"><Format>image/png</Format>"
                                "<DCPType><HTTP><Get><OnlineResource xlink:href=\"" + s.srv.url("/wms?") +
                                "\"/></Get></HTTP></DCPType></sld:GetLegendGraphic></Request>"
                                "<Layer><CRS>EPSG:4326</CRS><Layer><Name>a</Name><Style><Name>s</Name><LegendURL>"
                                "<Format>image/png</Format><OnlineResource xlink:href=\"" + foreign.url("/legend.png") +
                                "\"/></LegendURL></Style></Layer><Layer><Name>b</Name></Layer></Layer>");
    // Serves a 12 by 7 red PNG; the legend raster checked below has that size.
    s.getMap = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(solidPng(12, 7, VxColor(255, 0, 0, 255)), "image/png");
    };
    VxOgcWmsLayerParams p;
    p.user = VxString("u");
    p.password = VxString("secret");
    VxRef<VxOgcWmsLayer> layer = s.layer(p);
    layer->initialize(false);
    // The legend is built at scale 25000, which GetLegendGraphic gets as SCALE=25000.00.
    const VxLegend legend = layer->legend(25000);
    ASSERT_EQ(legend.requests.size(), 2u);
    // Layer a uses its LegendURL as given; b has none, so it gets a GetLegendGraphic request with
    // an empty STYLE.
    EXPECT_EQ(legend.requests[0].str(), foreign.url("/legend.png"));
    EXPECT_EQ(legend.requests[1].str(), s.srv.url("/wms?") + "SERVICE=WMS&VERSION=1.3.0&SLD_VERSION=1.1.0&REQUEST="
                                                                "GetLegendGraphic&LAYER=b&STYLE=&FORMAT=image/png&SCALE=25000.00");
    // The failed legend is named by layer and HTTP status, and a raster still comes back.
    EXPECT_EQ(legend.reason, "a: the legend request failed (HTTP status 401)");
    ASSERT_TRUE(legend.raster);
    EXPECT_EQ(legend.raster->width(), 12);
    EXPECT_EQ(legend.raster->height(), 7);
    // Even after the challenge, no request to the foreign host carried an Authorization header.
    for (const auto& r : foreign.requests()) EXPECT_EQ(r.headers.count("Authorization"), 0u);
    foreign.stop();
}

// TIME goes out as given unless the host asks for it to be checked: then a time a drawn layer
// does not offer is reported with the nearest it does, and nothing is asked for. The default
// and the nearest value come from the layer's time dimension (1.1.1: Dimension and Extent on
// an ancestor).
TEST(WmsLayerTime, CheckedOnlyWhenAskedWithDefaultAndNearest) {
    CapsServer s;
    // Returns a blank 4 by 4 PNG for any map request.
    s.getMap = [](const httplib::Request&, httplib::Response& res) { res.set_content(pngOf(VxRaster(4, 4, VxRasterFormat::RGBA8)), "image/png"); };
    // In 1.1.1 the time dimension sits on the unnamed parent as a Dimension plus an Extent running
    // daily from the 1st to the 3rd, default the 3rd; the storms leaf inherits it.
    const std::string doc = wms111("", wmsGetMap(s.srv.url("/wms?")) +
                                           "<Layer><SRS>EPSG:4326</SRS><Dimension name=\"time\" units=\"ISO8601\"/>"
                                           "<Extent name=\"time\" default=\"2024-01-03\">2024-01-01/2024-01-03/P1D"
                                           "</Extent><Layer><Name>storms</Name></Layer></Layer>");
    // Collects reported error messages from here on, so exactly one can be expected below.
    ErrorEvents events;
    VxOgcWmsLayerParams p;
    // February 1 lies outside the offered range, which matters only once checking is on.
    p.time = VxString("2024-02-01");
    VxRef<VxOgcWmsLayer> layer = s.layer(doc, p);
    EXPECT_EQ(layer->defaultTime(), "2024-01-03");
    // 20:00 on the 2nd is four hours from the 3rd and twenty from the 2nd, so the 3rd is nearest.
    EXPECT_EQ(layer->nearestTime("2024-01-02T20:00:00Z"), "2024-01-03");
    const VxRect world(-180, -90, 180, 90);
    // Unchecked, the unoffered time still goes out as given.
    EXPECT_TRUE(asks(*layer, "&TIME=2024-02-01", world, "EPSG:4326"));
    layer->checkTime(true);
    // Once checking is on, an unoffered time gives an empty query and one report naming the
    // nearest offered value.
    EXPECT_EQ(request(*layer, world), "");
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_EQ(events.messages[0], "Layer storms does not offer TIME=2024-02-01; the nearest it offers is 2024-01-03");
    // A time inside the extent passes the check and is sent as given.
    layer->time("2024-01-02");
    EXPECT_TRUE(asks(*layer, "&TIME=2024-01-02", world, "EPSG:4326"));
}

/*
 * Tests for how VxWmtsService reads WMTS 1.0.0 capabilities. One test fetches documents from a
 * loopback HTTP server and checks which URLs are tried and which records come back. Others parse
 * the handmade kDoc and short inline documents to pin down sorting, dropping, clamping and
 * endpoint choice. The corpus tests run the same parser over real documents, check its invariants
 * and compare the results with a JSON reference. kDoc is built once at load time and shared
 * read-only, and links() turns each layer's set links into comparable strings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ogc/wmtsservice.h"
#include "support/files.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"

namespace {

using Caps = VxWmtsCapabilities;

// Builds an OperationsMetadata block whose GetTile operation has the given Get address and a fixed
// Post address. WalksTheDocument expects those two to land in getTileGetUrl and getTilePostUrl.
// The extra GetCapabilities operation shows that only GetTile's addresses are taken for tiles.
std::string getTileOperation(const std::string& get) {
    return "<ows:OperationsMetadata><ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"" +
           get + "\"/><ows:Post xlink:href=\"http://h/post\"/></ows:HTTP></ows:DCP></ows:Operation>"
           "<ows:Operation name=\"GetCapabilities\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"http://h/caps?\"/>"
           "</ows:HTTP></ows:DCP></ows:Operation></ows:OperationsMetadata>";
}

// Layers come before the sets they link to; "north" is northing-first and listed fine to coarse.
const std::string kDoc = wmtsDoc(
    "<ows:ServiceIdentification><ows:Title>T</ows:Title><ows:Keywords><ows:Keyword>b</ows:Keyword><ows:Keyword>a"
    "</ows:Keyword><ows:Keyword>b</ows:Keyword></ows:Keywords></ows:ServiceIdentification><ows:ServiceProvider>"
    "<ows:ProviderName>P</ows:ProviderName><ows:ServiceContact><ows:IndividualName>I</ows:IndividualName>"
    "<ows:ContactInfo><ows:Address><ows:ElectronicMailAddress>e@x</ows:ElectronicMailAddress></ows:Address>"
    "</ows:ContactInfo></ows:ServiceContact></ows:ServiceProvider>" + getTileOperation("http://h/tile?") +
    "<Contents><Layer><ows:Identifier>a</ows:Identifier><ows:WGS84BoundingBox><ows:LowerCorner>1 2"
    "</ows:LowerCorner><ows:UpperCorner>3 4 5</ows:UpperCorner></ows:WGS84BoundingBox>"
    "<Style><ows:Title>no identifier</ows:Title></Style><Style><ows:Identifier>s1</ows:Identifier>"
    "<ows:Title>One</ows:Title></Style><Style isDefault=\"true\"><ows:Identifier>s2</ows:Identifier></Style>"
    "<Style isDefault=\"true\"><ows:Identifier>s3</ows:Identifier></Style><Format>IMAGE/PNG; MODE=8BIT</Format>"
    "<Format>image/tiff</Format><Format>image/jpeg</Format><Format>image/png</Format><Format>image/png</Format>" +
    wmtsLink("missing") + "<TileMatrixSetLink/>" +
    wmtsLink("north", "<TileMatrixSetLimits>" + wmtsLimit("nope", {5, 5, 5, 5}) + wmtsLimit("1b", {1, 1, 1, 99}) +
                      "</TileMatrixSetLimits>") +
    "<ResourceURL resourceType=\"tile\" template=\"http://h/old\"/><ResourceURL resourceType=\"tile\" "
    "template=\"http://h/{TileMatrix}\"/><ResourceURL resourceType=\"FeatureInfo\" template=\"http://h/info\"/>"
    "</Layer><Layer><ows:Identifier>b</ows:Identifier>" + wmtsLink("badcrs") + "</Layer>"
    "<Layer><ows:Identifier>c</ows:Identifier>" + wmtsLink("nocrs") + "</Layer>"
    "<Layer><ows:Identifier>d</ows:Identifier>" + wmtsLink("geo") + wmtsLink("merc") + "</Layer>" +
    wmtsMatrixSet("north", "urn:ogc:def:crs:EPSG::3006",
              wmtsMatrix("2", "1000", "7000000 200000") + wmtsMatrix("1a", "4000", "7000000 200000") +
                  wmtsMatrix("0", "16000", "1 2 3") + wmtsMatrix("1b", "4000", " 7000000  200000")) +
    wmtsMatrixSet("badcrs", "urn:ogc:def:crs:EPSG::999999", wmtsMatrix("x", "1", "0 0")) +
    wmtsMatrixSet("nocrs", "", wmtsMatrix("x", "1", "5 6")) +
    wmtsMatrixSet("geo", "urn:ogc:def:crs:EPSG:6.3:4326",
                  wmtsMatrix("g", "279541132.0143589", "90 -180", "2.0", "-1")) +
    // The CRS as the common GoogleMapsCompatible scale set misspells it.
    wmtsMatrixSet("merc", "urn:ogc:def:crs:EPSG:6.18:3:3857",
              wmtsMatrix("m", "559082264.0287178", "-20037508.3427892 20037508.3427892", "1", "1")) +
    "</Contents>");

// Per link "set index: matrix:minRow-maxRow/minCol-maxCol ...".
Lines links(const Caps::Layer& layer) {
    Lines out;
    for (const Caps::TileMatrixSetLink& k : layer.tileMatrixSetLinks) {
        // tileMatrixSetIndex counts positions in caps->tileMatrixSets after dropped sets are gone,
        // so in kDoc north is 0, geo 2 and merc 3.
        std::string s = std::to_string(k.tileMatrixSetIndex) + ":";
        // Limits come out in the set's sorted matrix order, one entry per matrix, so the string
        // also shows that order.
        for (const Caps::TileMatrixLimits& l : k.limits)
            s += " " + l.tileMatrix.str() + ":" + std::to_string(l.minTileRow) + "-" + std::to_string(l.maxTileRow) +
                 "/" + std::to_string(l.minTileCol) + "-" + std::to_string(l.maxTileCol);
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Negotiation first requests the URL with a canonical KVP query and falls back to the configured
// URL. It keeps a record only if one of the two answers parses. restful says whether the record
// came from the plain URL or from a document without a KVP GetTile.
TEST(WmtsService, NegotiatesKvpThenTheConfiguredUrl) {
    // The first request carries this exact query, even though the URL given to prepareUrl has a
    // mixed-case query of its own.
    const std::string kvp = "?service=WMTS&request=GetCapabilities&acceptVersions=1.0.0";
    const std::string contents = "<Contents><Layer><ows:Identifier>l</ows:Identifier>" + wmtsLink("s") +
                                 "<ResourceURL resourceType=\"tile\" template=\"http://h/{TileRow}\"/></Layer>" +
                                 wmtsMatrixSet("s", "EPSG:3857", wmtsMatrix("0", "1000", "0 0")) + "</Contents>";
    const std::string withKvp = wmtsDoc(getTileOperation("http://h/tile?") + contents), restOnly = wmtsDoc(contents);
    // Always answers every request, OnlyWithoutQuery returns 404 while any query parameter is
    // present, and Never always returns 404.
    enum Serve { Always, OnlyWithoutQuery, Never };
    struct Case { const char* path; Serve serve; const std::string* doc; std::vector<std::string> targets; int restful; };
    const Case cases[] = {  // restful -1: no record
        {"/wmts", Always, &withKvp, {"/wmts" + kvp}, 0},
        {"/1.0.0/WMTSCapabilities.xml", OnlyWithoutQuery, &withKvp,
         {"/1.0.0/WMTSCapabilities.xml" + kvp, "/1.0.0/WMTSCapabilities.xml"}, 1},
        // A static file whose server ignores the query offers no KVP tiles.
        {"/static.xml", Always, &restOnly, {"/static.xml" + kvp}, 1},
        {"/dead", Never, &withKvp, {"/dead" + kvp, "/dead"}, -1},
    };
    LoopbackServer srv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        srv.clearRequests();
        // The handler holds c by reference, which is safe because cases outlives every request.
        // Each case registers a different path, so earlier handlers never answer.
        srv.on(c.path, [&c](const httplib::Request& req, httplib::Response& res) {
            if (c.serve == Never || (c.serve == OnlyWithoutQuery && !req.params.empty())) res.status = 404;
            else res.set_content(*c.doc, "text/xml");
        });
        const VxString url = srv.url(std::string(c.path) + "?SERVICE=WMTS&request=getcapabilities");
        const VxString configured = srv.url(c.path);
        LogCapture log(VxLog::Info);
        // "L" becomes the log prefix matched below as "INFO L: ".
        auto caps = VxWmtsService::negotiateCapabilities("L", VxWmtsService::prepareUrl(url), configured, 5, "", "");
        std::vector<std::string> targets, lines;
        // requests() lists targets in arrival order, so each case's targets also pin the order of
        // fallback: KVP first, then the plain URL.
        for (const auto& r : srv.requests()) targets.push_back(r.target);
        EXPECT_EQ(targets, c.targets);
        for (const auto& l : log.texts())
            if (l.rfind("INFO L: ", 0) == 0) lines.push_back(l);
        // The first line is always logged. The failure line names both URLs tried and appears only
        // when no record comes back.
        Lines expected = {"INFO L: Getting capabilities from WMTS service instance at " + configured.str(),
                          "INFO L: Failed to get capabilities from VMTS service; tried both '" +
                              srv.url(std::string(c.path) + kvp) + "' and '" + configured.str() + "'"};
        // The bool subtracts 1 when a record exists, so for restful 0 or 1 only the opening line
        // is expected. For -1 both lines are.
        EXPECT_EQ(lines, Lines(expected.begin(), expected.end() - (c.restful >= 0)));
        EXPECT_EQ(caps ? int(caps->restful) : -1, c.restful);
    }
}

// Parses kDoc in one pass and checks each quirk it plants: duplicate keywords, unsortable sets,
// CRS axis order, short coordinate lists, styles without identifiers and out-of-range limits.
TEST(WmtsService, WalksTheDocument) {
    LogCapture log(VxLog::Warning);
    auto caps = VxWmtsService::parseCapabilities(kDoc);
    ASSERT_TRUE(caps);
    // The only warning is for the set with an unknown CRS. The set with no CRS at all and the
    // ignored limit "nope" produce no warning.
    EXPECT_EQ(log.texts(), Lines{"WARNING Failed to parse CRS from WMTS service: urn:ogc:def:crs:EPSG::999999. "
                                 "TileMatrixSet and all layers using it ignored."});
    EXPECT_EQ(caps->title + "|" + caps->providerName + "|" + caps->contactIndividualName + "|" + caps->contactEmail +
                  "|" + caps->getTileGetUrl + "|" + caps->getTilePostUrl,
              "T|P|I|e@x|http://h/tile?|http://h/post");
    // std::set both drops the repeated "b" and orders the keywords.
    EXPECT_EQ(caps->keywords, (std::set<VxString>{"a", "b"}));
    // Sets: the one with an unknown CRS is gone, the one without any CRS stays.
    ASSERT_EQ(caps->tileMatrixSets.size(), 4u);
    const Caps::TileMatrixSet &north = caps->tileMatrixSets[0], &nocrs = caps->tileMatrixSets[1],
                              &geo = caps->tileMatrixSets[2], &merc = caps->tileMatrixSets[3];
    std::string order;
    for (const auto& m : north.tileMatrices) order += m.identifier.str() + " ";
    // Matrices are reordered by falling scale denominator (16000, 4000, 4000, 1000). Among the
    // equal 4000s, document order (1a before 1b) is kept.
    EXPECT_EQ(order, "0 1a 1b 2 ");  // stable on 4000
    // Without a CRS no ground units exist, so tile spans are left at zero.
    EXPECT_TRUE(!nocrs.crs && nocrs.tileMatrices[0].tileSpanX == 0);
    struct Expect { const Caps::TileMatrix& m; double x, y, spanX, spanY; };
    // Span is scale denominator × 0.00028 m × tile pixels, with 256 across and 512 down. For
    // example, 4000 × 0.00028 × 256 = 286.72 and × 512 = 573.44. For degree CRSs the metres are
    // divided by metres per degree, giving exactly 180 and 360 for geo.
    const Expect matrices[] = {
        {north.tileMatrices[0], 0, 0, 16000 * 0.00028 * 256, 16000 * 0.00028 * 512},  // three numbers: no corner
        {north.tileMatrices[2], 200000, 7000000, 286.72, 573.44},                     // northing first: swapped
        {geo.tileMatrices[0], -180, 90, 180, 360},                                    // degrees
        {merc.tileMatrices[0], -20037508.3427892, 20037508.3427892, 40075016.6856, 80150033.3712},
    };
    for (const Expect& e : matrices) {
        SCOPED_TRACE(e.m.identifier.str());
        // Both corners are compared exactly, so the swap must copy the parsed numbers unchanged.
        // Extra spaces around the corner values of 1b do not disturb the parse.
        EXPECT_EQ(std::make_pair(e.m.topLeftX, e.m.topLeftY), std::make_pair(e.x, e.y));
        EXPECT_NEAR(e.m.tileSpanX, e.spanX, 1e-3);
        EXPECT_NEAR(e.m.tileSpanY, e.spanY, 1e-3);
    }
    // Layers b and c lost their only link; d keeps both.
    ASSERT_EQ(caps->layers.size(), 2u);
    const Caps::Layer &a = caps->layers[0], &d = caps->layers[1];
    EXPECT_EQ(a.identifier + "," + d.identifier, "a,d");
    // The lower corner reads normally, while the three-number upper corner stays at zero.
    EXPECT_EQ((std::vector<double>{a.wgs84Lower[0], a.wgs84Lower[1], a.wgs84Upper[0], a.wgs84Upper[1]}),
              (std::vector<double>{1, 2, 0, 0}));  // three numbers leave a corner unset
    // Four Style elements but three styles: the one without an identifier is skipped.
    ASSERT_EQ(a.styles.size(), 3u);
    EXPECT_EQ(a.styles[0]->identifier + a.styles[0]->title + a.styles[1]->identifier + a.styles[1]->title, "s1Ones2");
    // s2 is index 1 and the first isDefault. The later isDefault on s3 does not replace it.
    EXPECT_EQ(a.defaultStyle, 1);
    // The mixed-case PNG with a mode parameter maps to Png8, tiff has no OgcImageFormat and is
    // dropped, and the repeated png is kept twice.
    EXPECT_EQ(a.formats, (std::vector<OgcImageFormat>{Png8, Jpeg, Png, Png}));
    // Of the two tile ResourceURLs the second is kept. The FeatureInfo one does not count as a
    // tile template.
    EXPECT_EQ(a.resourceUrlTemplate, "http://h/{TileMatrix}");
    // "nope" names no matrix; the column bound past the matrix is clamped to it.
    EXPECT_EQ(links(a), Lines{"0: 0:0-1/0-2 1a:0-1/0-2 1b:1-1/1-2 2:0-1/0-2"});
    // MatrixWidth "2.0" reads as 2; a negative MatrixHeight as 0, which leaves no rows.
    EXPECT_EQ(links(d), (Lines{"2: g:1-0/0-1", "3: m:0-0/0-0"}));
}

// Refused documents give no record; of the GetTile endpoints, the first that allows KVP.
TEST(WmtsService, RefusesWhatIsNotWmts100AndTakesTheGetTileEndpointThatAllowsKvp) {
    const char* refused = "no record";
    const std::pair<std::string, const char*> cases[] = {
        {"not xml", refused}, {wmtsDoc("", " version=\"1.0.1\""), refused}, {wmtsDoc("", ""), refused},
        {"<WMS_Capabilities version=\"1.0.0\" xmlns=\"http://www.opengis.net/wms\"/>", refused},
        {"<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\" version=\"1.0.0\"/>", refused},
        {"<w:Capabilities xmlns:w=\"http://www.opengis.net/wmts/1.0\" version=\"1.0.0\"/>", ""},
        {wmtsDoc(wmtsGetTileGets({{"http://h/rest/", "RESTful"}, {"http://h/kvp?", "KVP"}})), "http://h/kvp?"},
        {wmtsDoc(wmtsGetTileGets({{"http://h/rest/", "REST"}, {"http://h/any?", ""}})), "http://h/any?"},
        {wmtsDoc(wmtsGetTileGets({{"http://h/both?", "RESTful, kvp "}})), "http://h/both?"},
        {wmtsDoc(wmtsGetTileGets({{"http://h/rest/", "REST"}})), ""},
    };
    for (const auto& [doc, getTile] : cases) {
        auto caps = VxWmtsService::parseCapabilities(doc);
        EXPECT_EQ(caps ? caps->getTileGetUrl.str() : refused, getTile) << doc;
    }
}

// Every WMTS document of the corpus parses or is refused; where OWSLib read it, the layer
// identifiers, set identifiers and matrix counts agree, less the sets dropped below.
TEST(WmtsServiceCorpus, AgreesWithOwslib) {
    // Checks invariants on every parsed corpus document, then compares against the reference only
    // where it marks the file as parsed (18 of 23 here).
    const std::string refused = "wmts100-copernicus-marine-dims.xml";  // root element without a version attribute
    // A set whose CRS cannot be built here: urn:ogc:def:crs:EPSG::104905 is an ESRI Mars code, not EPSG's.
    const std::pair<std::string, std::string> dropped = {"wmts100-arcgis-mars-themis.xml", "default028mm"};
    nlohmann::json ref = nlohmann::json::parse(readFile(std::string(VX_CORPUS_DIR) + "/owslib-reference.json"));
    const std::vector<std::string> files = corpusFiles("wmts");
    ASSERT_EQ(files.size(), 23u);
    int compared = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        VxRef<Caps> caps = VxWmtsService::parseCapabilities(corpusText("wmts", f));
        ASSERT_EQ(bool(caps), f != refused);
        if (!caps) continue;
        for (const Caps::TileMatrixSet& s : caps->tileMatrixSets)
            for (size_t i = 1; i < s.tileMatrices.size(); ++i)
                EXPECT_GE(s.tileMatrices[i - 1].scaleDenominator, s.tileMatrices[i].scaleDenominator);
        for (const Caps::Layer& l : caps->layers) {
            // A kept layer always has at least one link, since layers whose links are all dropped
            // are removed.
            ASSERT_FALSE(l.tileMatrixSetLinks.empty());
            for (const Caps::TileMatrixSetLink& k : l.tileMatrixSetLinks) {
                const Caps::TileMatrixSet& s = caps->tileMatrixSets.at(k.tileMatrixSetIndex);
                // Every linked set has a CRS and exactly one limit per matrix, so limits can be
                // indexed alongside matrices.
                ASSERT_TRUE(s.crs && k.limits.size() == s.tileMatrices.size());
                for (size_t i = 0; i < k.limits.size(); ++i)
                    EXPECT_TRUE(k.limits[i].maxTileRow < std::max(1u, s.tileMatrices[i].matrixHeight) &&
                                k.limits[i].maxTileCol < std::max(1u, s.tileMatrices[i].matrixWidth));
            }
        }
        const std::string gone = f == dropped.first ? dropped.second : "";
        for (const Caps::TileMatrixSet& s : caps->tileMatrixSets) EXPECT_NE(s.identifier.str(), gone);
        const auto& r = ref["files"]["wmts/" + f];
        if (!r.value("parsed", false)) continue;
        std::map<std::string, size_t> ours, theirs;
        for (const Caps::TileMatrixSet& s : caps->tileMatrixSets) ours[s.identifier.str()] = s.tileMatrices.size();
        for (const auto& s : r["tile_matrix_sets"])
            if (s["identifier"] != gone) theirs[s["identifier"]] = s["matrix_count"];
        EXPECT_EQ(ours, theirs);
        std::vector<std::string> ourLayers, theirLayers;
        for (const Caps::Layer& l : caps->layers) ourLayers.push_back(l.identifier.str());
        for (const auto& l : r["layers"])
            for (const auto& k : l["tile_matrix_set_links"])
                if (theirs.count(k)) {
                    theirLayers.push_back(l["identifier"]);
                    break;
                }
        EXPECT_EQ(ourLayers, theirLayers);
        ++compared;
    }
    // Confirms the reference really covered 18 files, so the comparison cannot pass by skipping
    // them.
    EXPECT_EQ(compared, 18);
}

// NASA GIBS: a daily time series whose tile template holds {Time}; its interval is counted,
// not expanded, and the template is filled from the host's value or the default.
TEST(WmtsServiceCorpus, TimeDimensionOfATimeSeries) {
    VxRef<Caps> caps = VxWmtsService::parseCapabilities(corpusText("wmts", "wmts100-nasa-gibs.xml"));
    ASSERT_TRUE(caps);
    const auto l = std::find_if(caps->layers.begin(), caps->layers.end(),
                                [](const Caps::Layer& x) { return x.identifier == "AMSR2_Snow_Water_Equivalent"; });
    // The layer must exist and carry exactly one dimension before it is indexed.
    ASSERT_TRUE(l != caps->layers.end() && l->dimensions.size() == 1);
    const VxDimension& d = l->dimensions[0];
    // value(i) is the interval start plus i daily steps, so value(2) lies two days past the start.
    EXPECT_EQ(d.name + "|" + d.defaultValue + "|" + d.value(2), "time|2017-06-16|2015-08-01");
    // 687 daily steps from start to end, plus the start itself, give 688 values.
    EXPECT_EQ(d.count(), 688u);  // 2015-07-30 to 2017-06-16, both days included
    // Parsing leaves the {Time} placeholder in the template for later filling.
    EXPECT_NE(l->resourceUrlTemplate.str().find("/default/{Time}/"), std::string::npos);
}

// Identify and legend offers of real documents: the KVP GetFeatureInfo address, each layer's
// info formats and FeatureInfo templates, and each style's LegendURL with its scale range.
TEST(WmtsServiceCorpus, IdentifyAndLegendOffers) {
    // Each row names a corpus file, the expected KVP GetFeatureInfo address (empty when none is
    // offered), a layer with its info format count and first FeatureInfo template, and one of its
    // styles with its first LegendURL. A scale of 0 means the LegendURL gives no bound.
    const struct {  // infoTemplate: of the first FeatureInfo ResourceURL, "" for none; legend: the style's LegendURL
        const char *file, *infoUrl, *layer; size_t infoFormats; const char *infoTemplate, *style, *legend;
        double minScale, maxScale;
    } rows[] = {
        {"wmts100-geoserver-integrated-utm.xml", "http://localhost:8080/geoserver-remote/gwc/service/wmts?",
         "topp:states", 7,
         "http://localhost:8080/geoserver-remote/gwc/service/wmts/rest/topp:states/{style}/{TileMatrixSet}/"
         "{TileMatrix}/{TileRow}/{TileCol}/{J}/{I}?format=text/plain",
         "polygon",
         "http://localhost:8080/geoserver-remote/ows?service=WMS&request=GetLegendGraphic&format=image%2Fpng&width=20&"
         "height=20&layer=topp%3Astates&style=polygon",
         0, 0},
        {"wmts100-ogc-sample.xml", "", "BlueMarbleNextGeneration", 0,
         "http://www.example.com/wmts/coastlines/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}/{J}/{I}.xml",
         "DarkBlue", "http://www.miramon.uab.es/wmts/Coastlines/coastlines_darkBlue.png", 0, 0},
        {"wmts100-ign-geoportail-large.xml", "", "ADMINISTRATIVEUNITS.BOUNDARIES", 0, "", "normal",
         "http://gpp3-wxs.ign.fr/static/LEGENDES/NOLEGEND.JPG", 200, 100000000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        VxRef<Caps> caps = VxWmtsService::parseCapabilities(corpusText("wmts", r.file));
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->getFeatureInfoUrl.str(), r.infoUrl);
        const auto l = std::find_if(caps->layers.begin(), caps->layers.end(),
                                    [&](const Caps::Layer& x) { return x.identifier == r.layer; });
        ASSERT_NE(l, caps->layers.end());
        EXPECT_EQ(l->infoFormats.size(), r.infoFormats);
        // Only the first FeatureInfo template is compared. An empty list is checked as the empty
        // string.
        EXPECT_EQ(l->featureInfoTemplates.empty() ? "" : l->featureInfoTemplates.front().url.str(), r.infoTemplate);
        const auto s = std::find_if(l->styles.begin(), l->styles.end(),
                                    [&](const VxRef<VxOgcWmtsStyle>& x) { return x->identifier == r.style; });
        ASSERT_TRUE(s != l->styles.end() && !(*s)->legendUrls.empty());
        // Only the first LegendURL of the style is checked, together with both of its scale
        // denominators.
        const VxLegendUrl& u = (*s)->legendUrls.front();
        EXPECT_EQ(std::make_tuple(u.href.str(), u.minScaleDenominator, u.maxScaleDenominator),
                  std::make_tuple(std::string(r.legend), r.minScale, r.maxScale));
    }
}

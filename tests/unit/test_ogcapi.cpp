// OGC API documents, tile matrix sets and TileJSON, read from the corpus of real documents.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ogc/ogcapi/service.h"
#include "ogc/ogcapimapslayer.h"
#include "ogc/ogcapitileslayer.h"
#include "ogc/ogcapi/tilematrixset.h"
#include "support/files.h"
#include "support/wmsloopback.h"
#include "vx/xmlutilities.h"

namespace {

VxJson corpusJson(const std::string& name) {
    VxJson j;
    EXPECT_TRUE(vxParseJson(corpusText("ogcapi", name), j)) << name;
    return j;
}

}  // namespace

// Every well-known set in the corpus, 2.0 or 1.0 form, reads as the set known by name: the
// parser's axis order, origin corner and cell sizes against the table, matrix for matrix.
TEST(OgcApiTileMatrixSet, CorpusSetsReadAsTheWellKnownOnes) {
    int compared = 0;
    for (const std::string& file : corpusFiles("ogcapi", ".json")) {
        if (file.rfind("tms", 0) != 0) continue;
        VxWmtsCapabilities::TileMatrixSet read, known;
        std::string uri;
        const bool ok = vxReadTileMatrixSet(corpusJson(file), read, uri);
        // A CRS given as WKT alone is not read; every other document is.
        EXPECT_EQ(ok, file.find("ObjectWKT") == std::string::npos) << file;
        if (!ok) continue;
        for (const auto& m : read.tileMatrices) {
            EXPECT_GT(m.tileSpanX, 0) << file;
            EXPECT_GT(m.matrixWidth, 0u) << file;
        }
        std::string id = read.identifier.toUtf8();
        // morecantile's 1.0 LAEA set is a grid of its own under the OGC name.
        if (file == "tms1-morecantile-EuropeanETRS89_LAEAQuad.json") continue;
        if (id.empty() || !vxWellKnownTileMatrixSet(id, known)) continue;
        ++compared;
        EXPECT_EQ(read.crs.get(), known.crs.get()) << file;
        // Some publishers go finer than the OGC definition; the matrices both have agree.
        for (size_t i = 0; i < std::min(read.tileMatrices.size(), known.tileMatrices.size()); ++i) {
            const auto& a = read.tileMatrices[i];
            const auto& b = known.tileMatrices[i];
            SCOPED_TRACE(file + " matrix " + a.identifier.toUtf8());
            EXPECT_EQ(a.identifier, b.identifier);
            EXPECT_NEAR(a.scaleDenominator / b.scaleDenominator, 1.0, 1e-9);
            EXPECT_NEAR(a.topLeftX, b.topLeftX, b.tileSpanX * 1e-6);
            EXPECT_NEAR(a.topLeftY, b.topLeftY, b.tileSpanY * 1e-6);
            EXPECT_NEAR(a.tileSpanX / b.tileSpanX, 1.0, 1e-9);
            EXPECT_EQ(a.matrixWidth, b.matrixWidth);
            EXPECT_EQ(a.matrixHeight, b.matrixHeight);
        }
    }
    EXPECT_GE(compared, 8);  // the OGC definitions and the 1.0 forms of three of them
    VxWmtsCapabilities::TileMatrixSet utm;
    ASSERT_TRUE(vxWellKnownTileMatrixSet("http://www.opengis.net/def/tilematrixset/OGC/1.0/UTM60WGS84Quad", utm));
    EXPECT_EQ(utm.crs->id(), "EPSG:32660");
    EXPECT_FALSE(vxWellKnownTileMatrixSet("UTM61WGS84Quad", utm));
}

// Links resolve as RFC 3986 says and relations match in both their forms; TileJSON gives its
// first raster template; a document nesting deeper than the bound is refused unbuilt.
TEST(OgcApiDocuments, LinksTileJsonAndTheNestingBound) {
    VxJson doc;
    ASSERT_TRUE(vxParseJson(R"({"links":[
        {"rel":"http://www.opengis.net/def/rel/ogc/1.0/data","href":"collections","type":"application/json"},
        {"rel":"item","href":"../tiles/{tileMatrix}/{tileRow}/{tileCol}.png","type":"image/png"},
        {"rel":"self"}]})", doc));
    const std::vector<VxJsonLink> links = vxJsonLinks(doc, "http://h:8/api/x/");
    ASSERT_EQ(links.size(), 2u);
    ASSERT_NE(vxFindLink(links, "data"), nullptr);
    EXPECT_EQ(vxFindLink(links, "data")->href, "http://h:8/api/x/collections");
    EXPECT_EQ(links[1].href, "http://h:8/api/tiles/{tileMatrix}/{tileRow}/{tileCol}.png");
    EXPECT_TRUE(links[1].templated);
    EXPECT_EQ(vxFindLink(links, "data", "image/png"), nullptr);

    struct Row {
        const char* file;
        bool raster;
        int minZoom, maxZoom;
    } rows[] = {{"tilejson-mapbox-geography-class.json", true, 0, 8},
                {"tilejson-mapbox-osm-3.0.0.json", false, 0, 0},  // vector tiles
                {"tilejson-pygeoapi-tippecanoe-metadata.json", false, 0, 0}};
    for (const Row& r : rows) {
        std::string urlTemplate, name, attribution;
        int minZoom = -1, maxZoom = -1;
        double bounds[4];
        const bool ok = vxReadTileJson(corpusJson(r.file),
                                       "http://h/tiles.json", urlTemplate, minZoom, maxZoom, bounds, name, attribution);
        ASSERT_EQ(ok, r.raster) << r.file;
        if (!ok) continue;
        EXPECT_EQ(minZoom, r.minZoom) << r.file;
        EXPECT_EQ(maxZoom, r.maxZoom) << r.file;
        EXPECT_NE(urlTemplate.find("{z}"), std::string::npos) << urlTemplate;
        EXPECT_LT(bounds[0], bounds[2]);
    }

    const int depth = VxXmlUtilities::maximumDepth();
    EXPECT_TRUE(vxParseJson(std::string(depth - 1, '[') + std::string(depth - 1, ']'), doc));
    EXPECT_FALSE(vxParseJson(std::string(100000, '[') + std::string(100000, ']'), doc));
    EXPECT_FALSE(vxParseJson("{\"links\": [", doc));
}

// A map is asked in the CRS the collection offers for the view, its bbox in that CRS's axis
// order, and drawn where the answer's Content-Crs and Content-Bbox put it (here a server that
// answers every view with the same 10-degree square).
TEST(OgcApiMaps, AskedInAnOfferedCrsAndPlacedWhereTheAnswerSays) {
    LoopbackServer srv;
    srv.serve("/api/collections/c",
              R"({"id":"c","crs":["http://www.opengis.net/def/crs/OGC/1.3/CRS84"],"links":[
                 {"rel":"http://www.opengis.net/def/rel/ogc/1.0/map","type":"image/png","href":"c/map"}]})",
              "application/json");
    srv.on("/api/collections/c/map", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Crs", "<http://www.opengis.net/def/crs/OGC/1.3/CRS84>");
        res.set_header("Content-Bbox", "0,0,10,10");
        res.set_content(solidPng(50, 50, VxColor(255, 0, 0, 255)), "image/png");
    });
    VxOgcApiMapsLayerParams p;
    p.url = VxString(srv.url("/api/collections/c"));
    VxRef<VxOgcApiMapsLayer> layer(new VxOgcApiMapsLayer(p));
    const VxCanvas canvas = drawView(layer, "EPSG:4326", VxRect(-20, -20, 20, 20), 400, 400);
    srv.stop();
    ASSERT_EQ(srv.requests().size(), 2u);
    EXPECT_NE(srv.requests()[1].target.find("bbox=-20,-20,20,20&bbox-crs=http://www.opengis.net/def/crs/OGC/1.3/CRS84"
                                            "&crs=http://www.opengis.net/def/crs/OGC/1.3/CRS84&width=400&height=400"),
              std::string::npos)
        << srv.requests()[1].target;
    EXPECT_EQ(canvas.raster()->color(250, 150), VxColor(255, 0, 0, 255));  // lon 5, lat 5
    EXPECT_EQ(canvas.raster()->color(150, 150).a, 0);                      // lon -5: nothing there
    EXPECT_EQ(canvas.raster()->color(250, 250).a, 0);                      // lat -5
}

// A tileset whose set has variable matrix widths: a coalesced row asks one tile per group of
// columns, named by its leftmost column, and draws it across the group.
TEST(OgcApiTiles, CoalescedRowsAskOneTilePerGroup) {
    LoopbackServer srv;
    srv.serve("/ts", R"({"tileMatrixSet":{"crs":"http://www.opengis.net/def/crs/OGC/1.3/CRS84","tileMatrices":[
        {"id":"0","scaleDenominator":139770566.0071794,"cellSize":0.3515625,"pointOfOrigin":[-180,90],
         "tileWidth":256,"tileHeight":256,"matrixWidth":4,"matrixHeight":2,
         "variableMatrixWidths":[{"coalesce":2,"minTileRow":0,"maxTileRow":0}]}]},
        "links":[{"rel":"item","type":"image/png","templated":true,"href":"t/{tileMatrix}/{tileRow}/{tileCol}"}]})",
              "application/json");
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 4; ++col)
            srv.serve("/t/0/" + std::to_string(row) + "/" + std::to_string(col),
                      solidPng(256, 256, row ? VxColor(0, 0, 255, 255) : VxColor(col ? 0 : 255, col ? 255 : 0, 0, 255)),
                      "image/png");
    VxOgcApiTilesLayerParams p;
    p.url = VxString(srv.url("/ts"));
    VxRef<VxOgcApiTilesLayer> layer(new VxOgcApiTilesLayer(p));
    const VxCanvas canvas = drawView(layer, "EPSG:4326", VxRect(-180, -90, 180, 90), 360, 180);
    srv.stop();
    std::set<std::string> tiles;
    for (const auto& r : srv.requests())
        if (r.target.rfind("/t/", 0) == 0) tiles.insert(r.target);
    EXPECT_EQ(tiles, (std::set<std::string>{"/t/0/0/0", "/t/0/0/2", "/t/0/1/0", "/t/0/1/1", "/t/0/1/2", "/t/0/1/3"}));
    EXPECT_EQ(canvas.raster()->color(45, 45), VxColor(255, 0, 0, 255));
    EXPECT_EQ(canvas.raster()->color(135, 45), VxColor(255, 0, 0, 255));  // the coalesced tile's second half
    EXPECT_EQ(canvas.raster()->color(225, 45), VxColor(0, 255, 0, 255));
    EXPECT_EQ(canvas.raster()->color(100, 135), VxColor(0, 0, 255, 255));
}

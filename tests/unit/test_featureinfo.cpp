// GetFeatureInfo answers of real servers (testdata/corpus/featureinfo) read into features;
// expected values were read off the files themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ogc/errors.h"
#include "ogc/featureinfo/featureinfo.h"
#include "vx/xmlutilities.h"

namespace {

std::string corpusFile(const std::string& name) {
    std::ifstream in(std::string(VX_CORPUS_DIR) + "/featureinfo/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct AnswerRow {  // then the first feature's values; wktPrefix "" when it has no geometry
    const char *file, *type; bool parsed; size_t features;
    const char *layer, *id, *attribute, *value, *wktPrefix, *crs;
};

const AnswerRow kAnswers[] = {
    {"mapserver-msgml-roads.xml", "application/vnd.ogc.gml", true, 5, "road", "", "FNODE_", "903", "", ""},
    {"mapserver-msgml-inspire-3layers.xml", "application/vnd.ogc.gml", true, 5,
     "TN.CommonTransportElements.TransportArea", "", "VALIDFROM", "2010-09-01 00:00:00", "", ""},
    {"mapserver-msgml-osm-points.xml", "application/vnd.ogc.gml", true, 6, "restaurant", "", "display_name",
     "Ch\xC3\xA2teau d'Ouchy", "POINT (537750.006175 150923.784252)", "EPSG:21781"},
    {"mapserver-geojson-raster.json", "application/json; subtype=geojson", true, 1, "float64", "", "x", "600182.31",
     "POINT (600182.31 628802.89", "urn:ogc:def:crs:EPSG::2157"},
    {"mapserver-text-roads.txt", "text/plain", false, 0, "", "", "", "", "", ""},
    {"geoserver-geojson-bores.json", "application/json", true, 1, "bores", "bores.641", "OBJECTID", "2956",
     "POINT (145.91299 -30.19445)", "EPSG:4326"},
    {"qgis-xml-testlayer.xml", "text/xml", true, 1, "testlayer \xC3\xA8\xC3\xA9", "2", "id", "3", "", ""},
    {"qgis-xml-values-geometry.xml", "text/xml", true, 3, "layer1", "0", "id", "Id no. 1 value",
     "Point (913209.0358 5606025.2373)", "EPSG:3857"},
    {"qgis-geojson-testlayer.json", "application/geo+json", true, 1, "testlayer \xC3\xA8\xC3\xA9",
     "testlayer \xC3\xA8\xC3\xA9.2", "id", "3", "", ""},
    {"qgis-text-testlayer.txt", "text/plain", false, 0, "", "", "", "", "", ""},
    {"arcgis-esrixml-lga.xml", "text/xml", true, 1, "", "", "LGA_CODE_2012", "14550", "", ""},
    {"arcgis-esrixml-natura.xml", "application/vnd.esri.wms_raw_xml", true, 8, "", "", "Shape", "Polygon", "", ""},
    {"arcims-esrixml-floodmap.xml", "text/xml", true, 1, "REF:FLOODMAPINDEX", "", "MIP_REF.FLOODMAPINDEX.ACRES", "", "", ""},
    {"arcims-esrixml-empty.xml", "text/xml", true, 0, "", "", "", "", "", ""},
    {"deegree-gml2-zipcodes.xml", "application/vnd.ogc.gml", true, 2, "SGID500_ZipCodes", "SGID500_ZIPCODES_25",
     "OBJECTID", "26", "", ""},
    {"deegree2-gml2-zipcodes.xml", "application/octet-stream", true, 1, "ZipCodes", "ID_79", "feature_id", "79", "", ""},
    // ncWMS/THREDDS content under the ArcGIS root name: not read, so kept whole.
    {"thredds-xml-pixelvalue.xml", "text/xml", false, 0, "", "", "", "", "", ""},
};

TEST(FeatureInfoCorpus, ReadsRealAnswers) {
    for (const AnswerRow& r : kAnswers) {
        SCOPED_TRACE(r.file);
        const std::string body = corpusFile(r.file);
        const VxFeatureInfo fi = vxParseFeatureInfo(r.type, body);
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(fi.format.str(), r.type);
        EXPECT_EQ(fi.parsed, r.parsed);
        EXPECT_EQ(fi.text.str(), r.parsed ? "" : body);
        ASSERT_EQ(fi.features.size(), r.features);
        if (r.features == 0) continue;
        const VxFeatureInfoFeature& f = fi.features.front();
        EXPECT_EQ(f.layer.str(), r.layer);
        EXPECT_EQ(f.id.str(), r.id);
        ASSERT_FALSE(f.attributes.empty());
        EXPECT_EQ(f.attributes.front().first.str(), r.attribute);
        EXPECT_EQ(f.attributes.front().second.str(), r.value);
        const std::string prefix = r.wktPrefix;
        if (prefix.empty()) EXPECT_EQ(f.geometryWkt.str(), "");
        else EXPECT_EQ(f.geometryWkt.str().substr(0, prefix.size()), prefix);
        EXPECT_EQ(f.geometryCrs.str(), r.crs);
    }
}

TEST(FeatureInfoCorpus, ExceptionReportsThrowTheirText) {
    const struct { std::string body; const char* message; } rows[] = {
        {corpusFile("mapserver-exception130-layernotdefined.xml"), "Service exception: msWMSFeatureInfo(): WMS server "
         "error. Layer(s) specified in QUERY_LAYERS parameter is not offered by the service instance."},
        {corpusFile("mapserver-exception111-notqueryable.xml"),
         "Service exception: msWMSFeatureInfo(): WMS server error. Requested layer(s) are not queryable."},
        {"<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\"><ows:Exception><ows:ExceptionText>a"
         "</ows:ExceptionText><ows:ExceptionText>b</ows:ExceptionText></ows:Exception></ows:ExceptionReport>",
         "Service exception: a b"},
    };
    for (const auto& r : rows) {
        std::string message = "no exception";
        try {
            vxParseFeatureInfo("application/vnd.ogc.se_xml", r.body);
        } catch (const VxXOgcError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, r.message);
    }
}

// No server in the corpus answers in GML 3; these rows are shaped like GeoServer's.
TEST(FeatureInfo, Gml3GeometriesBecomeWkt) {
    const std::string head = "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www."
                             "opengis.net/gml\" xmlns:t=\"urn:t\"><gml:featureMembers><t:roads gml:id=\"r.1\"><t:geom>";
    const std::string tail = "</t:geom><t:name>A</t:name></t:roads></gml:featureMembers></wfs:FeatureCollection>";
    const struct { std::string geometry; const char* wkt; } rows[] = {
        {"<gml:MultiSurface srsName=\"EPSG:4326\"><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing>"
         "<gml:posList>1 2 3 4 5 6 1 2</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
         "<gml:posList>7 8 9 10 7 8</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></gml:surfaceMember>"
         "</gml:MultiSurface>", "MULTIPOLYGON (((1 2, 3 4, 5 6, 1 2), (7 8, 9 10, 7 8)))"},
        {"<gml:Point srsName=\"EPSG:4326\"><gml:pos srsDimension=\"3\">1.5 -2 30</gml:pos></gml:Point>",
         "POINT Z (1.5 -2 30)"},
    };
    for (const auto& r : rows) {
        const VxFeatureInfo fi = vxParseFeatureInfo("application/vnd.ogc.gml/3.1.1", head + r.geometry + tail);
        ASSERT_EQ(fi.features.size(), 1u);
        EXPECT_EQ(fi.features[0].geometryWkt.str(), r.wkt);
        EXPECT_EQ(fi.features[0].geometryCrs.str(), "EPSG:4326");
        EXPECT_EQ(fi.features[0].attributes.size(), 1u);  // the geometry is not an attribute
    }
}

TEST(FeatureInfo, NestingBeyondTheBoundIsRefusedAndKeptAsText) {
    const int saved = VxXmlUtilities::maximumDepth();
    VxXmlUtilities::maximumDepth(16);
    auto times = [](int n, const std::string& s) { std::string o; while (n--) o += s; return o; };
    const std::string feature = "{\"type\":\"Feature\",\"properties\":{\"p\":";
    const struct { const char* type; std::string body; bool parsed; } rows[] = {
        {"application/json", feature + times(10, "[") + "1" + times(10, "]") + "}}", true},
        {"application/json", feature + times(100000, "[") + "1" + times(100000, "]") + "}}", false},
        {"text/xml", "<GetFeatureInfoResponse>" + times(100000, "<a>") + times(100000, "</a>") + "</GetFeatureInfoResponse>",
         false},
    };
    for (const auto& r : rows) {
        const VxFeatureInfo fi = vxParseFeatureInfo(r.type, r.body);
        EXPECT_EQ(fi.parsed, r.parsed) << r.body.size();
        EXPECT_EQ(fi.text.str(), r.parsed ? "" : r.body);
    }
    VxXmlUtilities::maximumDepth(saved);
}

}  // namespace

// GetFeatureInfo answers of real servers (testdata/corpus/featureinfo) read into features;
// expected values were read off the files themselves.
#include <gtest/gtest.h>

#include <string>

#include "ogc/errors.h"
#include "ogc/featureinfo/featureinfo.h"
#include "support/errorevents.h"
#include "support/files.h"
#include "vx/xmlutilities.h"

namespace {

std::string corpusFile(const std::string& name) { return corpusText("featureinfo", name); }

// A corpus file's name, or an inline answer: GML 3 (no server in the corpus answers in it; these
// are shaped like GeoServer's) and JSON or XML nested past the bound, kept whole as text.
TEST(FeatureInfoCorpus, ReadsRealAnswers) {
    const int saved = VxXmlUtilities::maximumDepth();
    VxXmlUtilities::maximumDepth(16);
    auto times = [](int n, const std::string& s) { std::string o; while (n--) o += s; return o; };
    const std::string gml = "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www."
                            "opengis.net/gml\" xmlns:t=\"urn:t\"><gml:featureMembers><t:roads gml:id=\"r.1\"><t:geom>";
    const std::string gmlEnd = "</t:geom><t:name>A</t:name></t:roads></gml:featureMembers></wfs:FeatureCollection>";
    const std::string feature = "{\"type\":\"Feature\",\"properties\":{\"p\":";
    const struct {  // then the first feature's values; wktPrefix "" when it has no geometry
        std::string file; const char* type; bool parsed; size_t features;
        const char *layer, *id, *attribute, *value, *wktPrefix, *crs;
    } rows[] = {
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
        // The geometry becomes WKT, never an attribute.
        {gml + "<gml:MultiSurface srsName=\"EPSG:4326\"><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing>"
         "<gml:posList>1 2 3 4 5 6 1 2</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
         "<gml:posList>7 8 9 10 7 8</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></gml:surfaceMember>"
         "</gml:MultiSurface>" + gmlEnd, "application/vnd.ogc.gml/3.1.1", true, 1, "roads", "r.1", "name", "A",
         "MULTIPOLYGON (((1 2, 3 4, 5 6, 1 2), (7 8, 9 10, 7 8)))", "EPSG:4326"},
        {gml + "<gml:Point srsName=\"EPSG:4326\"><gml:pos srsDimension=\"3\">1.5 -2 30</gml:pos></gml:Point>" + gmlEnd,
         "application/vnd.ogc.gml/3.1.1", true, 1, "roads", "r.1", "name", "A", "POINT Z (1.5 -2 30)", "EPSG:4326"},
        {feature + times(10, "[") + "1" + times(10, "]") + "}}", "application/json", true, 1, "", "", "p", "[[[[[[[[[[1]]]]]]]]]]", "",
         ""},
        {feature + times(100000, "[") + "1" + times(100000, "]") + "}}", "application/json", false, 0, "", "", "", "", "", ""},
        {"<GetFeatureInfoResponse>" + times(100000, "<a>") + times(100000, "</a>") + "</GetFeatureInfoResponse>",
         "text/xml", false, 0, "", "", "", "", "", ""},
    };
    for (const auto& r : rows) {
        const bool inline_ = r.file[0] == '<' || r.file[0] == '{';
        SCOPED_TRACE(inline_ ? r.file.substr(0, 80) : r.file);
        const std::string body = inline_ ? r.file : corpusFile(r.file);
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
        EXPECT_EQ(f.geometryWkt.str().substr(0, prefix.empty() ? std::string::npos : prefix.size()), prefix);
        EXPECT_EQ(f.geometryCrs.str(), r.crs);
    }
    VxXmlUtilities::maximumDepth(saved);
}

TEST(FeatureInfoCorpus, ExceptionReportsThrowTheirText) {
    const std::pair<std::string, const char*> rows[] = {
        {corpusFile("mapserver-exception130-layernotdefined.xml"), "msWMSFeatureInfo(): WMS server error. Layer(s) "
         "specified in QUERY_LAYERS parameter is not offered by the service instance."},
        {corpusFile("mapserver-exception111-notqueryable.xml"),
         "msWMSFeatureInfo(): WMS server error. Requested layer(s) are not queryable."},
        {"<ows:ExceptionReport xmlns:ows=\"http://www.opengis.net/ows/1.1\"><ows:Exception><ows:ExceptionText>a"
         "</ows:ExceptionText><ows:ExceptionText>b</ows:ExceptionText></ows:Exception></ows:ExceptionReport>", "a b"},
    };
    for (const auto& [body, message] : rows)
        EXPECT_EQ(thrown([&, b = body] { vxParseFeatureInfo("application/vnd.ogc.se_xml", b); }),
                  std::string("OgcError: Service exception: ") + message);
}

}  // namespace

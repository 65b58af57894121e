#pragma once
// Small service documents built from the parts a test varies.
#include <string>
#include <utility>
#include <vector>

#include "vx/stringutils.h"

// WMS 1.3.0 and 1.1.1 capabilities: Service content after its Name, then Capability content.
inline std::string wms130(const std::string& service, const std::string& capability) {
    return "<?xml version=\"1.0\"?><WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><Service><Name>WMS</Name>" + service +
           "</Service><Capability>" + capability + "</Capability></WMS_Capabilities>";
}
inline std::string wms111(const std::string& service, const std::string& capability) {
    return "<?xml version=\"1.0\"?><!DOCTYPE WMT_MS_Capabilities SYSTEM \"http://x/capabilities_1_1_1.dtd\" "
           "[<!ELEMENT VendorSpecificCapabilities EMPTY>]><WMT_MS_Capabilities version=\"1.1.1\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><Service><Name>OGC:WMS</Name>" + service +
           "</Service><Capability>" + capability + "</Capability></WMT_MS_Capabilities>";
}
// The Request section offering GetMap in these formats at these endpoints.
inline std::string wmsGetMap(const std::string& get, const std::string& formats = "<Format>image/png</Format>",
                             const std::string& post = "") {
    return "<Request><GetCapabilities/><GetMap>" + formats + "<DCPType><HTTP><Get><OnlineResource xlink:href=\"" +
           get + "\"/></Get>" + (post.empty() ? "" : "<Post><OnlineResource xlink:href=\"" + post + "\"/></Post>") +
           "</HTTP></DCPType></GetMap></Request>";
}

// WCS 1.1.1 capabilities (unversioned OWS namespace): these ows:Operation elements, then `after`.
inline std::string wcsCapabilities(const std::string& operations, const std::string& version = "1.1.1",
                                   const std::string& after = "") {
    return "<?xml version=\"1.0\"?><Capabilities xmlns=\"http://www.opengis.net/wcs/1.1.1\" "
           "xmlns:ows=\"http://www.opengis.net/ows\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"" +
           version + "\"><ows:ServiceIdentification><ows:Title>Heights</ows:Title><ows:Abstract>About</ows:Abstract>"
           "</ows:ServiceIdentification><ows:OperationsMetadata>" + operations + "</ows:OperationsMetadata>" + after +
           "</Capabilities>";
}
inline std::string wcsOperation(const std::string& name, const std::string& http, const std::string& parameters = "") {
    return "<ows:Operation name=\"" + name + "\"><ows:DCP><ows:HTTP>" + http + "</ows:HTTP></ows:DCP>" + parameters +
           "</ows:Operation>";
}
inline std::string owsGet(const std::string& url) { return "<ows:Get xlink:href=\"" + url + "\"/>"; }
// DescribeCoverage at dc and GetCoverage at gc for the coverage "dem" in these formats.
inline std::string wcsDemCapabilities(const std::string& dc, const std::string& gc, const std::string& formats) {
    return wcsCapabilities(
        wcsOperation("DescribeCoverage", owsGet(dc)) +
        wcsOperation("GetCoverage", owsGet(gc),
                     "<ows:Parameter name=\"Identifier\"><ows:AllowedValues><ows:Value>dem</ows:Value>"
                     "</ows:AllowedValues></ows:Parameter><ows:Parameter name=\"format\"><ows:AllowedValues>" +
                         formats + "</ows:AllowedValues></ows:Parameter>"));
}
// Coverage descriptions (WCS 1.1 and OWS 1.1 namespaces); boxes go in a coverage's spatial domain, rest
// (SupportedCRS, SupportedFormat) follows the domain.
inline std::string wcsDescriptions(const std::string& coverages) {
    return "<CoverageDescriptions xmlns=\"http://www.opengis.net/wcs/1.1\" xmlns:ows=\"http://www.opengis.net/ows/1.1\">" +
           coverages + "</CoverageDescriptions>";
}
inline std::string owsBox(const std::string& crs, const std::string& lower, const std::string& upper) {
    return "<ows:BoundingBox crs=\"" + crs + "\"><ows:LowerCorner>" + lower + "</ows:LowerCorner><ows:UpperCorner>" +
           upper + "</ows:UpperCorner></ows:BoundingBox>";
}
inline std::string wcsCoverage(const std::string& boxes, const std::string& rest) {
    return "<CoverageDescription><Domain><SpatialDomain>" + boxes + "</SpatialDomain></Domain>" + rest +
           "</CoverageDescription>";
}

inline std::string cswCapabilities(const std::string& version, const std::string& content) {
    return "<csw:Capabilities xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" xmlns:ows=\"http://www.opengis.net/ows\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"" + version + "\">" + content + "</csw:Capabilities>";
}
// One GetRecords answer holding Dublin Core records with these identifiers.
inline std::string cswRecordsPage(int matched, int next, const std::vector<std::string>& ids) {
    std::string records;
    for (const std::string& id : ids)
        records += "<csw:Record><dc:identifier>" + id + "</dc:identifier><dc:type>service</dc:type><dc:title>Service " +
                   id + "</dc:title></csw:Record>";
    return "<?xml version=\"1.0\"?><csw:GetRecordsResponse xmlns:csw=\"http://www.opengis.net/cat/csw/2.0.2\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><csw:SearchResults numberOfRecordsMatched=\"" +
           std::to_string(matched) + "\" numberOfRecordsReturned=\"" + std::to_string(ids.size()) + "\" nextRecord=\"" +
           std::to_string(next) + "\">" + records + "</csw:SearchResults></csw:GetRecordsResponse>";
}

// WMTS 1.0.0 capabilities (OWS 1.1) around inner; rootAttrs replaces the version attribute.
inline std::string wmtsDoc(const std::string& inner, const std::string& rootAttrs = " version=\"1.0.0\"") {
    return "<?xml version=\"1.0\"?><Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" "
           "xmlns:ows=\"http://www.opengis.net/ows/1.1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"" +
           rootAttrs + ">" + inner + "</Capabilities>";
}
// A matrix of width x height tiles, each 256 pixels wide and tileHeight high.
inline std::string wmtsMatrix(const std::string& id, const std::string& scale, const std::string& corner,
                              const std::string& width = "3", const std::string& height = "2",
                              const std::string& tileHeight = "512") {
    return "<TileMatrix><ows:Identifier>" + id + "</ows:Identifier><ScaleDenominator>" + scale +
           "</ScaleDenominator><TopLeftCorner>" + corner + "</TopLeftCorner><TileWidth>256</TileWidth>"
           "<TileHeight>" + tileHeight + "</TileHeight><MatrixWidth>" + width + "</MatrixWidth><MatrixHeight>" +
           height + "</MatrixHeight></TileMatrix>";
}
inline std::string wmtsMatrixSet(const std::string& id, const std::string& crs, const std::string& body) {
    return "<TileMatrixSet><ows:Identifier>" + id + "</ows:Identifier>" +
           (crs.empty() ? "" : "<ows:SupportedCRS>" + crs + "</ows:SupportedCRS>") + body + "</TileMatrixSet>";
}
inline std::string wmtsLink(const std::string& set, const std::string& limits = "") {
    return "<TileMatrixSetLink><TileMatrixSet>" + set + "</TileMatrixSet>" + limits + "</TileMatrixSetLink>";
}
// Limits of one matrix: minimum and maximum row, then minimum and maximum column.
inline std::string wmtsLimit(const std::string& matrix, const std::vector<int>& bounds) {
    std::string out = "<TileMatrixLimits><TileMatrix>" + matrix + "</TileMatrix>";
    for (size_t i = 0; i < 4; ++i) {
        const std::string tag = std::string(i % 2 ? "Max" : "Min") + (i < 2 ? "TileRow" : "TileCol");
        out += "<" + tag + ">" + std::to_string(bounds[i]) + "</" + tag + ">";
    }
    return out + "</TileMatrixLimits>";
}
// GetTile with one Get per (href, comma-separated GetEncoding values; none for no constraint).
inline std::string wmtsGetTileGets(const std::vector<std::pair<std::string, std::string>>& gets) {
    std::string out = "<ows:OperationsMetadata><ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP>";
    for (const auto& [href, encodings] : gets) {
        out += "<ows:Get xlink:href=\"" + href + "\">";
        if (!encodings.empty()) {
            out += "<ows:Constraint name=\"GetEncoding\"><ows:AllowedValues>";
            for (const VxString& e : VxStringUtils::split(encodings, ",")) out += "<ows:Value>" + e.str() + "</ows:Value>";
            out += "</ows:AllowedValues></ows:Constraint>";
        }
        out += "</ows:Get>";
    }
    return out + "</ows:HTTP></ows:DCP></ows:Operation></ows:OperationsMetadata>";
}
// A world tile matrix set of 256-pixel tiles, levels 0 to levels - 1: "g" in Web Mercator (1, 2,
// 4 ... tiles across) or "geo" in EPSG:4326 (2, 4, 8 ... across, half as many down).
inline std::string wmtsWorldSet(int levels, bool geographic = false) {
    std::string matrices;
    const double top = geographic ? 279541132.0143589 : 559082264.0287178;
    for (int z = 0; z < levels; ++z)
        matrices += wmtsMatrix(std::to_string(z), std::to_string(top / (1 << z)),
                               geographic ? "90 -180" : "-20037508.3427892 20037508.3427892",
                               std::to_string((geographic ? 2 : 1) << z), std::to_string(1 << z), "256");
    return geographic ? wmtsMatrixSet("geo", "urn:ogc:def:crs:EPSG::4326", matrices)
                      : wmtsMatrixSet("g", "urn:ogc:def:crs:EPSG::3857", matrices);
}
// Capabilities of the one layer id in PNG tiles of that set, GetTile by KVP at kvp unless it is
// empty; inner (styles, ResourceURL, dimensions) follows the layer's link.
inline std::string wmtsWorldDoc(const std::string& kvp, const std::string& id, const std::string& inner, int levels,
                                bool geographic = false) {
    return wmtsDoc((kvp.empty() ? "" : wmtsGetTileGets({{kvp, ""}})) + "<Contents><Layer><ows:Title>" + id +
                   "</ows:Title><ows:Identifier>" + id + "</ows:Identifier><Format>image/png</Format>" +
                   wmtsLink(geographic ? "geo" : "g") + inner + "</Layer>" + wmtsWorldSet(levels, geographic) + "</Contents>");
}

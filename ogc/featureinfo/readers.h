#pragma once
// The readers behind vxParseFeatureInfo, one per answer family; internal, not installed.
// Each returns false when the answer is not of its family or cannot be read, so that the
// caller keeps the answer whole as text instead.
#include <tinyxml.h>

#include <string>
#include <vector>

#include "ogc/featureinfo/featureinfo.h"
#include "vx/xmlutilities.h"

namespace vxfi {

using Features = std::vector<VxFeatureInfoFeature>;
// A coordinate tuple as text: GML numbers as written, JSON numbers in their shortest form.
using Position = std::vector<std::string>;
using Positions = std::vector<Position>;

// wkt.cpp
bool isNumber(const std::string& s);
// "x y, x y" for positions of one dimension (2 or 3; a 4th ordinate is dropped). dim is 0
// on entry for "take the first position's", and positions that disagree with it fail.
bool wktSequence(const Positions& ps, int& dim, std::string& out);
// "TYPE (body)" or "TYPE Z (body)".
std::string wktTagged(const char* type, int dim, const std::string& body);

// geojson.cpp
bool readGeoJson(const std::string& body, Features& out);

// xmlanswer.cpp: any XML answer; throws VxXOgcError for an exception report.
bool readXmlAnswer(const std::string& body, Features& out);
// The element name without its prefix, as written.
std::string localName(const TiXmlElement* e);

// gml.cpp
void registerGmlNamespaces(NamespaceStack& ns);
// A GML 2 or 3 geometry element to WKT; false for kinds it does not know or broken ones.
bool gmlGeometryToWkt(const NamespaceStack& ns, const TiXmlElement* g, std::string& wkt);
// One feature element (its children are the properties) into out.
void readGmlFeature(const NamespaceStack& ns, const TiXmlElement* fe, const std::string& layer, Features& out);
// wfs:FeatureCollection, gml:FeatureCollection and kin (GeoServer, deegree, MapServer GML 3).
bool readGmlCollection(const NamespaceStack& ns, const TiXmlElement* root, Features& out);
// MapServer's msGMLOutput: <name_layer><name_feature>...
bool readMsGmlOutput(const NamespaceStack& ns, const TiXmlElement* root, Features& out);

// esri.cpp: ArcGIS/ArcIMS FeatureInfoResponse, FIELDS attributes or FeatureInfoCollection.
bool readEsriResponse(const NamespaceStack& ns, const TiXmlElement* root, Features& out);
// qgis.cpp: QGIS server's text/xml GetFeatureInfoResponse.
bool readQgisResponse(const NamespaceStack& ns, const TiXmlElement* root, Features& out);

}  // namespace vxfi

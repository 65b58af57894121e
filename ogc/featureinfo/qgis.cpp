// QGIS server's text/xml answer: <GetFeatureInfoResponse><Layer name><Feature id>
// <Attribute name value/>. Raster layers put their Attributes straight under Layer; groups
// nest Layers. With WITH_GEOMETRY the geometry comes as WKT in an Attribute "geometry".
#include <algorithm>
#include <utility>
#include <vector>

#include "ogc/featureinfo/readers.h"

namespace vxfi {
namespace {

void readAttributes(const TiXmlElement* holder, VxFeatureInfoFeature& f) {
    for (const TiXmlElement* a = holder->FirstChildElement(); a; a = a->NextSiblingElement()) {
        const std::string n = localName(a);
        if (n == "BoundingBox") {
            if (const char* crs = a->Attribute("CRS")) f.geometryCrs = crs;
            continue;
        }
        if (n != "Attribute") continue;
        const char* name = a->Attribute("name");
        const char* value = a->Attribute("value");
        const std::string key = name ? name : "";
        if (key == "geometry" && value) f.geometryWkt = value;
        else f.attributes.emplace_back(key, value ? value : "");
    }
}

// Nested Layers are queued, not recursed into: their depth is the answer's to choose.
void readLayer(const TiXmlElement* layer, std::vector<const TiXmlElement*>& pending, Features& out) {
    const char* name = layer->Attribute("name");
    VxFeatureInfoFeature direct;
    direct.layer = name ? name : "";
    readAttributes(layer, direct);
    if (!direct.attributes.empty()) {
        if (direct.geometryWkt.empty()) direct.geometryCrs = VxString();
        out.push_back(std::move(direct));
    }
    for (const TiXmlElement* c = layer->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = localName(c);
        if (n == "Layer") {
            pending.push_back(c);
        } else if (n == "Feature") {
            VxFeatureInfoFeature f;
            f.layer = name ? name : "";
            if (const char* id = c->Attribute("id")) f.id = id;
            readAttributes(c, f);
            // The bounding box names a CRS; it is the geometry's only when there is one.
            if (f.geometryWkt.empty()) f.geometryCrs = VxString();
            out.push_back(std::move(f));
        }
    }
}

}  // namespace

bool readQgisResponse(const NamespaceStack&, const TiXmlElement* root, Features& out) {
    std::vector<const TiXmlElement*> pending;
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
        if (localName(c) == "Layer") pending.push_back(c);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const TiXmlElement* layer = pending.back();
        pending.pop_back();
        const size_t mark = pending.size();
        readLayer(layer, pending, out);
        std::reverse(pending.begin() + mark, pending.end());  // document order
    }
    return true;
}

}  // namespace vxfi

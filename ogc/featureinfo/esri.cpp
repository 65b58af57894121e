// ArcGIS Server and ArcIMS answers: <FeatureInfoResponse> holding one <FIELDS> per feature
// with the attributes as XML attributes, or (esri_wms_featureinfo_xml) FeatureInfoCollection
// elements with Field/FieldName/FieldValue.
#include "ogc/featureinfo/readers.h"

namespace vxfi {
namespace {

// ArcIMS names the layer in a pseudo attribute; it stays an attribute too.
const char* const kLayerAttribute = "_LAYERID_";

void readFields(const TiXmlElement* e, Features& out) {
    VxFeatureInfoFeature f;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string name = a->Name();
        if (name.compare(0, 5, "xmlns") == 0) continue;
        if (name == kLayerAttribute) f.layer = a->Value();
        f.attributes.emplace_back(name, a->Value());
    }
    out.push_back(std::move(f));
}

void readCollection(const NamespaceStack& ns, const TiXmlElement* c, Features& out) {
    const char* layer = c->Attribute("layername");
    for (const TiXmlElement* fi = c->FirstChildElement(); fi; fi = fi->NextSiblingElement()) {
        if (localName(fi) != "FeatureInfo") continue;
        VxFeatureInfoFeature f;
        if (layer) f.layer = layer;
        for (const TiXmlElement* field = fi->FirstChildElement(); field; field = field->NextSiblingElement()) {
            if (localName(field) != "Field") continue;
            const TiXmlElement* name = ns.findChild(field, "esri.FieldName");
            if (!name) continue;
            f.attributes.emplace_back(vxElementText(name), vxElementText(ns.findChild(field, "esri.FieldValue")));
        }
        out.push_back(std::move(f));
    }
}

}  // namespace

bool readEsriResponse(const NamespaceStack& ns, const TiXmlElement* root, Features& out) {
    bool unknownContent = false;
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = localName(c);
        if (n == "FIELDS" || n == "Fields" || n == "fields") readFields(c, out);
        else if (n == "FeatureInfoCollection") readCollection(ns, c, out);
        else unknownContent = true;
    }
    // Others (ncWMS/THREDDS) reuse the root name with content of their own: reading only
    // what is known would drop theirs, so such an answer stays text.
    return !(unknownContent && out.empty());
}

}  // namespace vxfi

// GML 2 and 3 feature collections and geometries, as GetFeatureInfo answers carry them.
#include <cstdlib>
#include <sstream>
#include <vector>

#include "ogc/featureinfo/readers.h"

namespace vxfi {
namespace {

using Tuples = Positions;

// The namespace-resolved name (such as "gml.id" under whatever prefix the answer bound) is tried
// first, then a literal attribute spelled exactly as name.
const char* attr(const NamespaceStack& ns, const TiXmlElement* e, const char* name) {
    const char* v = ns.findAttribute(e, name);
    return v ? v : e->Attribute(name);
}

// Only 2 or 3 are accepted. A missing or unparsable value (atoi gives 0), or 1 or 4, falls back.
int dimensionOf(const TiXmlElement* e, int fallback) {
    const char* d = e->Attribute("srsDimension");
    const int v = d ? std::atoi(d) : 0;
    return v == 2 || v == 3 ? v : fallback;
}

// Splits on any run of white space; empty text gives no words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// GML 2 <coordinates> with its separators; ts is whitespace in every answer seen.
bool readCoordinates(const TiXmlElement* c, Tuples& out) {
    const char* cs = c->Attribute("cs");
    const char* dec = c->Attribute("decimal");
    const char sep = cs && *cs ? *cs : ',';
    const char point = dec && *dec ? *dec : '.';
    for (std::string tuple : words(vxElementText(c).str())) {
        Position p;
        std::string cur;
        // The appended separator flushes the last ordinate of the tuple.
        for (char ch : tuple + sep) {
            if (ch == sep) { p.push_back(cur); cur.clear(); }
            else cur += ch == point ? '.' : ch;
        }
        out.push_back(p);
    }
    return !out.empty();
}

bool readPosList(const TiXmlElement* e, int dim, Tuples& out) {
    const std::vector<std::string> w = words(vxElementText(e).str());
    // The words must group exactly into dim: five numbers with dim 2 fail. The empty check comes
    // first, so a zero dim from an empty gml:pos never reaches the modulo.
    if (w.empty() || w.size() % dim) return false;
    for (size_t i = 0; i < w.size(); i += dim) out.emplace_back(w.begin() + i, w.begin() + i + dim);
    return true;
}

// The positions directly below a Point, LineString or LinearRing, whatever GML wrote them as.
bool readPositions(const NamespaceStack& ns, const TiXmlElement* g, int dim, Tuples& out) {
    for (const TiXmlElement* c = g->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = ns.elementName(c);
        if (n == "gml.coordinates") return readCoordinates(c, out);
        if (n == "gml.posList") return readPosList(c, dimensionOf(c, dim), out);
        if (n == "gml.pos") {
            // Without srsDimension, the word count is the dimension, so "1 2 3" is read as one 3D
            // position.
            if (!readPosList(c, dimensionOf(c, static_cast<int>(words(vxElementText(c).str()).size())), out))
                return false;
        } else if (n == "gml.coord") {
            Position p;
            for (const char* axis : {"gml.X", "gml.Y", "gml.Z"})
                if (const TiXmlElement* a = ns.findChild(c, axis)) p.push_back(vxElementText(a).str());
            out.push_back(p);
        }
    }
    return !out.empty();
}

// One writer per geometry. dim_ starts at 0, is fixed by the first sequence written, and is never
// reset, so every part must agree. baseDim_ comes from the top element's srsDimension and is the
// fallback for nested elements.
class GeometryWriter {
public:
    explicit GeometryWriter(const NamespaceStack& ns) : ns_(ns) {}

    bool write(const TiXmlElement* g, std::string& wkt) {
        const std::string n = ns_.elementName(g);
        baseDim_ = dimensionOf(g, 2);
        std::string body;
        const char* type = nullptr;
        if (n == "gml.Point") type = "POINT", ok_ = sequence(g, body);
        else if (n == "gml.LineString") type = "LINESTRING", ok_ = sequence(g, body);
        else if (n == "gml.Polygon") type = "POLYGON", ok_ = polygon(g, body);
        else if (n == "gml.MultiPoint") type = "MULTIPOINT", ok_ = members(g, {"gml.pointMember", "gml.pointMembers"}, body);
        else if (n == "gml.MultiLineString" || n == "gml.MultiCurve")
            type = "MULTILINESTRING", ok_ = members(g, {"gml.lineStringMember", "gml.curveMember", "gml.curveMembers"}, body);
        else if (n == "gml.MultiPolygon" || n == "gml.MultiSurface")
            type = "MULTIPOLYGON", ok_ = members(g, {"gml.polygonMember", "gml.surfaceMember", "gml.surfaceMembers"}, body);
        // Unknown element names leave type null and fail.
        if (!type || !ok_) return false;
        wkt = wktTagged(type, dim_, body);
        return true;
    }

private:
    bool sequence(const TiXmlElement* g, std::string& out) {
        Tuples ps;
        // The element's own srsDimension overrides the one inherited from the top geometry.
        return readPositions(ns_, g, dimensionOf(g, baseDim_), ps) && wktSequence(ps, dim_, out);
    }

    // A boundary without a LinearRing fails the whole polygon. Each ring is appended as "(seq)"
    // with ", " between rings.
    bool ring(const TiXmlElement* boundary, std::string& out) {
        const TiXmlElement* r = ns_.findChild(boundary, "gml.LinearRing");
        std::string seq;
        if (!r || !sequence(r, seq)) return false;
        out += (out.empty() ? "(" : ", (") + seq + ")";
        return true;
    }

    // Outer and inner boundaries are taken in document order under either GML 2 or GML 3 names,
    // and other children are ignored. A polygon with no ring fails.
    bool polygon(const TiXmlElement* g, std::string& out) {
        for (const TiXmlElement* c = g->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            const bool boundary = n == "gml.outerBoundaryIs" || n == "gml.exterior" || n == "gml.innerBoundaryIs" ||
                                  n == "gml.interior";
            if (boundary && !ring(c, out)) return false;
        }
        return !out.empty();
    }

    // The members of a Multi* in order; a Point member is written "(x y)", the others as bodies.
    bool members(const TiXmlElement* g, std::initializer_list<const char*> memberNames, std::string& out) {
        for (const TiXmlElement* m = g->FirstChildElement(); m; m = m->NextSiblingElement()) {
            const std::string n = ns_.elementName(m);
            bool isMember = false;
            for (const char* name : memberNames) isMember = isMember || n == name;
            if (!isMember) continue;
            // The plural member elements hold several parts, so every child element is taken.
            for (const TiXmlElement* part = m->FirstChildElement(); part; part = part->NextSiblingElement()) {
                const std::string pn = ns_.elementName(part);
                std::string body;
                bool ok = false;
                if (pn == "gml.Point" || pn == "gml.LineString") ok = sequence(part, body);
                else if (pn == "gml.Polygon") ok = polygon(part, body);
                // Any other part, such as a gml:Curve or gml:Surface, fails the whole geometry
                // rather than being skipped.
                if (!ok) return false;
                out += (out.empty() ? "(" : ", (") + body + ")";
            }
        }
        return !out.empty();
    }

    const NamespaceStack& ns_;
    int baseDim_ = 2;
    int dim_ = 0;
    bool ok_ = false;
};

}  // namespace

// Both GML URIs map to "gml" and both WFS URIs to "wfs", so names like "gml.Point" match either
// version.
void registerGmlNamespaces(NamespaceStack& ns) {
    ns.registerPrefix("http://www.opengis.net/gml", "gml");
    ns.registerPrefix("http://www.opengis.net/gml/3.2", "gml");
    ns.registerPrefix("http://www.opengis.net/wfs", "wfs");
    ns.registerPrefix("http://www.opengis.net/wfs/2.0", "wfs");
}

bool gmlGeometryToWkt(const NamespaceStack& ns, const TiXmlElement* g, std::string& wkt) {
    return GeometryWriter(ns).write(g, wkt);
}

// The id comes from gml:id, then from fid. boundedBy is skipped. A child whose first element is in
// the gml namespace counts as a geometry property and never becomes an attribute.
void readGmlFeature(const NamespaceStack& ns, const TiXmlElement* fe, const std::string& layer, Features& out) {
    VxFeatureInfoFeature f;
    f.layer = layer;
    if (const char* id = attr(ns, fe, "gml.id")) f.id = id;
    else if (const char* fid = fe->Attribute("fid")) f.id = fid;
    for (const TiXmlElement* p = fe->FirstChildElement(); p; p = p->NextSiblingElement()) {
        if (ns.elementName(p) == "gml.boundedBy") continue;
        const TiXmlElement* g = p->FirstChildElement();
        if (g && ns.elementName(g).compare(0, 4, "gml.") == 0) {
            // A geometry-valued property: the first readable one is the feature's geometry.
            std::string wkt;
            // Only the first convertible geometry is kept; later geometry properties are dropped.
            if (f.geometryWkt.empty() && gmlGeometryToWkt(ns, g, wkt)) {
                f.geometryWkt = wkt;
                // srsName is read from the geometry element itself only; srsName on nested members
                // is not consulted.
                if (const char* srs = g->Attribute("srsName")) f.geometryCrs = srs;
            }
            continue;
        }
        f.attributes.emplace_back(localName(p), vxElementText(p));
    }
    out.push_back(std::move(f));
}

bool readGmlCollection(const NamespaceStack& ns, const TiXmlElement* root, Features& out) {
    // WFS 2 wraps members of several types in further collections; those are walked with a
    // stack of positions, not by recursion, as the answer decides how deep they go.
    std::vector<const TiXmlElement*> members{root->FirstChildElement()};
    while (!members.empty()) {
        const TiXmlElement* c = members.back();
        // Null marks a level as done.
        if (!c) { members.pop_back(); continue; }
        members.back() = c->NextSiblingElement();
        // By local name: OGR writes its members in its own namespace (ogr:featureMember).
        const std::string n = localName(c);
        // Other children, such as boundedBy, are skipped.
        if (n != "featureMember" && n != "featureMembers" && n != "member") continue;
        // Nested collections are read after this member's features.
        std::vector<const TiXmlElement*> nested;
        for (const TiXmlElement* fe = c->FirstChildElement(); fe; fe = fe->NextSiblingElement()) {
            if (localName(fe) == "FeatureCollection") nested.push_back(fe->FirstChildElement());
            else readGmlFeature(ns, fe, localName(fe), out);
        }
        // Reversed, so the first nested collection sits on top and collections are read in
        // document order.
        members.insert(members.end(), nested.rbegin(), nested.rend());
    }
    // True even when there are no members, so the root counts as read with zero features.
    return true;
}

bool readMsGmlOutput(const NamespaceStack& ns, const TiXmlElement* root, Features& out) {
    static const std::string kLayer = "_layer", kFeature = "_feature";
    for (const TiXmlElement* l = root->FirstChildElement(); l; l = l->NextSiblingElement()) {
        // ValueStr is the full name with any prefix. "roads_layer" becomes "roads", while a name
        // of exactly "_layer" is kept whole. Only children whose name ends in "_feature" are read.
        std::string layer = l->ValueStr();
        if (layer.size() > kLayer.size() && layer.compare(layer.size() - kLayer.size(), kLayer.size(), kLayer) == 0)
            layer.resize(layer.size() - kLayer.size());
        for (const TiXmlElement* fe = l->FirstChildElement(); fe; fe = fe->NextSiblingElement()) {
            const std::string n = fe->ValueStr();
            const bool feature = n.size() > kFeature.size() &&
                                 n.compare(n.size() - kFeature.size(), kFeature.size(), kFeature) == 0;
            if (feature) readGmlFeature(ns, fe, layer, out);
        }
    }
    return true;
}

}  // namespace vxfi

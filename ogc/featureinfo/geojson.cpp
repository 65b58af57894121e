// GeoJSON answers (GeoServer, MapServer, QGIS server). Properties keep the answer's order.
#include "ogc/featureinfo/readers.h"
#include "ogc/ogcapi/json.h"

namespace vxfi {
namespace {

using Json = VxJson;

std::string valueText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return std::string();
    return v.dump();  // numbers and booleans as written; objects and arrays whole
}

// Appends each number's dump() text to out. A non-array or any non-number element such as [1,"2"]
// fails, and callers then discard the geometry.
bool position(const Json& j, Position& out) {
    if (!j.is_array()) return false;
    for (const Json& n : j) {
        if (!n.is_number()) return false;
        out.push_back(n.dump());
    }
    return true;
}

// Each element must be a position. wktSequence fixes dim from the first position when dim is 0,
// and fails when a later one has a different count.
bool sequence(const Json& j, int& dim, std::string& out) {
    if (!j.is_array()) return false;
    Positions ps;
    for (const Json& p : j) {
        ps.emplace_back();
        if (!position(p, ps.back())) return false;
    }
    return wktSequence(ps, dim, out);
}

// A list of sequences as "(seq), (seq)": polygon rings, or the parts of a MultiLineString.
bool sequences(const Json& j, int& dim, std::string& out) {
    // An empty list fails, so "Polygon" with [] coordinates gives no geometry. out must be empty
    // on entry for the first part to get "(" without a comma.
    if (!j.is_array() || j.empty()) return false;
    for (const Json& s : j) {
        std::string seq;
        if (!sequence(s, dim, seq)) return false;
        out += (out.empty() ? "(" : ", (") + seq + ")";
    }
    return true;
}

// Needs a string "type" and a "coordinates" member. dim is shared by every part, so a geometry
// that mixes 2D and 3D positions fails as a whole.
bool geometryToWkt(const Json& g, std::string& wkt) {
    if (!g.is_object() || !g.contains("type") || !g.contains("coordinates")) return false;
    const Json& type = g["type"];
    const Json& c = g["coordinates"];
    if (!type.is_string()) return false;
    const std::string t = type.get<std::string>();
    int dim = 0;
    std::string body;
    bool ok = false;
    const char* tag = nullptr;
    // The single position is wrapped as a one-position sequence: [1,2] becomes [[1,2]], giving the
    // body "1 2".
    if (t == "Point") tag = "POINT", ok = sequence(Json::array({c}), dim, body);
    else if (t == "LineString") tag = "LINESTRING", ok = sequence(c, dim, body);
    else if (t == "MultiPoint") {
        // Each point becomes its own one-position sequence, so [[1,2],[3,4]] gives "(1 2), (3 4)".
        // Non-array coordinates leave wrapped empty, and sequences() then fails.
        tag = "MULTIPOINT";
        Json wrapped = Json::array();
        if (c.is_array()) for (const Json& p : c) wrapped.push_back(Json::array({p}));
        ok = sequences(wrapped, dim, body);
    } else if (t == "Polygon") tag = "POLYGON", ok = sequences(c, dim, body);
    else if (t == "MultiLineString") tag = "MULTILINESTRING", ok = sequences(c, dim, body);
    else if (t == "MultiPolygon" && c.is_array() && !c.empty()) {
        tag = "MULTIPOLYGON";
        ok = true;
        // Once one polygon fails, ok stays false and the later sequences() calls are skipped. Each
        // polygon's rings are wrapped again, for example "((r1), (r2)), ((r3))".
        for (const Json& poly : c) {
            std::string rings;
            ok = ok && sequences(poly, dim, rings);
            body += (body.empty() ? "(" : ", (") + rings + ")";
        }
    }
    // Unknown types, GeometryCollection among them, leave tag null; wkt is then left untouched.
    if (!tag || !ok) return false;
    wkt = wktTagged(tag, dim, body);
    return true;
}

// The old "crs" member: {"type":"name","properties":{"name":...}} or GeoServer's
// {"type":"EPSG","properties":{"code":...}}.
std::string crsName(const Json& owner) {
    // Gives empty when the member is absent or malformed. "name" wins over "code", and a numeric
    // code 4326 gives "EPSG:4326" through valueText.
    if (!owner.is_object() || !owner.contains("crs")) return std::string();
    const Json& crs = owner["crs"];
    if (!crs.is_object() || !crs.contains("properties") || !crs["properties"].is_object()) return std::string();
    const Json& p = crs["properties"];
    if (p.contains("name") && p["name"].is_string()) return p["name"].get<std::string>();
    if (p.contains("code") && (p["code"].is_string() || p["code"].is_number())) return "EPSG:" + valueText(p["code"]);
    return std::string();
}

void readFeature(const Json& j, const std::string& layer, const std::string& crs, Features& out) {
    VxFeatureInfoFeature f;
    f.layer = layer;
    if (j.contains("id") && !j["id"].is_null()) f.id = valueText(j["id"]);
    // GeoServer and QGIS server name features "<type>.<fid>" and the answer names no layer.
    const size_t dot = f.id.str().rfind('.');
    if (f.layer.empty() && dot != std::string::npos && dot > 0) f.layer = f.id.str().substr(0, dot);
    if (j.contains("properties") && j["properties"].is_object())
        for (const auto& p : j["properties"].items()) f.attributes.emplace_back(p.key(), valueText(p.value()));
    std::string wkt;
    // A geometry that cannot be converted leaves both geometry fields empty, but the feature is
    // still kept with its attributes. The feature's own crs wins over the collection's.
    if (j.contains("geometry") && geometryToWkt(j["geometry"], wkt)) {
        f.geometryWkt = wkt;
        const std::string own = crsName(j);
        f.geometryCrs = own.empty() ? crs : own;
    }
    out.push_back(std::move(f));
}

}  // namespace

// False for unparsable JSON or any other top-level type, so the caller keeps the text. A
// collection with no features is still read, and its non-object entries are skipped.
bool readGeoJson(const std::string& body, Features& out) {
    Json j;
    if (!vxParseJson(body, j)) return false;
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return false;
    const std::string type = j["type"].get<std::string>();
    const std::string crs = crsName(j);
    if (type == "Feature") {
        readFeature(j, std::string(), crs, out);
        return true;
    }
    if (type != "FeatureCollection" || !j.contains("features") || !j["features"].is_array()) return false;
    // MapServer names the layer in the collection's "name".
    const std::string layer = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : "";
    for (const Json& f : j["features"])
        if (f.is_object()) readFeature(f, layer, crs, out);
    return true;
}

}  // namespace vxfi

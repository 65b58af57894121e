/*
 * Reads a WMTS 1.0.0 capabilities document into VxWmtsCapabilities. negotiateCapabilities first
 * sends a KVP GetCapabilities request, then fetches the given URL as a static document.
 * getCapabilities fetches and parses the body, turning exceptions into null, and parseCapabilities
 * checks the root and version before running CapabilitiesWalk. The walk hands common OWS sections
 * to VxOwsCommonWalk, which fills the title, keywords, provider and contact fields and calls back
 * for each operation; Contents supplies layers and tile matrix sets. finishSets then normalises
 * every set, and only after that does resolveLinks bind layers to sets, because limits are indexed
 * by the sorted matrix positions.
 */
#include "ogc/wmtsservice.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ogc/http/exchange.h"
#include "ogc/ogcservice.h"
#include "ogc/owscommon.h"
#include "vx/exception.h"
#include "vx/log.h"
#include "vx/stringutils.h"
#include "vx/xmlutilities.h"

namespace {

const char* const kWmtsNs = "http://www.opengis.net/wmts/1.0";
const char* const kOwsNs = "http://www.opengis.net/ows/1.1";
const char* const kXlinkNs = "http://www.w3.org/1999/xlink";

using Caps = VxWmtsCapabilities;

// Exactly two space-separated numbers, or false.
bool readPair(const VxString& text, double out[2]) {
    // Example: "-180 90" gives (-180, 90). On false, out is left untouched, so callers keep their
    // defaults.
    const std::vector<VxString> parts = VxStringUtils::split(text, " ", true);
    if (parts.size() != 2) return false;
    out[0] = VxStringUtils::atof(parts[0]);
    out[1] = VxStringUtils::atof(parts[1]);
    return true;
}

// A size that does not fit an unsigned 32-bit number reads as 0 rather than wrapping
// a negative into billions of tiles.
uint32_t readSize(const VxString& text) {
    // Examples: "256" gives 256, while "-1" and "5000000000" give 0.
    const int64_t v = VxStringUtils::atoi64(text);
    return v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max()) ? 0u : uint32_t(v);
}

// Tile bounds saturate; they are clamped to their matrix once the links are resolved.
uint32_t readBound(const VxString& text) {
    // Examples: "-3" gives 0 and "5000000000" gives 4294967295.
    const int64_t v = VxStringUtils::atoi64(text);
    if (v < 0) return 0;
    return v > int64_t(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
}

// The set's CRS, null when it cannot be built. The GoogleMapsCompatible scale set of the
// WMTS 1.0.0 standard spells its CRS "urn:ogc:def:crs:EPSG:6.18:3:3857", and many servers
// copy it: a URN with extra version fields is read as authority and last field.
VxRef<VxCrs> crsFromUrn(const VxString& text) {
    try {
        // The library parser is tried first; the fallback applies only when it throws.
        return VxCrs::fromUrn(text);
    } catch (const VxException&) {
    }
    const std::string prefix = "urn:ogc:def:crs:";
    const VxString t = text.trimmed();
    if (!t.startsWith(prefix, true)) return nullptr;
    // Trace: "urn:ogc:def:crs:EPSG:6.18:3:3857" leaves "EPSG:6.18:3:3857", which splits into four
    // fields, and ("EPSG", "3857") is built from the first and last.
    const std::vector<VxString> fields = VxStringUtils::split(VxString(t.str().substr(prefix.size())), ":", false);
    if (fields.size() < 4) return nullptr;
    try {
        return VxCrs::fromAuthorityAndCode(fields.front(), fields.back());
    } catch (const VxException&) {
        return nullptr;
    }
}

// The whole matrix; a matrix without rows or columns has an empty range.
void fullRange(const Caps::TileMatrix& m, Caps::TileMatrixLimits& l) {
    l.tileMatrix = m.identifier;
    // Example: a matrix 4 rows high gives rows 0..3; a height of 0 gives 1..0, an empty range.
    l.minTileRow = m.matrixHeight ? 0 : 1;
    l.maxTileRow = m.matrixHeight ? m.matrixHeight - 1 : 0;
    l.minTileCol = m.matrixWidth ? 0 : 1;
    l.maxTileCol = m.matrixWidth ? m.matrixWidth - 1 : 0;
}

// Keeps a parsed range inside its matrix, so limits never name tiles that do not exist.
template <class T>
void clampAxis(T fullMin, T fullMax, T parsedMin, T parsedMax, T& outMin, T& outMax) {
    // Only the upper ends are pulled in; a minimum below the matrix cannot occur, since bounds are
    // unsigned. Example: full 0..3 and parsed 2..10 give 2..3. An empty full range is copied as
    // is.
    const bool empty = fullMin > fullMax;
    outMin = empty ? fullMin : std::min(parsedMin, fullMax);
    outMax = empty ? fullMax : std::min(parsedMax, fullMax);
}

// out.tileMatrix is not touched; the caller has already set it through fullRange.
void clampInto(const Caps::TileMatrixLimits& full, const Caps::TileMatrixLimits& parsed, Caps::TileMatrixLimits& out) {
    clampAxis(full.minTileRow, full.maxTileRow, parsed.minTileRow, parsed.maxTileRow, out.minTileRow, out.maxTileRow);
    clampAxis(full.minTileCol, full.maxTileCol, parsed.minTileCol, parsed.maxTileCol, out.minTileCol, out.maxTileCol);
}

// The document walk; one instance per document.
class CapabilitiesWalk {
public:
    // ows_ receives pointers into caps and a callback that captures this, so it must not outlive
    // the walk; it calls operation for each operation it reads.
    CapabilitiesWalk(NamespaceStack& ns, Caps& caps)
        : ns_(ns), caps_(caps),
          ows_(ns,
               {&caps.title, &caps.abstract, &caps.keywords, &caps.providerName, &caps.contactIndividualName,
                &caps.contactEmail},
               [this](const TiXmlElement* op) { operation(op); }) {}

    void run(const TiXmlElement* root) {
        for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            // Contents is only read when the OWS walk did not claim the element.
            if (!ows_.section(c, n) && n == "wmts.Contents") contents(c);
        }
        // The order is required: resolveLinks reads the sorted matrices and the CRS check of each
        // set.
        finishSets();
        resolveLinks();
    }

private:
    static VxString text(const TiXmlElement* e) { return vxElementText(e); }

    VxString childText(const TiXmlElement* e, const char* name) const { return text(ns_.findChild(e, name)); }

    // Only GetTile and GetFeatureInfo, matched exactly, are read; only GetTile also gets a Post
    // address.
    void operation(const TiXmlElement* op) {
        const char* name = ns_.findAttribute(op, "name");
        const bool tile = name && std::string(name) == "GetTile";
        if (!tile && !(name && std::string(name) == "GetFeatureInfo")) return;
        const TiXmlElement* dcp = ns_.findChild(op, "ows.DCP");
        const TiXmlElement* http = dcp ? ns_.findChild(dcp, "ows.HTTP") : nullptr;
        if (!http) return;
        kvpGet(http, tile ? caps_.getTileGetUrl : caps_.getFeatureInfoUrl);
        if (tile) href(ns_.findChild(http, "ows.Post"), caps_.getTilePostUrl);
    }

    // Servers that offer both encodings often list the RESTful base first; KVP tile
    // requests sent there fail. Take the first Get that allows KVP (one without a
    // GetEncoding constraint does); none when every Get is for RESTful requests only.
    void kvpGet(const TiXmlElement* http, VxString& into) {
        // Leaves into unchanged when no Get qualifies.
        for (const TiXmlElement* g = http->FirstChildElement(); g; g = g->NextSiblingElement()) {
            if (ns_.elementName(g) != "ows.Get" || !allowsKvp(g)) continue;
            href(g, into);
            return;
        }
    }

    // Examples: a GetEncoding constraint listing only RESTful gives false; one listing RESTful and
    // KVP gives true; no such constraint gives true. "kvp" matches in any case.
    bool allowsKvp(const TiXmlElement* get) const {
        bool constrained = false;
        for (const TiXmlElement* c = get->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const char* name = ns_.findAttribute(c, "name");
            if (ns_.elementName(c) != "ows.Constraint" || !name || std::string(name) != "GetEncoding") continue;
            const TiXmlElement* values = ns_.findChild(c, "ows.AllowedValues");
            for (const TiXmlElement* v = values ? values->FirstChildElement() : nullptr; v; v = v->NextSiblingElement()) {
                if (ns_.elementName(v) != "ows.Value") continue;
                constrained = true;
                if (VxStringUtils::isEqualIgnoreCase(text(v).trimmed(), "KVP")) return true;
            }
        }
        return !constrained;
    }

    // Unlike the other services, an empty address here replaces an earlier one.
    void href(const TiXmlElement* e, VxString& into) const {
        if (const char* h = ows_.href(e)) into = h;
    }

    void contents(const TiXmlElement* contents) {
        for (const TiXmlElement* c = contents->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            // Layers in the OWS namespace are accepted too.
            if (n == "wmts.Layer" || n == "ows.Layer") layer(c);
            else if (n == "wmts.TileMatrixSet") tileMatrixSet(c);
        }
    }

    void tileMatrixSet(const TiXmlElement* e) {
        Caps::TileMatrixSet set;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "ows.Identifier") set.identifier = text(c);
            else if (n == "ows.SupportedCRS") {
                const VxString crsText = text(c);
                set.crs = crsFromUrn(crsText);
                // Returning skips the push, so the set and any matrices read before it are
                // dropped, and links to it fail in resolveLinks. A set with no SupportedCRS at all
                // is kept with a null CRS.
                if (!set.crs) {
                    VxLog::logf(VxLog::Warning,
                                "Failed to parse CRS from WMTS service: %1%. TileMatrixSet and all layers using it "
                                "ignored.",
                                crsText);
                    return;
                }
            } else if (n == "wmts.WellKnownScaleSet") set.wellKnownScaleSet = text(c);
            else if (n == "wmts.TileMatrix") set.tileMatrices.push_back(tileMatrix(c));
        }
        caps_.tileMatrixSets.push_back(std::move(set));
    }

    Caps::TileMatrix tileMatrix(const TiXmlElement* e) {
        // Missing elements leave zeros; the corner is stored as written and swapped later in
        // finishSets.
        Caps::TileMatrix m;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "ows.Identifier") m.identifier = text(c);
            else if (n == "wmts.ScaleDenominator") m.scaleDenominator = VxStringUtils::atof(text(c));
            else if (n == "wmts.TopLeftCorner") {
                double corner[2];
                if (readPair(text(c), corner)) {
                    m.topLeftX = corner[0];
                    m.topLeftY = corner[1];
                }
            } else if (n == "wmts.TileWidth") m.tileWidth = readSize(text(c));
            else if (n == "wmts.TileHeight") m.tileHeight = readSize(text(c));
            else if (n == "wmts.MatrixWidth") m.matrixWidth = readSize(text(c));
            else if (n == "wmts.MatrixHeight") m.matrixHeight = readSize(text(c));
        }
        return m;
    }

    // Every layer is appended here; resolveLinks may remove it later.
    void layer(const TiXmlElement* e) {
        Caps::Layer l;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "ows.Title") l.title = text(c);
            else if (n == "ows.Abstract") l.abstract = text(c);
            else if (n == "ows.Identifier") l.identifier = text(c);
            else if (n == "ows.WGS84BoundingBox") {
                for (const TiXmlElement* k = c->FirstChildElement(); k; k = k->NextSiblingElement()) {
                    const std::string kn = ns_.elementName(k);
                    if (kn == "ows.LowerCorner") readPair(text(k), l.wgs84Lower);
                    else if (kn == "ows.UpperCorner") readPair(text(k), l.wgs84Upper);
                }
            } else if (n == "wmts.Style") style(c, l);
            else if (n == "wmts.Format") format(text(c), l);
            else if (n == "wmts.TileMatrixSetLink") link(c, l);
            else if (n == "wmts.Dimension") dimension(c, l);
            else if (n == "wmts.InfoFormat") {
                const VxString f = text(c).trimmed();
                if (!f.isEmpty()) l.infoFormats.push_back(f);
            } else if (n == "wmts.ResourceURL") {
                const char* type = ns_.findAttribute(c, "resourceType");
                const char* templ = ns_.findAttribute(c, "template");
                if (!type || !templ) continue;
                // The type "tile" is matched case-sensitively and the last template wins;
                // FeatureInfo is matched in any case, and every such template is kept.
                if (std::string(type) == "tile") l.resourceUrlTemplate = templ;
                else if (VxStringUtils::isEqualIgnoreCase(type, "FeatureInfo")) {
                    const char* f = ns_.findAttribute(c, "format");
                    l.featureInfoTemplates.push_back({f ? VxString(f) : VxString(), VxString(templ)});
                }
            }
        }
        caps_.layers.push_back(std::move(l));
    }

    void style(const TiXmlElement* e, Caps::Layer& l) {
        const TiXmlElement* id = ns_.findChild(e, "ows.Identifier");
        // A style without an Identifier is ignored.
        if (!id) return;
        VxRef<VxOgcWmtsStyle> s(new VxOgcWmtsStyle(text(id), childText(e, "ows.Title"), childText(e, "ows.Abstract")));
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            if (ns_.elementName(c) == "wmts.LegendURL") legendUrl(c, *s);
        l.styles.push_back(s);
        const char* isDefault = ns_.findAttribute(e, "isDefault");
        // Only the first style with isDefault exactly "true" becomes the default; the index is its
        // position in styles.
        if (l.defaultStyle == -1 && isDefault && std::string(isDefault) == "true")
            l.defaultStyle = int32_t(l.styles.size() - 1);
    }

    void dimension(const TiXmlElement* e, Caps::Layer& l) const {
        VxDimension d;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "ows.Identifier") d.name = text(c).trimmed();
            else if (n == "ows.UOM") d.units = text(c).trimmed();
            else if (n == "wmts.UnitSymbol") d.unitSymbol = text(c).trimmed();
            else if (n == "wmts.Default") d.defaultValue = text(c).trimmed();
            else if (n == "wmts.Current") d.current = VxStringUtils::isEqualIgnoreCase(text(c).trimmed(), "true");
            else if (n == "wmts.Value") {
                // A bad value is logged and skipped; the other values stay.
                try {
                    d.addValue(text(c).trimmed());
                } catch (const VxException& x) {
                    VxLog::logf(VxLog::Warning, "A value of dimension %1% of layer %2% ignored: %3%", d.name,
                                l.identifier, x.asString());
                }
            }
        }
        // A dimension without an Identifier is dropped.
        if (!d.name.isEmpty()) l.dimensions.push_back(std::move(d));
    }

    void legendUrl(const TiXmlElement* e, VxOgcWmtsStyle& s) const {
        VxLegendUrl u;
        // An entry without an href is dropped. Width and height use the same 1..65536 rule as WMS
        // legends, and scale denominators read as 0 when absent.
        if (const char* h = ows_.href(e)) u.href = h;
        if (u.href.isEmpty()) return;
        auto number = [&](const char* name) {
            const char* v = ns_.findAttribute(e, name);
            return v ? VxStringUtils::atof(v) : 0.0;
        };
        auto pixels = [](double v) { return v >= 1 && v <= 65536 ? static_cast<int>(v) : 0; };
        const char* f = ns_.findAttribute(e, "format");
        u.format = f ? VxString(f) : VxString();
        u.width = pixels(number("width"));
        u.height = pixels(number("height"));
        u.minScaleDenominator = number("minScaleDenominator");
        u.maxScaleDenominator = number("maxScaleDenominator");
        s.legendUrls.push_back(u);
    }

    static void format(const VxString& raw, Caps::Layer& l) {
        // Lower-cased first, so "IMAGE/PNG" gives Png; unrecognised formats are skipped.
        const VxString f = raw.toLower();
        if (f == "image/gif") l.formats.push_back(Gif);
        else if (f == "image/png") l.formats.push_back(Png);
        else if (f == "image/jpeg") l.formats.push_back(Jpeg);
        else if (f.startsWith("image/png;")) l.formats.push_back(f.contains("mode=8bit") ? Png8 : Png);
    }

    void link(const TiXmlElement* e, Caps::Layer& l) {
        const TiXmlElement* set = ns_.findChild(e, "wmts.TileMatrixSet");
        // A link without a TileMatrixSet child is ignored.
        if (!set) return;
        Caps::TileMatrixSetLink link;
        link.tileMatrixSet = text(set);
        if (const TiXmlElement* limits = ns_.findChild(e, "wmts.TileMatrixSetLimits")) {
            for (const TiXmlElement* c = limits->FirstChildElement(); c; c = c->NextSiblingElement()) {
                if (ns_.elementName(c) != "wmts.TileMatrixLimits") continue;
                Caps::TileMatrixLimits t;
                t.tileMatrix = childText(c, "wmts.TileMatrix");
                t.minTileRow = readBound(childText(c, "wmts.MinTileRow"));
                t.maxTileRow = readBound(childText(c, "wmts.MaxTileRow"));
                t.minTileCol = readBound(childText(c, "wmts.MinTileCol"));
                t.maxTileCol = readBound(childText(c, "wmts.MaxTileCol"));
                // Limits are kept in document order with their names; resolveLinks matches them to
                // matrices by name.
                link.limits.push_back(t);
            }
        }
        l.tileMatrixSetLinks.push_back(std::move(link));
    }

    // Corners into (x, y) order, tile spans from the standard pixel, coarse to fine.
    void finishSets() {
        for (Caps::TileMatrixSet& set : caps_.tileMatrixSets) {
            if (set.crs) {
                const bool swap = VxOgcService::switchXY(set.crs);
                for (Caps::TileMatrix& m : set.tileMatrices) {
                    if (swap) std::swap(m.topLeftX, m.topLeftY);
                    const double pixel = Caps::cellSize(m.scaleDenominator, set.crs);
                    m.tileSpanX = pixel * m.tileWidth;
                    m.tileSpanY = pixel * m.tileHeight;
                }
            }
            // Sorts by descending denominator, coarse first; stable_sort keeps the document order
            // of equal denominators.
            std::stable_sort(set.tileMatrices.begin(), set.tileMatrices.end(),
                             [](const Caps::TileMatrix& a, const Caps::TileMatrix& b) {
                                 return a.scaleDenominator > b.scaleDenominator;
                             });
        }
    }

    // Links to their sets with one limits entry per matrix; links to missing sets or sets
    // without a CRS go, and so do layers left without a link.
    void resolveLinks() {
        const std::vector<Caps::TileMatrixSet>& sets = caps_.tileMatrixSets;
        for (Caps::Layer& l : caps_.layers) {
            std::vector<Caps::TileMatrixSetLink> kept;
            for (Caps::TileMatrixSetLink& link : l.tileMatrixSetLinks) {
                // Resolved by the first set with an equal identifier. The index stays valid
                // because tileMatrixSets is not changed after finishSets.
                link.tileMatrixSetIndex = -1;
                for (size_t i = 0; i < sets.size(); ++i) {
                    if (sets[i].identifier == link.tileMatrixSet) {
                        link.tileMatrixSetIndex = int32_t(i);
                        break;
                    }
                }
                if (link.tileMatrixSetIndex < 0 || !sets[link.tileMatrixSetIndex].crs) continue;
                const std::vector<Caps::TileMatrix>& matrices = sets[link.tileMatrixSetIndex].tileMatrices;
                // Copied because link.limits is rebuilt on the next line.
                const std::vector<Caps::TileMatrixLimits> parsed = link.limits;
                link.limits.assign(matrices.size(), Caps::TileMatrixLimits());
                // Example: for matrices [a, b, c] and parsed limits only for b (rows 0..99, with b
                // 4 rows high), the result is a and c over their full ranges and b over rows 0..3.
                // Limits naming an unknown matrix are ignored.
                for (size_t i = 0; i < matrices.size(); ++i) fullRange(matrices[i], link.limits[i]);
                for (const Caps::TileMatrixLimits& p : parsed) {
                    for (size_t i = 0; i < matrices.size(); ++i) {
                        if (matrices[i].identifier != p.tileMatrix) continue;
                        Caps::TileMatrixLimits full;
                        fullRange(matrices[i], full);
                        clampInto(full, p, link.limits[i]);
                        break;
                    }
                }
                kept.push_back(std::move(link));
            }
            l.tileMatrixSetLinks = std::move(kept);
        }
        // Layers left without any usable link are removed here.
        caps_.layers.erase(std::remove_if(caps_.layers.begin(), caps_.layers.end(),
                                          [](const Caps::Layer& l) { return l.tileMatrixSetLinks.empty(); }),
                           caps_.layers.end());
    }

    NamespaceStack& ns_;
    Caps& caps_;
    VxOwsCommonWalk ows_;
};

}  // namespace

VxString VxWmtsService::prepareUrl(const VxString& url) {
    // Delegates to the shared OGC helper with the "wmts" service name.
    return VxOgcService::normalizeServiceUrl(url, "wmts");
}

VxRef<VxWmtsCapabilities> VxWmtsService::negotiateCapabilities(const VxString& name, const VxString& preparedUrl,
                                                              const VxString& url, int timeout, const VxString& user,
                                                              const VxString& password) {
    VxLog::logf(VxLog::Info, "%1%: Getting capabilities from WMTS service instance at %2%", name, vxUrlForDisplay(url));
    // preparedUrl must already be ready for parameters, since the query is appended directly.
    const VxString kvpUrl = preparedUrl + "service=WMTS&request=GetCapabilities&acceptVersions=1.0.0";
    if (VxRef<VxWmtsCapabilities> caps = getCapabilities(name, kvpUrl, timeout, user, password)) {
        // A static document answers a KVP request as well, since its server ignores the
        // query. Without a KVP GetTile endpoint but with tile templates, only RESTful
        // requests can work.
        if (caps->getTileGetUrl.isEmpty())
            for (const VxWmtsCapabilities::Layer& l : caps->layers)
                if (!l.resourceUrlTemplate.isEmpty()) caps->restful = true;
        return caps;
    }
    // The fallback fetches url as-is, as a static document, and marks the service as RESTful.
    if (VxRef<VxWmtsCapabilities> caps = getCapabilities(name, url, timeout, user, password)) {
        caps->restful = true;
        return caps;
    }
    VxLog::logf(VxLog::Info, "%1%: Failed to get capabilities from VMTS service; tried both '%2%' and '%3%'", name,
                vxUrlForDisplay(kvpUrl), vxUrlForDisplay(url));
    return nullptr;
}

VxRef<VxWmtsCapabilities> VxWmtsService::getCapabilities(const VxString& name, const VxString& url, int timeout,
                                                         const VxString& user, const VxString& password) {
    VxHttpResponse response;
    // A failed transfer gives null; parse exceptions are logged under name and also give null, so
    // no VxException leaves this function.
    if (!httpGet(url.toActiveCP(), response, timeout, user.toUtf8(), password.toUtf8())) return nullptr;
    try {
        return parseCapabilities(response.data);
    } catch (const VxException& e) {
        VxLog::logf(VxLog::Info, "%1%: %2%", name, e.asString());
        return nullptr;
    }
}

VxRef<VxWmtsCapabilities> VxWmtsService::parseCapabilities(const std::string& body) {
    TiXmlDocument doc;
    VxString error;
    // The body is read as UTF-8. Malformed XML, a missing root, another root element or a version
    // other than exactly "1.0.0" all give null, with no exception.
    if (!VxXmlUtilities::loadXmlFromString(VxString::fromUtf8(body).str(), doc, error)) return nullptr;
    const TiXmlElement* root = doc.RootElement();
    if (!root) return nullptr;
    NamespaceStack ns;
    ns.registerPrefix(kWmtsNs, "wmts");
    ns.registerPrefix(kOwsNs, "ows");
    ns.registerPrefix(kXlinkNs, "xlink");
    // Lives until return, so it covers the walk.
    NamespaceStackEntry entry(ns, root);
    if (ns.elementName(root) != "wmts.Capabilities") return nullptr;
    const char* version = ns.findAttribute(root, "version");
    if (!version || std::string(version) != "1.0.0") return nullptr;
    VxRef<VxWmtsCapabilities> caps(new VxWmtsCapabilities());
    CapabilitiesWalk(ns, *caps).run(root);
    return caps;
}

/*
 * Turns a WMS 1.3.0 or 1.1.1 GetCapabilities document into a VxOgcWmsCapabilities record.
 * negotiateCapabilities tries three request variants in turn; each goes through getCapabilities,
 * which fetches the body and hands it to parseCapabilities. parseCapabilities checks the root
 * element and version, sets caps->version (1 for 1.3.0, 0 for 1.1.1) and runs CapabilitiesWalk.
 * The walk reads server signatures, service metadata, request endpoints and the layer tree into
 * the shared record. Its finish step then completes inheritance and supplies default bounds and a
 * default CRS. Elements are matched as "prefix.Local" strings built by a NamespaceStack from the
 * prefixes registered in parseCapabilities.
 */
#include "ogc/wmsservice.h"
#include "ogc/ogcservice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "vx/log.h"
#include "vx/stringutils.h"

// Compared exactly, case included, with each layer's Keyword text in keywords(); a match disables
// that layer.
const char* const kVxOgcInitiallyOffKeyword = "org.vxogc.initially.off";

namespace {

const char* const kWmsNs = "http://www.opengis.net/wms";
const char* const kSldNs = "http://www.opengis.net/sld";
const char* const kXlinkNs = "http://www.w3.org/1999/xlink";

// Scale denominator for a ScaleHint value, with the standard 0.28 mm pixel.
double scaleHintToDenominator(double diagonalMetres) {
    // Dividing the diagonal by √2 gives the side of a pixel in metres, and dividing by 0.00028 m
    // turns that into a denominator; a diagonal of 0.396 m gives a side of about 0.28 m and a
    // denominator of about 1000.
    return diagonalMetres / std::sqrt(2.0) / 0.00028;
}

// A stated legend size; anything outside what a picture can be counts as not given.
int legendPixels(double v) { return v >= 1 && v <= 65536 ? static_cast<int>(v) : 0; }

// The document walk; one instance per document.
class CapabilitiesWalk {
public:
    // Holds references only, so ns and caps must outlive the walk; caps.rootLayer must already
    // hold a layer, because topLayer and finish dereference it.
    CapabilitiesWalk(NamespaceStack& ns, VxOgcWmsCapabilities& caps) : ns_(ns), caps_(caps) {}

    void run(const TiXmlElement* root) {
        // Runs before the children are read, so that getMap only guesses a server kind from
        // formats when no signature was found here.
        serverSigns(root);
        // Handles a Layer directly under the root as well as one under Capability; every topLayer
        // call fills the same root layer.
        for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Service") service(c);
            else if (n == "wms.Capability") capability(c);
            else if (n == "wms.Layer") topLayer(c);
        }
        // Runs only after every child has been read, so inheritance and the defaults see the
        // complete tree.
        finish();
    }

private:
    static VxString text(const TiXmlElement* e) { return vxElementText(e); }

    // Which server wrote the document, where it says so itself: QGIS Server and MapServer
    // (1.3.0) declare a namespace of their own on the root, MapServer writes its version banner
    // as a comment under the root (both versions). GeoServer is known by its output formats,
    // in getMap.
    void serverSigns(const TiXmlElement* root) {
        using P = VxWmsResolutionParameter;
        for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
            const std::string name = a->Name(), value = a->Value();
            // Matches plain "xmlns" and prefixed "xmlns:..." declarations alike; the first
            // matching value returns, so a namespace signature wins over the comment scan below.
            if (name.compare(0, 5, "xmlns") != 0) continue;
            if (value == "http://www.qgis.org/wms") return void(caps_.resolutionParameter = P::Qgis);
            if (value == "http://mapserver.gis.umn.edu/mapserver")
                return void(caps_.resolutionParameter = P::MapServer);
        }
        // Only direct children of the root are scanned; leading whitespace in the comment is
        // skipped, and 17 is the length of the banner text compared.
        for (const TiXmlNode* n = root->FirstChild(); n; n = n->NextSibling())
            if (const TiXmlComment* c = n->ToComment()) {
                const std::string t = c->Value();
                const size_t start = t.find_first_not_of(" \t\r\n");
                if (start != std::string::npos && t.compare(start, 17, "MapServer version") == 0)
                    return void(caps_.resolutionParameter = P::MapServer);
            }
    }

    // A repeated Name, Title or Abstract overwrites the earlier one; keywords go into a set, so
    // duplicates collapse.
    void service(const TiXmlElement* s) {
        for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Name") caps_.name = text(c);
            else if (n == "wms.Title") caps_.title = text(c);
            else if (n == "wms.Abstract") caps_.abstract = text(c);
            else if (n == "wms.ContactInformation") contact(c);
            else if (n == "wms.KeywordList") {
                for (const TiXmlElement* k = c->FirstChildElement(); k; k = k->NextSiblingElement())
                    if (ns_.elementName(k) == "wms.Keyword") caps_.keywords.insert(text(k));
            } else if (n == "wms.MaxWidth") caps_.maxWidth = sizeLimit(c, "MaxWidth");
            else if (n == "wms.MaxHeight") caps_.maxHeight = sizeLimit(c, "MaxHeight");
        }
    }

    // Example: a MaxWidth of 8000 is logged and returns 4096, while 0 or a negative value throws.
    // The exception leaves parseCapabilities, and negotiateCapabilities catches it and moves on to
    // its next attempt.
    int sizeLimit(const TiXmlElement* e, const char* what) {
        const int64_t v = VxStringUtils::atoi64(text(e));
        if (v < 1)
            throw VxXWmsServiceException("wmsservice", __LINE__,
                                         VxString("Invalid ") + what + ": " + VxStringUtils::itoa(v));
        if (v > 4096) {
            VxLog::logf(VxLog::Info, (std::string("Clamping ") + what + " from %1% to %2%").c_str(), v, 4096);
            return 4096;
        }
        return static_cast<int>(v);
    }

    // Only the mail address, person and organization are kept; person and organization are read
    // only inside ContactPersonPrimary.
    void contact(const TiXmlElement* ci) {
        for (const TiXmlElement* c = ci->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.ContactElectronicMailAddress") caps_.contactElectronicMailAddress = text(c);
            else if (n == "wms.ContactPersonPrimary") {
                if (const TiXmlElement* p = ns_.findChild(c, "wms.ContactPerson")) caps_.contactPerson = text(p);
                if (const TiXmlElement* o = ns_.findChild(c, "wms.ContactOrganization"))
                    caps_.contactOrganization = text(o);
            }
        }
    }

    void capability(const TiXmlElement* cap) {
        for (const TiXmlElement* c = cap->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Request") {
                if (const TiXmlElement* gm = ns_.findChild(c, "wms.GetMap")) getMap(gm);
                if (const TiXmlElement* fi = ns_.findChild(c, "wms.GetFeatureInfo"))
                    operation(fi, caps_.featureInfoFormats, caps_.getFeatureInfoUrl);
                // 1.3.0 servers put it in the SLD namespace, 1.1.1 servers in none.
                const TiXmlElement* lg = ns_.findChild(c, "sld.GetLegendGraphic");
                // Tried second, so an SLD-namespaced element wins when both are present.
                if (!lg) lg = ns_.findChild(c, "wms.GetLegendGraphic");
                if (lg) operation(lg, caps_.legendGraphicFormats, caps_.getLegendGraphicUrl);
            } else if (n == "wms.Layer") {
                topLayer(c);
            }
        }
    }

    // Unrecognised formats are skipped, and a repeated format is appended again. Matching is
    // case-sensitive: "image/png; mode=8bit" gives Png8 and any other "image/png;..." gives Png.
    void getMap(const TiXmlElement* gm) {
        for (const TiXmlElement* c = gm->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Format") {
                const VxString f = text(c);
                // GeoServer's own outputs: its 8-bit GeoTIFF and its OpenLayers preview page.
                if (caps_.resolutionParameter == VxWmsResolutionParameter::None &&
                    (f == "image/geotiff8" || f.toLower().contains("openlayers")))
                    caps_.resolutionParameter = VxWmsResolutionParameter::GeoServer;
                if (f == "image/png") caps_.formats.push_back(Png);
                else if (f == "image/jpeg") caps_.formats.push_back(Jpeg);
                else if (f == "image/gif") caps_.formats.push_back(Gif);
                else if (f.startsWith("image/png;")) caps_.formats.push_back(f.contains("mode=8bit") ? Png8 : Png);
            } else if (n == "wms.DCPType") {
                // Each DCPType is read in turn, and endpoint only writes a non-empty href, so the
                // last non-empty Get and Post addresses win.
                const TiXmlElement* http = ns_.findChild(c, "wms.HTTP");
                if (!http) continue;
                endpoint(ns_.findChild(http, "wms.Get"), caps_.getMapGetUrl);
                endpoint(ns_.findChild(http, "wms.Post"), caps_.getMapPostUrl);
            }
        }
    }

    // Formats and the Get address of a request other than GetMap; children of an SLD
    // element may be in either namespace.
    void operation(const TiXmlElement* op, std::vector<VxString>& formats, VxString& getUrl) {
        // Formats are trimmed and empty ones dropped. The isEmpty check means the first Get
        // address found is kept over later ones.
        for (const TiXmlElement* c = op->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Format" || n == "sld.Format") {
                const VxString f = text(c).trimmed();
                if (!f.isEmpty()) formats.push_back(f);
            } else if (n == "wms.DCPType" || n == "sld.DCPType") {
                const TiXmlElement* http = ns_.findChild(c, "wms.HTTP");
                if (http && getUrl.isEmpty()) endpoint(ns_.findChild(http, "wms.Get"), getUrl);
            }
        }
    }

    // Tolerates a null method element or a missing OnlineResource, and leaves into unchanged
    // unless the href is non-empty.
    void endpoint(const TiXmlElement* method, VxString& into) {
        if (!method) return;
        const TiXmlElement* res = ns_.findChild(method, "wms.OnlineResource");
        if (!res) return;
        const char* href = ns_.findAttribute(res, "xlink.href");
        if (href && *href) into = href;
    }

    void topLayer(const TiXmlElement* e) {
        // Lets finish run the inheritance steps; top=true sends bounding boxes to topLayerBounds
        // and means the root's own scale elements are not read.
        sawTopLayer_ = true;
        layer(e, caps_.rootLayer.get(), true, false);
    }

    // A child's layer is attached before it is parsed, and the recursion goes as deep as the Layer
    // nesting. queryable is "1" or "true" (any case) when given; otherwise a 1.3.0 layer inherits
    // it from its parent and a 1.1.1 layer gets false.
    void layer(const TiXmlElement* e, VxOgcWmsServerLayer* l, bool top, bool parentQueryable,
               const std::vector<VxDimension>& parentDimensions = {}) {
        // Copied first, so the dimension() calls below can override inherited entries in place.
        l->dimensions = parentDimensions;
        const char* q = ns_.findAttribute(e, "queryable");
        if (q) l->queryable = std::string(q) == "1" || VxStringUtils::isEqualIgnoreCase(q, "true");
        else l->queryable = caps_.version == 1 && parentQueryable;
        bool added = false;
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Title") l->title = text(c);
            else if (n == "wms.Name") l->name(text(c));
            else if (n == "wms.Layer") {
                VxRef<VxOgcWmsServerLayer> child(new VxOgcWmsServerLayer());
                l->addChildLayer(child, false);
                added = true;
                layer(c, child.get(), false, l->queryable, l->dimensions);
            } else if (n == "wms.Style") style(c, l);
            else if (n == "wms.SRS") {
                const VxString t = text(c);
                // One SRS element may list several codes separated by whitespace; "EPSG:4326
                // EPSG:3857" yields two entries.
                if (t.str().find_first_of(" \t\r\n") == std::string::npos) crsText(t, l);
                else for (const VxString& piece : VxStringUtils::split(t, " \t\r\n")) crsText(piece, l);
            } else if (n == "wms.CRS") crsText(text(c), l);
            else if (n == "wms.KeywordList") keywords(c, l);
            else if (n == "wms.Dimension" || n == "wms.Extent") dimension(c, n == "wms.Extent", *l);
            else if (top) topLayerBounds(n, c);
            else scaleRange(n, c, l);
        }
        // Called once per layer after all of its children, rather than once per child.
        if (added) l->childLayersAdded();
    }

    void style(const TiXmlElement* e, VxOgcWmsServerLayer* l) {
        VxRef<VxOgcWmsNamedStyle> s(new VxOgcWmsNamedStyle());
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wms.Title") s->title = text(c);
            else if (n == "wms.Name") s->name = text(c);
            else if (n == "wms.Abstract") s->abstract = text(c);
            else if (n == "wms.LegendURL") legendUrl(c, *s);
        }
        // Appended even when the style has no Name.
        l->namedStyles()->push_back(s);
    }

    // 1.3.0 writes a dimension and its values in one Dimension element; 1.1.1 declares it
    // with Dimension (units) and gives its values in Extent, both possibly on an ancestor.
    // A child's element replaces what it inherited of that name.
    void dimension(const TiXmlElement* e, bool extent, VxOgcWmsServerLayer& l) {
        // A dimension without a name attribute is ignored.
        const char* nameAttr = ns_.findAttribute(e, "name");
        if (!nameAttr || !*nameAttr) return;
        const VxString name(nameAttr);
        auto it = std::find_if(l.dimensions.begin(), l.dimensions.end(),
                               [&](const VxDimension& d) { return VxStringUtils::isEqualIgnoreCase(d.name, name); });
        if (it == l.dimensions.end()) {
            l.dimensions.emplace_back();
            it = l.dimensions.end() - 1;
            it->name = name;
        }
        auto attr = [&](const char* a) {
            const char* v = ns_.findAttribute(e, a);
            return v ? VxString(v) : VxString();
        };
        auto flag = [&](const char* a, bool& into) {
            const VxString v = attr(a);
            if (!v.isEmpty()) into = v == "1" || VxStringUtils::isEqualIgnoreCase(v, "true");
        };
        // Units come only from a Dimension element; in 1.1.1 a Dimension gives units alone, and
        // values and flags come from Extent.
        if (!extent) {
            it->units = attr("units");
            it->unitSymbol = attr("unitSymbol");
        }
        if (extent || caps_.version != 0) {
            // The default and flags only overwrite inherited values when the attribute is present
            // and non-empty.
            if (!attr("default").isEmpty()) it->defaultValue = attr("default");
            flag("multipleValues", it->multipleValues);
            flag("nearestValue", it->nearestValue);
            flag("current", it->current);
            const VxString values = text(e).trimmed();
            // An unparseable value list is logged and replaced by an empty one; the dimension
            // itself stays.
            try {
                it->values(values);
            } catch (const VxException& x) {
                VxLog::logf(VxLog::Warning, "Dimension %1% of layer %2% ignored: %3%", name, l.name(), x.asString());
                it->values(VxString());
            }
        }
    }

    // Width and height come from attributes, where a missing one reads as 0 and then stays 0. The
    // href comes from the LegendURL's own OnlineResource child, and an entry without one is
    // dropped.
    void legendUrl(const TiXmlElement* e, VxOgcWmsNamedStyle& s) {
        VxLegendUrl u;
        u.width = legendPixels(attr(e, "width"));
        u.height = legendPixels(attr(e, "height"));
        u.format = text(ns_.findChild(e, "wms.Format")).trimmed();
        endpoint(e, u.href);
        if (!u.href.isEmpty()) s.legendUrls.push_back(u);
    }

    // Keeps a code only when it splits into exactly two parts and upper-cases the authority.
    // "epsg:4326" gives ("EPSG", "4326"); a URN with more colons is dropped.
    static void crsText(const VxString& t, VxOgcWmsServerLayer* l) {
        std::vector<VxString> parts = VxStringUtils::split(t, ":", false);
        if (parts.size() == 2) l->supportedCrs.emplace_back(parts[0].toUpper(), parts[1]);
    }

    // Ignores every keyword except the initially-off marker.
    void keywords(const TiXmlElement* e, VxOgcWmsServerLayer* l) {
        for (const TiXmlElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement())
            if (ns_.elementName(k) == "wms.Keyword" && text(k) == kVxOgcInitiallyOffKeyword) l->enabled(false);
    }

    // Only reached for nested layers. ScaleHint needs both min and max to be non-empty; otherwise
    // neither is applied.
    void scaleRange(const std::string& n, const TiXmlElement* c, VxOgcWmsServerLayer* l) {
        if (n == "wms.MinScaleDenominator") l->minScale(VxStringUtils::atof(text(c)));
        else if (n == "wms.MaxScaleDenominator") l->maxScale(VxStringUtils::atof(text(c)));
        else if (n == "wms.ScaleHint") {
            const char* mn = ns_.findAttribute(c, "min");
            const char* mx = ns_.findAttribute(c, "max");
            if (mn && *mn && mx && *mx) {
                // ScaleHint gives the ground size of a pixel's diagonal in metres, not a
                // scale denominator; taken as is it would hide layers at ordinary scales.
                l->minScale(scaleHintToDenominator(VxStringUtils::atof(mn)));
                l->maxScale(scaleHintToDenominator(VxStringUtils::atof(mx)));
            }
        }
    }

    // A missing attribute reads as 0.0, so a box with a missing corner gets 0 there.
    double attr(const TiXmlElement* e, const char* name) {
        const char* v = ns_.findAttribute(e, name);
        return v ? VxStringUtils::atof(v) : 0.0;
    }

    double childNumber(const TiXmlElement* e, const char* name) {
        const TiXmlElement* c = ns_.findChild(e, name);
        return c ? VxStringUtils::atof(text(c)) : 0.0;
    }

    // The 1.1.1 box counts only once. Every 1.3.0 EX_GeographicBoundingBox overwrites, including a
    // CRS:84 box read earlier. A BoundingBox supplies bounds only when it is CRS:84 and no box has
    // been taken yet.
    void topLayerBounds(const std::string& n, const TiXmlElement* c) {
        VxOgcWmsServerLayer* root = caps_.rootLayer.get();
        if (n == "wms.LatLonBoundingBox" && caps_.version == 0 && !boundsFound_) {
            try {
                root->layerBounds = VxRect(attr(c, "minx"), attr(c, "miny"), attr(c, "maxx"), attr(c, "maxy"));
                boundsFound_ = true;
            } catch (const VxException&) {
                VxLog::warning("Unable to parse geographic bounding box for WMS service");
                boundsFound_ = false;
            }
        } else if (n == "wms.EX_GeographicBoundingBox" && caps_.version == 1) {
            try {
                root->layerBounds = VxRect(childNumber(c, "wms.westBoundLongitude"), childNumber(c, "wms.southBoundLatitude"),
                                           childNumber(c, "wms.eastBoundLongitude"), childNumber(c, "wms.northBoundLatitude"));
                boundsFound_ = true;
            } catch (const VxException&) {
                VxLog::warning("Unable to parse geographic bounding box for WMS service");
            }
        } else if (n == "wms.BoundingBox" && caps_.version == 1) {
            try {
                const char* crsAttr = ns_.findAttribute(c, "CRS");
                const VxString crsText = crsAttr ? crsAttr : "";
                VxRef<VxCrs> crs;
                // The first BoundingBox whose CRS can be built becomes the service CRS; later ones
                // are ignored.
                if (crsText == "EPSG:4326") {
                    crs = VxCrs::wgs84LongLat();
                } else if (crsText.startsWith("EPSG:") || crsText.startsWith("CRS:")) {
                    std::vector<VxString> parts = VxStringUtils::split(crsText, ":", false);
                    if (parts.size() == 2) crs = VxCrs::fromAuthorityAndCode(parts[0], parts[1]);
                }
                if (crs && !caps_.crs) caps_.crs = crs;
                if (crs && !boundsFound_ && VxStringUtils::isEqualIgnoreCase(crs->authority(), "crs") &&
                    VxStringUtils::isEqualIgnoreCase(crs->code(), "84")) {
                    root->layerBounds = VxRect(attr(c, "minx"), attr(c, "miny"), attr(c, "maxx"), attr(c, "maxy"));
                    boundsFound_ = true;
                }
            } catch (const VxException&) {
                VxLog::warning("Unable to parse bounding box and crs for WMS service.");
            }
        }
    }

    // Inheritance, unique names and CRS propagation run only when a top layer was read. Bounds
    // fall back to the whole globe.
    void finish() {
        VxOgcWmsServerLayer* root = caps_.rootLayer.get();
        if (sawTopLayer_) {
            root->inheritProperties();
            root->generateUniqueNames();
            root->propagateSupportedCrs();
        }
        if (!boundsFound_) root->layerBounds = VxRect(-180, -90, 180, 90);
        if (!caps_.crs) {
            // Takes the first root CRS that builds, skipping CRS:1 and any code that throws; WGS84
            // long/lat is the last fallback.
            for (const auto& p : root->supportedCrs) {
                if (p.first == "CRS" && p.second == "1") continue;
                try {
                    caps_.crs = VxCrs::fromAuthorityAndCode(p.first, p.second);
                    break;
                } catch (const VxException&) {
                }
            }
        }
        if (!caps_.crs) caps_.crs = VxCrs::wgs84LongLat();
    }

    NamespaceStack& ns_;
    VxOgcWmsCapabilities& caps_;
    // Shared by the 1.1.1 and 1.3.0 branches of topLayerBounds.
    bool boundsFound_ = false;
    bool sawTopLayer_ = false;
};

}  // namespace

VxString normalizeServiceUrl(const VxString& url) {
    // Delegates to the shared OGC helper with the "wms" service name.
    return VxOgcService::normalizeServiceUrl(url, "wms");
}

VxRef<VxOgcWmsCapabilities> VxOgcWmsService::negotiateCapabilities(const VxString& url, int timeout,
                                                                   const VxString& user, const VxString& password) {
    VxLog::logf(VxLog::Info, "Negotiating capabilities with WMS service instance: %1%", vxUrlForDisplay(url));
    // A bare "?" is sent as "?&", as this client always has.
    const VxString base = VxOgcService::readyForParameters(url, VxOgcService::Join::AfterBareQuestionMark);

    struct Attempt {
        const char* query;
        const char* failure;
    };
    static const Attempt attempts[] = {
        {"service=WMS&request=GetCapabilities", "GetCapabilities without version failed: %1%"},
        {"service=WMS&request=GetCapabilities&version=1.3.0", "GetCapabilities version=1.3.0 failed: %1%"},
        {"service=WMS&request=GetCapabilities&version=1.1.1", "GetCapabilities version=1.1.1 failed: %1%"},
    };
    // The loop bound matches the three entries of attempts. A null result (a failed transfer or an
    // unknown root) or any VxException moves on to the next request. For example, an unversioned
    // answer of version 1.1.0 throws VxXWmsVersionNotSupported, and the 1.3.0 request follows.
    for (int i = 0; i < 3; ++i) {
        try {
            VxRef<VxOgcWmsCapabilities> caps = getCapabilities(base + attempts[i].query, timeout, user, password);
            if (caps && (i > 0 || caps->version == 0 || caps->version == 1)) return caps;
        } catch (const VxException& e) {
            VxLog::logf(VxLog::Info, attempts[i].failure, e.asString());
        }
    }
    VxLog::logf(VxLog::Info, "Failed to negotiate capabilities");
    return nullptr;
}

VxRef<VxOgcWmsCapabilities> VxOgcWmsService::getCapabilities(const VxString& url, int timeout, const VxString& user,
                                                             const VxString& password) {
    VxHttpResponse response;
    // A failed transfer gives null. The URL is converted to the active code page and the
    // credentials to UTF-8; parse exceptions propagate to the caller.
    if (!httpGet(url.toActiveCP(), response, timeout, user.toUtf8(), password.toUtf8())) return nullptr;
    return parseCapabilities(response.data, url);
}

VxRef<VxOgcWmsCapabilities> VxOgcWmsService::parseCapabilities(const std::string& body, const VxString& url) {
    VxRef<VxOgcWmsCapabilities> caps(new VxOgcWmsCapabilities());
    // The text ends at the first NUL byte, as a C string would.
    const std::string text(body.c_str());
    TiXmlDocument doc;
    VxString error;
    // Unlike an unknown root, which returns null, malformed XML throws.
    if (!VxXmlUtilities::loadXmlFromString(text, doc, error))
        throw VxXWmsGetCapabilitiesXmlError("wmsservice", __LINE__, error);

    // The walk compares element names against these three prefixes.
    NamespaceStack ns;
    ns.registerPrefix(kWmsNs, "wms");
    ns.registerPrefix(kSldNs, "sld");
    ns.registerPrefix(kXlinkNs, "xlink");
    const TiXmlElement* root = doc.RootElement();
    // Lives until return, so it covers the whole walk run by parseDocument.
    NamespaceStackEntry entry(ns, root);

    const std::string rootName = ns.elementName(root);
    // A 1.3.0 root must be in the WMS namespace and state exactly "1.3.0".
    if (rootName == "wms.WMS_Capabilities") {
        const char* v = root->Attribute("version");
        const VxString version = v ? v : "";
        if (version != "1.3.0") throw VxXWmsVersionNotSupported("wmsservice", __LINE__, version);
        caps->version = 1;
        parseDocument(ns, root, *caps);
    } else if (rootName == "wms.WMT_MS_Capabilities" || rootName == "WMT_MS_Capabilities") {
        // 1.1.1 documents are often unqualified; the default prefix makes their children read as
        // "wms.X" as well.
        ns.setDefaultPrefix("wms");
        const char* v = root->Attribute("version");
        const VxString version = v ? v : "";
        if (version != "1.1.1") throw VxXWmsVersionNotSupported("wmsservice", __LINE__, version);
        caps->version = 0;
        parseDocument(ns, root, *caps);
    } else if (rootName.find("ExceptionReport") != std::string::npos) {
        const TiXmlNode* n = root;
        while (n && !n->ToText()) n = n->FirstChild();
        if (n)
            throw VxXWmsServiceException("wmsservice", __LINE__,
                                         VxString("\"") + n->Value() + "\" from " + vxUrlForDisplay(url));
        throw VxXWmsServiceException("wmsservice", __LINE__, "Unknown exception from " + vxUrlForDisplay(url));
    } else {
        // Any other root gives null, which negotiateCapabilities treats as a failed attempt.
        return nullptr;
    }
    return caps;
}

void VxOgcWmsService::parseDocument(NamespaceStack& ns, const TiXmlElement* root, VxOgcWmsCapabilities& caps) {
    CapabilitiesWalk(ns, caps).run(root);
}

/*
 * Fetches and parses a WCS 1.1.1 service's capabilities, then its DescribeCoverage response, into
 * one VxWcsCapabilities record. negotiateCapabilities is the entry point: it requests
 * GetCapabilities, getCapabilities parses the reply and then calls getCoverage, which requests the
 * coverage descriptions and parses them into the same record. CapabilitiesWalk reads the shared
 * OWS sections through VxOwsCommonWalk and collects operation URLs and allowed values.
 * DescriptionWalk adds the supported CRSs, formats and the bounding box. Transport or parse
 * failures of GetCapabilities give null, while an unsupported version and DescribeCoverage
 * failures throw.
 */
#include "ogc/wcsservice.h"

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/ogcservice.h"
#include "ogc/owscommon.h"
#include "vx/log.h"
#include "vx/stringutils.h"
#include "vx/xmlutilities.h"

namespace {

// Both WCS 1.1 namespaces and both OWS namespaces read alike.
void registerNamespaces(NamespaceStack& ns) {
    // Both versioned URIs map to one prefix, so every comparison below can use "wcs." and "ows."
    // names whichever version the document declares.
    ns.registerPrefix("http://www.opengis.net/wcs/1.1.1", "wcs");
    ns.registerPrefix("http://www.opengis.net/wcs/1.1", "wcs");
    ns.registerPrefix("http://www.opengis.net/ows/1.1", "ows");
    ns.registerPrefix("http://www.opengis.net/ows", "ows");
    ns.registerPrefix("http://www.w3.org/1999/xlink", "xlink");
}

class CapabilitiesWalk {
public:
    // Only title and abstract get targets; the remaining fields stay null and are not read. The
    // callback captures this, so the walk must not be copied or moved.
    CapabilitiesWalk(NamespaceStack& ns, VxWcsCapabilities& caps)
        : ns_(ns), caps_(caps),
          ows_(ns, {&caps.title, &caps.abstract}, [this](const TiXmlElement* op) { operation(op); }) {}

    void run(const TiXmlElement* root) {
        for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
            ows_.section(c, ns_.elementName(c));
    }

private:
    void operation(const TiXmlElement* op) {
        const char* nameAttr = op->Attribute("name");
        const VxString name = VxString(nameAttr ? nameAttr : "").toLower();
        // The name is matched without regard to case, so GetCoverage and getcoverage both count;
        // all other operations are skipped.
        const bool describe = VxStringUtils::isEqualIgnoreCase(name, "describecoverage");
        const bool get = VxStringUtils::isEqualIgnoreCase(name, "getcoverage");
        if (!describe && !get) return;
        for (const TiXmlElement* c = op->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "ows.DCP") {
                // The flag picks which pair of URLs the DCP fills. A later DCP with non-empty
                // addresses overwrites an earlier one.
                ows_.dcpAddresses(c, get ? caps_.getCoverageGetUrl : caps_.describeCoverageGetUrl,
                                  get ? caps_.getCoveragePostUrl : caps_.describeCoveragePostUrl);
            } else if (n == "ows.Parameter" && get) {
                parameter(c);
            }
        }
    }

    void parameter(const TiXmlElement* p) {
        const char* nameAttr = ns_.findAttribute(p, "name");
        const VxString name = VxString(nameAttr ? nameAttr : "").toLower();
        VxVec<VxString>* into = nullptr;
        // The name is compared after lowering, so Identifier and identifier both match; parameters
        // other than these two are ignored.
        if (name == "identifier") into = caps_.coverageIds.get();
        else if (name == "format") into = caps_.formats.get();
        else return;
        const TiXmlElement* values = ns_.findChild(p, "ows.AllowedValues");
        // Values listed directly under the parameter are accepted when there is no AllowedValues
        // wrapper. Empty values are dropped and repeats are kept.
        if (!values) values = p;
        for (const TiXmlElement* v = values->FirstChildElement(); v; v = v->NextSiblingElement()) {
            if (ns_.elementName(v) != "ows.Value") continue;
            const VxString t = vxElementText(v);
            if (!t.isEmpty()) into->push_back(t);
        }
    }

    NamespaceStack& ns_;
    VxWcsCapabilities& caps_;
    VxOwsCommonWalk ows_;
};

class DescriptionWalk {
public:
    DescriptionWalk(NamespaceStack& ns, VxWcsCapabilities& caps) : ns_(ns), caps_(caps) {}

    // Runs in two passes: supported CRSs are collected first, so a bounding box is accepted even
    // when its SupportedCRS comes later in the description. The lists keep growing across
    // descriptions, so a box may also match a CRS that another description listed.
    void run(const TiXmlElement* description) {
        for (const TiXmlElement* c = description->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            if (n == "wcs.SupportedCRS") caps_.supportedCrs->push_back(vxElementText(c));
            else if (n == "wcs.SupportedFormat" && !vxElementText(c).isEmpty())
                caps_.supportedFormats->push_back(vxElementText(c));
        }
        for (const TiXmlElement* d = description->FirstChildElement(); d; d = d->NextSiblingElement()) {
            if (ns_.elementName(d) != "wcs.Domain") continue;
            for (const TiXmlElement* s = d->FirstChildElement(); s; s = s->NextSiblingElement()) {
                if (ns_.elementName(s) != "wcs.SpatialDomain") continue;
                for (const TiXmlElement* b = s->FirstChildElement(); b; b = b->NextSiblingElement())
                    if (ns_.elementName(b) == "ows.BoundingBox") boundingBox(b);
            }
        }
    }

private:
    void boundingBox(const TiXmlElement* b) {
        const char* crsAttr = ns_.findAttribute(b, "crs");
        const VxString crs = crsAttr ? crsAttr : "";
        // Walk a copy: the list is not changed here, but stay safe against it.
        const std::vector<VxString> supported(caps_.supportedCrs->begin(), caps_.supportedCrs->end());
        for (const VxString& s : supported) {
            if (s != crs) continue;
            // Example: urn:ogc:def:crs:EPSG::4326 splits into seven fields with the empty one
            // kept, giving authority EPSG at index 4 and code 4326 at index 6. Any other shape
            // skips the lookup but still reads the corners.
            const std::vector<VxString> fields = VxStringUtils::split(crs, ":", false);
            if (fields.size() == 7) {
                // A system PROJ does not know leaves the record without one (the dataset then
                // reports it) instead of failing the whole negotiation.
                const VxString authority = fields[4].toUpper();
                try {
                    // The three fields are assigned only after the lookup succeeds, so a failure
                    // leaves any earlier CRS in place.
                    VxRef<VxCrs> c = VxCrs::fromAuthorityAndCode(authority, fields[6]);
                    caps_.crsAuthority = authority;
                    caps_.crsCode = fields[6];
                    caps_.crs = c;
                } catch (const VxException&) {
                    VxLog::logf(VxLog::Warning, "Unknown coordinate reference system: %1%", crs);
                }
            }
            corners(b);
        }
    }

    void corners(const TiXmlElement* b) {
        // Axis order follows the CRS found so far; with swap, a corner of "10 20" becomes x 20, y
        // 10.
        const bool swap = VxOgcService::switchXY(caps_.crs);
        // Starting from the current bounds means a box that gives only one corner keeps the other
        // from before, and a later box overwrites an earlier one.
        VxRect r = caps_.bounds;
        for (const TiXmlElement* c = b->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const std::string n = ns_.elementName(c);
            const bool lower = n == "ows.LowerCorner";
            if (!lower && n != "ows.UpperCorner") continue;
            const std::vector<VxString> parts = VxStringUtils::split(vxElementText(c), " ", false);
            if (parts.size() != 2) continue;
            const double a = VxStringUtils::atof(parts[0]);
            const double bb = VxStringUtils::atof(parts[1]);
            const double x = swap ? bb : a;
            const double y = swap ? a : bb;
            if (lower) {
                r.minx = x;
                r.miny = y;
            } else {
                r.maxx = x;
                r.maxy = y;
            }
        }
        caps_.bounds = r;
    }

    NamespaceStack& ns_;
    VxWcsCapabilities& caps_;
};

}  // namespace

VxRef<VxWcsCapabilities> VxWcsService::negotiateCapabilities(const VxString& url, const VxString& identifiers,
                                                             int timeout, const VxString& user,
                                                             const VxString& password,
                                                             VxRef<VxWcsCapabilities>* listed) {
    VxLog::logf(VxLog::Info, "Negotiating capabilities with WCS service instance: %1%", vxUrlForDisplay(url));
    // Only version 1.1.1 is tried; there is no fallback.
    const VxString full = VxOgcService::readyForParameters(url) + "service=WCS&request=GetCapabilities&version=1.1.1";
    VxLog::logf(VxLog::Info, "Trying with get capabilities with URL: %1%", vxUrlForDisplay(full));
    VxRef<VxWcsCapabilities> caps;
    try {
        caps = getCapabilities(full, identifiers, timeout, user, password, listed);
    } catch (const VxException& e) {
        VxLog::logf(VxLog::Info, "GetCapabilities version=1.1.1 failed: %1%", e.asString());
        // Any exception, including an unsupported version, is logged and turned into a failed
        // negotiation.
        caps = nullptr;
    }
    if (!caps || caps->version != 0) {
        VxLog::info("Failed to negotiate capabilities");
        return nullptr;
    }
    return caps;
}

VxRef<VxWcsCapabilities> VxWcsService::getCapabilities(const VxString& url, const VxString& identifiers, int timeout,
                                                       const VxString& user, const VxString& password,
                                                       VxRef<VxWcsCapabilities>* listed) {
    VxHttpResponse response;
    if (!httpGet(url.toActiveCP(), response, timeout, user.toUtf8(), password.toUtf8())) return nullptr;
    VxRef<VxWcsCapabilities> caps = parseCapabilities(response.data);
    if (!caps) return nullptr;
    // listed is set before DescribeCoverage runs, so the caller keeps the parsed record even if
    // getCoverage then throws.
    if (listed) *listed = caps;
    // Fills the same record in place, adding coverage lists, the CRS and the bounds to caps.
    getCoverage(caps, "1.1.1", identifiers, timeout);
    return caps;
}

VxRef<VxWcsCapabilities> VxWcsService::parseCapabilities(const std::string& body) {
    TiXmlDocument doc;
    VxString error;
    if (!VxXmlUtilities::loadXmlFromString(VxString::fromUtf8(body).str(), doc, error)) return nullptr;
    NamespaceStack ns;
    registerNamespaces(ns);
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root) return nullptr;
    NamespaceStackEntry entry(ns, root);
    if (ns.elementName(root) != "wcs.Capabilities") return nullptr;
    const char* v = root->Attribute("version");
    const VxString version = v ? v : "";
    // A capabilities document of another version throws rather than returning null;
    // negotiateCapabilities logs this as a failed negotiation.
    if (version.str() != "1.1.1") throw VxXWcsVersionNotSupported("wcsservice", __LINE__, version);
    VxRef<VxWcsCapabilities> caps(new VxWcsCapabilities());
    caps->version = 0;
    CapabilitiesWalk(ns, *caps).run(root);
    return caps;
}

void VxWcsService::getCoverage(const VxRef<VxWcsCapabilities>& capabilities, const VxString& version,
                               const VxString& identifiers, int timeout) {
    // Uses the DescribeCoverage address from the capabilities and appends identifiers as passed.
    // No user or password is sent with this request.
    const VxString url = VxOgcService::readyForParameters(capabilities->describeCoverageGetUrl) + "service=WCS" + "&version=" +
                         version + "&request=DescribeCoverage" + "&identifiers=" + identifiers;
    VxLog::logf(VxLog::Info, "Requesting WCS coverage with timeout %1% seconds, URL: %2%", timeout, vxUrlForDisplay(url));
    VxHttpResponse response;
    if (!httpGet(url.toActiveCP(), response, timeout, std::string(), std::string()))
        throw VxXDescribeCoverageFailed("wcsservice", __LINE__, vxUrlForDisplay(url));
    parseCoverageDescriptions(*capabilities, response.data, url);
}

void VxWcsService::parseCoverageDescriptions(VxWcsCapabilities& capabilities, const std::string& body,
                                             const VxString& url) {
    TiXmlDocument doc;
    VxString error;
    if (!VxXmlUtilities::loadXmlFromString(VxString::fromUtf8(body).str(), doc, error))
        throw VxXDescribeCoverageFailed("wcsservice", __LINE__, vxUrlForDisplay(url));
    NamespaceStack ns;
    registerNamespaces(ns);
    const TiXmlElement* root = doc.FirstChildElement();
    // Unlike capabilities, an unusable description response throws, naming the request URL in its
    // display form.
    if (!root || ns.elementName(root) != "wcs.CoverageDescriptions")
        throw VxXDescribeCoverageResponseUnrecognized("wcsservice", __LINE__, vxUrlForDisplay(url));
    NamespaceStackEntry entry(ns, root);
    DescriptionWalk walk(ns, capabilities);
    // Every CoverageDescription is walked into the same record, so several identifiers give merged
    // lists and the bounds of the last matching box.
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
        if (ns.elementName(c) == "wcs.CoverageDescription") walk.run(c);
}

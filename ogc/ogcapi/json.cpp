/*
 * Parses JSON under a nesting bound and reads typed members and link lists out of it. vxParseJson
 * stops the parser from its callback once the depth passes the XML limit. vxJsonLinks resolves
 * each href against the document's URL, and vxFindLink compares relations after cutting the OGC
 * relation prefix, so short names and URI forms match each other.
 */
#include "ogc/ogcapi/json.h"

#include "ogc/http/url.h"
#include "vx/xmlutilities.h"

namespace {
// Thrown from the parser callback to stop parsing at once, and caught only in vxParseJson.
struct TooDeep {};
const std::string kOgcRel = "http://www.opengis.net/def/rel/ogc/1.0/";

std::string shortRel(const std::string& rel) {
    // The OGC URI form of "data" gives "data"; any other relation is returned unchanged.
    if (rel.compare(0, kOgcRel.size(), kOgcRel) == 0) return rel.substr(kOgcRel.size());
    // Early drafts wrote the relations under https.
    static const std::string secure = "https://www.opengis.net/def/rel/ogc/1.0/";
    if (rel.compare(0, secure.size(), secure) == 0) return rel.substr(secure.size());
    return rel;
}
}  // namespace

bool vxParseJson(const std::string& text, VxJson& out) {
    const int limit = VxXmlUtilities::maximumDepth();
    const VxJson::parser_callback_t bound = [limit](int depth, VxJson::parse_event_t, VxJson&) {
        if (depth > limit) throw TooDeep();
        return true;
    };
    try {
        // Exceptions are off for syntax errors, which yield a discarded value instead, so TooDeep
        // is the only way out by throwing.
        out = VxJson::parse(text, bound, false);
    } catch (const TooDeep&) {
        out = VxJson();
        return false;
    }
    return !out.is_discarded();
}

std::string vxJsonString(const VxJson& object, const char* key) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double vxJsonNumber(const VxJson& object, const char* key, double fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

std::vector<VxJsonLink> vxJsonLinks(const VxJson& object, const std::string& base) {
    std::vector<VxJsonLink> links;
    if (!object.is_object()) return links;
    const auto it = object.find("links");
    if (it == object.end() || !it->is_array()) return links;
    for (const VxJson& l : *it) {
        VxJsonLink link;
        link.href = vxJsonString(l, "href");
        if (link.href.empty()) continue;
        link.href = vxResolveUrl(base, link.href);
        link.rel = vxJsonString(l, "rel");
        link.type = vxJsonString(l, "type");
        link.title = vxJsonString(l, "title");
        const auto t = l.find("templated");
        // A link counts as templated by its flag or by any brace in its href.
        link.templated = (t != l.end() && t->is_boolean() && t->get<bool>()) ||
                         link.href.find('{') != std::string::npos;
        links.push_back(std::move(link));
    }
    return links;
}

const VxJsonLink* vxFindLink(const std::vector<VxJsonLink>& links, const std::string& rel, const std::string& type) {
    const std::string wanted = shortRel(rel);
    const VxJsonLink* any = nullptr;
    for (const VxJsonLink& l : links) {
        if (shortRel(l.rel) != wanted) continue;
        // type is a prefix, so "image/" accepts "image/png". An empty type accepts the first link
        // with the relation; an untyped link is the fallback only when no typed link fits.
        if (type.empty() || l.type.compare(0, type.size(), type) == 0) return &l;
        // A link without a type may still be the one: taken when no typed one fits.
        if (!any && l.type.empty()) any = &l;
    }
    return any;
}

#pragma once
// JSON documents of OGC API services, TileJSON and GeoJSON answers: parsed behind the same
// nesting bound as XML, and the links (RFC 8288 relations, RFC 3986 references) they carry.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using VxJson = nlohmann::ordered_json;

// False for text that is no JSON or nests deeper than VxXmlUtilities::maximumDepth(): the
// bound is checked as the parser goes, so a hostile answer never builds a deep tree.
bool vxParseJson(const std::string& text, VxJson& out);

// The member's string, or "" when it is absent or no string.
std::string vxJsonString(const VxJson& object, const char* key);
// The member's number, or fallback.
double vxJsonNumber(const VxJson& object, const char* key, double fallback = 0);

struct VxJsonLink {
    std::string href;  // resolved against the document's URL; templates keep their braces
    std::string rel, type, title;
    bool templated = false;
};
// The object's "links", hrefs resolved against base; links without href are left out.
std::vector<VxJsonLink> vxJsonLinks(const VxJson& object, const std::string& base);
// The first link whose relation is rel: a registered name ("data") matches its OGC URI form
// (http://www.opengis.net/def/rel/ogc/1.0/data) and the other way round. Null when none.
const VxJsonLink* vxFindLink(const std::vector<VxJsonLink>& links, const std::string& rel,
                             const std::string& type = std::string());

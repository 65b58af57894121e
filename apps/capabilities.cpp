// `vxogc capabilities URL`: what a WMS, WMTS, WCS, CSW or OGC API service offers, as text or JSON.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands.h"
#include "ogc/cswservice.h"
#include "ogc/ogcapi/service.h"
#include "ogc/ogcapi/tilematrixset.h"
#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/wcsservice.h"
#include "ogc/wmsservice.h"
#include "ogc/wmtsservice.h"
#include "vx/log.h"
#include "vx/stringutils.h"

namespace {

// A thin alias, so that the WMS and WMTS printers below turn format codes into MIME names the same
// way.
const char* formatMime(int f) { return ogcImageFormatMime(f); }

// Width, height and the scale bounds are written only when positive, so values of zero or below
// leave their keys out of the JSON entirely.
nlohmann::json legendJson(const VxString& style, const VxLegendUrl& u) {
    nlohmann::json j = {{"style", style.str()}, {"format", u.format.str()}, {"href", u.href.str()}};
    if (u.width > 0) j["width"] = u.width;
    if (u.height > 0) j["height"] = u.height;
    if (u.minScaleDenominator > 0) j["minScale"] = u.minScaleDenominator;
    if (u.maxScaleDenominator > 0) j["maxScale"] = u.maxScaleDenominator;
    return j;
}

// Each dimension becomes one object holding its items as strings, their count, the default and the
// flags the service declared, in the order the dimensions are listed.
nlohmann::json dimensionsJson(const std::vector<VxDimension>& dims) {
    nlohmann::json out = nlohmann::json::array();
    for (const VxDimension& d : dims) {
        nlohmann::json items = nlohmann::json::array();
        for (const VxString& i : d.items()) items.push_back(i.str());
        out.push_back({{"name", d.name.str()}, {"units", d.units.str()}, {"default", d.defaultValue.str()},
                       {"values", items}, {"count", d.count()}, {"multipleValues", d.multipleValues},
                       {"nearestValue", d.nearestValue}, {"current", d.current}});
    }
    return out;
}

// "time=2024-01-01/2024-01-03/P1D (3)" for each dimension.
std::string dimensionsText(const std::vector<VxDimension>& dims) {
    std::string out;
    for (const VxDimension& d : dims) {
        std::string values;
        for (const VxString& i : d.items()) values += (values.empty() ? "" : ",") + i.str();
        // Long lists are cut to 57 characters plus "...", so the value text never passes 60
        // characters; 100 characters of values become the first 57 followed by the dots.
        if (values.size() > 60) values = values.substr(0, 57) + "...";
        // Each entry starts with two spaces because the result is appended to a layer's line; the
        // default is shown only when the dimension has one.
        out += "  " + d.name.str() + "=" + values + " (" + std::to_string(d.count()) +
               (d.defaultValue.isEmpty() ? "" : ", default " + d.defaultValue.str()) + ")";
    }
    return out;
}

// An empty vector gives an empty JSON array, not null.
nlohmann::json strings(const std::vector<VxString>& v) {
    nlohmann::json j = nlohmann::json::array();
    for (const VxString& s : v) j.push_back(s.str());
    return j;
}

std::string commaJoined(const std::vector<VxString>& v) {
    std::string out;
    // An empty vector, or one whose strings are all empty, leaves out empty, so the result is "-";
    // the separator is only added once something has been written.
    for (const VxString& s : v) out += (out.empty() ? "" : ", ") + s.str();
    return out.empty() ? "-" : out;
}

// The recursion through getChildLayer nests each layer's children under its "children" key, in the
// order layers() lists them, down to the leaves.
nlohmann::json layerJson(const VxRef<VxOgcWmsServerLayer>& l) {
    nlohmann::json j;
    j["name"] = l->name().str();
    j["uniqueName"] = l->uniqueName().str();
    j["title"] = l->title.str();
    j["enabled"] = l->enabled();
    nlohmann::json styles = nlohmann::json::array();
    auto st = l->namedStyles();
    nlohmann::json legends = nlohmann::json::array();
    for (size_t i = 0; i < st->size(); ++i) {
        styles.push_back(st->get(i)->name.str());
        // Legends of all styles are gathered in one flat list, each tagged with its style's name
        // so they can still be told apart.
        for (const VxLegendUrl& u : st->get(i)->legendUrls) legends.push_back(legendJson(st->get(i)->name, u));
    }
    j["styles"] = std::move(styles);
    j["legendUrls"] = std::move(legends);
    j["queryable"] = l->queryable;
    j["dimensions"] = dimensionsJson(l->dimensions);
    j["minScale"] = l->minScale();
    j["maxScale"] = l->maxScale();
    nlohmann::json crs = nlohmann::json::array();
    // Each pair is written as first:second, so a pair ("EPSG", "4326") becomes "EPSG:4326".
    for (const auto& p : l->supportedCrs) crs.push_back(p.first.str() + ":" + p.second.str());
    j["crs"] = std::move(crs);
    const VxRect b = l->getLayerBounds();
    // Bounds are written as an array in the order minx, miny, maxx, maxy.
    j["bounds"] = {b.minx, b.miny, b.maxx, b.maxy};
    nlohmann::json kids = nlohmann::json::array();
    auto children = l->layers();
    for (size_t i = 0; i < children->size(); ++i) kids.push_back(layerJson(l->getChildLayer(static_cast<unsigned>(i))));
    j["children"] = std::move(kids);
    return j;
}

// Scales print as whole numbers with the fraction cut off, so 2500.7 gives "2500"; zero or below
// means no limit and prints "-".
std::string scaleText(double v) { return v > 0 ? std::to_string(static_cast<long long>(v)) : std::string("-"); }

// Prints one line per layer, indented two spaces per level of depth, and then its children one
// level deeper; runWmsCapabilities starts the root at depth 1.
void printLayer(const VxRef<VxOgcWmsServerLayer>& l, int depth) {
    std::string indent(depth * 2, ' ');
    std::cout << indent << (l->uniqueName().isEmpty() ? "(unnamed)" : l->uniqueName().str());
    if (!l->title.isEmpty()) std::cout << "  \"" << l->title << "\"";
    if (!l->enabled()) std::cout << "  [disabled]";
    if (l->queryable) std::cout << "  [queryable]";
    std::cout << "  crs:" << l->supportedCrs.size();
    // The range is shown only when at least one end is set, with "-" for the open end, e.g.
    // "scale:-..50000".
    if (l->minScale() > 0 || l->maxScale() > 0)
        std::cout << "  scale:" << scaleText(l->minScale()) << ".." << scaleText(l->maxScale());
    auto st = l->namedStyles();
    if (st->size()) {
        std::cout << "  styles:";
        for (size_t i = 0; i < st->size(); ++i) std::cout << (i ? "," : "") << st->get(i)->name;
        size_t legends = 0;
        // This counts the styles that have any legend URL, not the URLs themselves; the WMTS
        // printer totals the URLs instead.
        for (size_t i = 0; i < st->size(); ++i) legends += st->get(i)->legendUrls.empty() ? 0 : 1;
        if (legends) std::cout << "  legends:" << legends;
    }
    // The dimension text carries its own leading spaces, so it goes straight after the rest of the
    // line and before the newline.
    std::cout << dimensionsText(l->dimensions) << "\n";
    auto children = l->layers();
    for (size_t i = 0; i < children->size(); ++i) printLayer(l->getChildLayer(static_cast<unsigned>(i)), depth + 1);
}

}  // namespace

// Prints negotiated WMS capabilities either as one indented JSON object or as aligned text
// followed by the layer tree, and returns 0 in both cases.
int runWmsCapabilities(const VxRef<VxOgcWmsCapabilities>& caps, bool json) {
    if (json) {
        nlohmann::json j;
        j["service"] = "WMS";
        j["title"] = caps->title.str();
        j["name"] = caps->name.str();
        j["abstract"] = caps->abstract.str();
        // A version value of 1 is reported as 1.3.0; any other value is reported as 1.1.1.
        j["version"] = caps->version == 1 ? "1.3.0" : "1.1.1";
        nlohmann::json formats = nlohmann::json::array();
        for (int f : caps->formats) formats.push_back(formatMime(f));
        j["formats"] = std::move(formats);
        j["getMapUrl"] = caps->getMapGetUrl.str();
        j["getMapPostUrl"] = caps->getMapPostUrl.str();
        j["getFeatureInfo"] = {{"url", caps->getFeatureInfoUrl.str()}, {"formats", strings(caps->featureInfoFormats)}};
        j["getLegendGraphic"] = {{"url", caps->getLegendGraphicUrl.str()},
                                 {"formats", strings(caps->legendGraphicFormats)}};
        j["maxWidth"] = caps->maxWidth;
        j["maxHeight"] = caps->maxHeight;
        // An empty string stands for a service that declared no default CRS.
        j["crs"] = caps->crs ? caps->crs->id().str() : "";
        j["layers"] = layerJson(caps->layer());
        // The replace handler substitutes invalid UTF-8 in service strings, so a badly encoded
        // title still prints instead of making dump throw.
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "Service:     " << caps->title << "\n"
              << "Version:     " << (caps->version == 1 ? "1.3.0" : "1.1.1") << "\n"
              << "GetMap:      " << caps->getMapGetUrl << "\n"
              << "Formats:     ";
    for (size_t i = 0; i < caps->formats.size(); ++i) std::cout << (i ? ", " : "") << formatMime(caps->formats[i]);
    // A missing URL prints as "-", and an empty format list prints as "(-)" through commaJoined.
    std::cout << "\nGetFeatureInfo: " << (caps->getFeatureInfoUrl.isEmpty() ? "-" : caps->getFeatureInfoUrl.str())
              << "  (" << commaJoined(caps->featureInfoFormats) << ")"
              << "\nGetLegendGraphic: "
              << (caps->getLegendGraphicUrl.isEmpty() ? "-" : caps->getLegendGraphicUrl.str()) << "  ("
              << commaJoined(caps->legendGraphicFormats) << ")";
    std::cout << "\nMax size:    " << caps->maxWidth << " x " << caps->maxHeight << "\n"
              << "Default CRS: " << (caps->crs ? caps->crs->id().str() : std::string("-")) << "\n"
              << "Layers:\n";
    // The root layer is printed at depth 1, so it sits under "Layers:" with two spaces of indent.
    printLayer(caps->layer(), 1);
    return 0;
}

namespace {

// The URL without the service, request and version parameters a user may have pasted,
// ready for more parameters.
VxString baseUrl(const VxString& url) {
    const std::string& u = url.str();
    const size_t q = u.find('?');
    // A URL without a query only gets a "?" appended, so that parameters can follow it directly.
    if (q == std::string::npos) return url + "?";
    std::string kept;
    for (const VxString& p : VxStringUtils::split(u.substr(q + 1), "&")) {
        // Keys are compared in lower case; a parameter with no "=" counts as its own key, because
        // find returns npos and substr then takes the whole text.
        const VxString key = VxString(p.str().substr(0, p.str().find('='))).toLower();
        if (key == "service" || key == "request" || key == "version") continue;
        // Each kept parameter ends in "&", so "?SERVICE=WMS&map=a" becomes "?map=a&", ready for
        // "service=WCS&..." to be appended.
        kept += p.str() + "&";
    }
    return VxString(u.substr(0, q + 1) + kept);
}

// The service a URL names in its own query ("service=WCS"), lower case; empty when none.
std::string namedService(const VxString& url) {
    // The whole URL is lowered first, so "SERVICE=WCS" matches and the result is "wcs"; the first
    // service parameter found is the one returned.
    const std::string u = url.toLower().str();
    const size_t q = u.find('?');
    if (q == std::string::npos) return std::string();
    for (const VxString& p : VxStringUtils::split(u.substr(q + 1), "&"))
        if (p.startsWith("service=")) return p.str().substr(8);
    return std::string();
}

// This does the same job as strings, for the reference-counted vectors the WCS capabilities hold.
nlohmann::json list(const VxRef<VxVec<VxString>>& v) {
    nlohmann::json j = nlohmann::json::array();
    for (const VxString& s : *v) j.push_back(s.str());
    return j;
}

// This does the same job as commaJoined, giving "-" when the joined text is empty.
std::string joined(const VxRef<VxVec<VxString>>& v) {
    std::string out;
    for (const VxString& s : *v) out += (out.empty() ? "" : ", ") + s.str();
    return out.empty() ? "-" : out;
}

// GetCapabilities, then DescribeCoverage for every coverage the service offers (a failed
// description is only a warning here: the capabilities are still worth showing).
VxRef<VxWcsCapabilities> wcsCapabilities(const VxString& base, const CliOptions& o, const VxString& user,
                                          const VxString& password) {
    VxHttpResponse response;
    // When the request fails, null is returned, which cmdCapabilities takes to mean that WCS is
    // not on offer.
    if (!httpGet((base + "service=WCS&request=GetCapabilities&version=1.1.1").str(), response, o.timeout,
                 user.toUtf8(), password.toUtf8()))
        return nullptr;
    VxRef<VxWcsCapabilities> caps = VxWcsService::parseCapabilities(response.data);
    // When the parse fails or the service lists no coverages, there is nothing more to ask, so the
    // result is returned as it is.
    if (!caps || caps->coverageIds->empty()) return caps;
    std::string ids;
    // All coverage ids are joined with commas, so a single call covers every coverage.
    for (const VxString& id : *caps->coverageIds) ids += (ids.empty() ? "" : ",") + id.str();
    try {
        // Its return value is discarded; an exception is only reported on standard error, and the
        // capabilities are returned either way.
        VxWcsService::getCoverage(caps, "1.1.1", ids, o.timeout);
    } catch (const VxException& e) {
        std::cerr << "vxogc: " << e.asString() << "\n";
    }
    return caps;
}

// The version is always reported as 1.1.1, the version wcsCapabilities requests.
int printWcs(const VxRef<VxWcsCapabilities>& c, bool json) {
    const VxRect& b = c->bounds;
    if (json) {
        nlohmann::json j;
        j["service"] = "WCS";
        j["version"] = "1.1.1";
        j["title"] = c->title.str();
        j["abstract"] = c->abstract.str();
        j["coverages"] = list(c->coverageIds);
        j["formats"] = list(c->formats);
        j["getCoverageUrl"] = c->getCoverageGetUrl.str();
        j["describeCoverageUrl"] = c->describeCoverageGetUrl.str();
        j["supportedCrs"] = list(c->supportedCrs);
        j["supportedFormats"] = list(c->supportedFormats);
        j["crs"] = c->crs ? c->crs->id().str() : "";
        j["bounds"] = {b.minx, b.miny, b.maxx, b.maxy};
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "Service:          " << c->title << " (WCS 1.1.1)\n"
              << "GetCoverage:      " << c->getCoverageGetUrl << "\n"
              << "DescribeCoverage: " << c->describeCoverageGetUrl << "\n"
              << "Coverages:        " << joined(c->coverageIds) << "\n"
              << "Formats:          " << joined(c->formats) << "\n"
              << "Described CRS:    " << joined(c->supportedCrs) << "\n"
              << "Described formats: " << joined(c->supportedFormats) << "\n"
              << "Bounds:           " << (c->crs ? c->crs->id().str() : std::string("-")) << " (" << b.minx << ", "
              << b.miny << ") - (" << b.maxx << ", " << b.maxy << ")\n";
    return 0;
}

int printWmts(const VxRef<VxWmtsCapabilities>& c, bool json) {
    // Resolves a layer's link to the identifier of the tile matrix set it indexes in the
    // capabilities' own list.
    auto setName = [&c](const VxWmtsCapabilities::TileMatrixSetLink& k) {
        return c->tileMatrixSets[k.tileMatrixSetIndex].identifier.str();
    };
    if (json) {
        nlohmann::json j;
        j["service"] = "WMTS";
        j["version"] = "1.0.0";
        j["title"] = c->title.str();
        j["abstract"] = c->abstract.str();
        j["provider"] = c->providerName.str();
        j["getTileUrl"] = c->getTileGetUrl.str();
        j["restful"] = c->restful;
        j["getFeatureInfoUrl"] = c->getFeatureInfoUrl.str();
        nlohmann::json layers = nlohmann::json::array(), sets = nlohmann::json::array();
        for (const auto& l : c->layers) {
            nlohmann::json styles = nlohmann::json::array(), formats = nlohmann::json::array(),
                           links = nlohmann::json::array();
            nlohmann::json legends = nlohmann::json::array(), templates = nlohmann::json::array();
            for (const auto& s : l.styles) {
                styles.push_back(s->identifier.str());
                for (const VxLegendUrl& u : s->legendUrls) legends.push_back(legendJson(s->identifier, u));
            }
            for (const auto& t : l.featureInfoTemplates)
                templates.push_back({{"format", t.format.str()}, {"template", t.url.str()}});
            for (int f : l.formats) formats.push_back(formatMime(f));
            for (const auto& k : l.tileMatrixSetLinks) links.push_back(setName(k));
            // A negative defaultStyle means the layer has none and gives an empty string;
            // otherwise it indexes the layer's styles.
            layers.push_back({{"identifier", l.identifier.str()}, {"title", l.title.str()}, {"styles", styles},
                              {"defaultStyle", l.defaultStyle < 0 ? "" : l.styles[l.defaultStyle]->identifier.str()},
                              {"formats", formats}, {"tileMatrixSets", links},
                              {"resourceUrlTemplate", l.resourceUrlTemplate.str()},
                              {"infoFormats", strings(l.infoFormats)}, {"featureInfoTemplates", templates},
                              {"legendUrls", legends}, {"dimensions", dimensionsJson(l.dimensions)},
                              {"wgs84Bounds", {l.wgs84Lower[0], l.wgs84Lower[1], l.wgs84Upper[0], l.wgs84Upper[1]}}});
        }
        // Each set reports its CRS id, or an empty string when it has none, and its number of tile
        // matrices as "levels".
        for (const auto& s : c->tileMatrixSets)
            sets.push_back({{"identifier", s.identifier.str()}, {"crs", s.crs ? s.crs->id().str() : ""},
                            {"levels", s.tileMatrices.size()}});
        j["layers"] = std::move(layers);
        j["tileMatrixSets"] = std::move(sets);
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "Service:    " << c->title << " (WMTS 1.0.0)\n"
              << "Provider:   " << c->providerName << "\n"
              << "GetTile:    " << (c->getTileGetUrl.isEmpty() ? "-" : c->getTileGetUrl.str())
              << (c->restful ? "  (tiles through resource URL templates)" : "") << "\n"
              << "GetFeatureInfo: " << (c->getFeatureInfoUrl.isEmpty() ? "-" : c->getFeatureInfoUrl.str()) << "\n"
              << "Layers:\n";
    for (const auto& l : c->layers) {
        std::cout << "  " << l.identifier;
        if (!l.title.isEmpty()) std::cout << "  \"" << l.title << "\"";
        // The first style opens the "styles:" label and the rest are comma-separated; an empty
        // identifier shows as "" and the default style carries a *, e.g. "styles:default*,dark".
        for (size_t i = 0; i < l.styles.size(); ++i)
            std::cout << (i ? "," : "  styles:")
                      << (l.styles[i]->identifier.isEmpty() ? "\"\"" : l.styles[i]->identifier.str())
                      << (int(i) == l.defaultStyle ? "*" : "");
        for (size_t i = 0; i < l.formats.size(); ++i) std::cout << (i ? "," : "  formats:") << formatMime(l.formats[i]);
        for (size_t i = 0; i < l.tileMatrixSetLinks.size(); ++i)
            std::cout << (i ? "," : "  sets:") << setName(l.tileMatrixSetLinks[i]);
        // The declared info formats plus any template format not already among them, so a format
        // that appears in both lists is shown once.
        std::vector<VxString> info = l.infoFormats;
        for (const auto& t : l.featureInfoTemplates)
            if (std::find(info.begin(), info.end(), t.format) == info.end()) info.push_back(t.format);
        if (!info.empty()) std::cout << "  info:" << commaJoined(info);
        size_t legends = 0;
        // Unlike the WMS count, this totals every legend URL of every style.
        for (const auto& st : l.styles) legends += st->legendUrls.size();
        if (legends) std::cout << "  legends:" << legends;
        std::cout << dimensionsText(l.dimensions) << "\n";
    }
    std::cout << "Tile matrix sets:\n";
    for (const auto& s : c->tileMatrixSets)
        std::cout << "  " << s.identifier << "  crs:" << (s.crs ? s.crs->id().str() : std::string("-"))
                  << "  levels:" << s.tileMatrices.size() << "\n";
    return 0;
}

int printCsw(const VxRef<VxCswCapabilities>& c, bool json) {
    // A version value of 1 reads as 2.0.1; anything else reads as 2.0.2.
    const char* version = c->version == 1 ? "2.0.1" : "2.0.2";
    if (json) {
        nlohmann::json j;
        j["service"] = "CSW";
        j["version"] = version;
        j["title"] = c->title.str();
        j["abstract"] = c->abstract.str();
        j["provider"] = c->providerName.str();
        nlohmann::json kw = nlohmann::json::array();
        for (const VxString& k : c->keywords) kw.push_back(k.str());
        j["keywords"] = std::move(kw);
        nlohmann::json ops = nlohmann::json::array();
        for (const auto& op : c->operations)
            ops.push_back({{"name", op.name.str()}, {"get", op.getUrl.str()}, {"post", op.postUrl.str()}});
        j["operations"] = std::move(ops);
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "Service:    " << c->title << " (CSW " << version << ")\n"
              << "Provider:   " << c->providerName << "\n"
              << "Keywords:   ";
    // The keywords are separated by ", "; when there are none, the line stays empty after its
    // label.
    bool first = true;
    for (const VxString& k : c->keywords) {
        std::cout << (first ? "" : ", ") << k;
        first = false;
    }
    std::cout << "\nOperations:\n";
    for (const auto& op : c->operations) {
        std::cout << "  " << (op.name.isEmpty() ? "(unnamed)" : op.name.str());
        if (!op.getUrl.isEmpty()) std::cout << "  GET " << op.getUrl;
        if (!op.postUrl.isEmpty()) std::cout << "  POST " << op.postUrl;
        std::cout << "\n";
    }
    return 0;
}

// The tileset fields are plain strings or string lists, so they go into the JSON directly.
nlohmann::json tilesetsJson(const std::vector<VxOgcApiTileset>& sets) {
    nlohmann::json out = nlohmann::json::array();
    for (const VxOgcApiTileset& t : sets)
        out.push_back({{"title", t.title}, {"tileMatrixSet", t.tileMatrixSet}, {"dataType", t.dataType},
                       {"crs", t.crs}, {"formats", t.formats}, {"href", t.url}});
    return out;
}

std::string tilesetsText(const std::vector<VxOgcApiTileset>& sets) {
    std::string out;
    for (const VxOgcApiTileset& t : sets) {
        out += out.empty() ? "" : ", ";
        // A tileset with no data type and one format f reads "ID (map; f)", and several tilesets
        // are joined with ", ".
        out += vxTileMatrixSetId(t.tileMatrixSet) + " (" + (t.dataType.empty() ? "map" : t.dataType);
        for (const std::string& f : t.formats) out += "; " + f;
        out += ")";
    }
    return out;
}

int printOgcApi(const VxOgcApiCapabilities& c, bool json) {
    if (json) {
        nlohmann::json j;
        j["service"] = "OGC API";
        j["title"] = c.title;
        j["description"] = c.description;
        j["conformance"] = c.conformance;
        j["map"] = c.mapUrl;
        j["tilesets"] = tilesetsJson(c.tilesets);
        nlohmann::json collections = nlohmann::json::array();
        for (const VxOgcApiCollection& k : c.collections) {
            nlohmann::json one = {{"id", k.id},   {"title", k.title},
                                  {"description", k.description}, {"map", k.mapUrl},
                                  {"crs", k.crs}, {"tilesets", tilesetsJson(k.tilesets)}};
            // The bbox key is present only when the collection declared a bbox.
            if (k.hasBbox) one["bbox"] = {k.bbox[0], k.bbox[1], k.bbox[2], k.bbox[3]};
            collections.push_back(std::move(one));
        }
        j["collections"] = std::move(collections);
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "Service:     " << c.title << " (OGC API)\n"
              << "Conformance: " << c.conformance.size() << " class(es)\n";
    for (const std::string& k : c.conformance) std::cout << "  " << k << "\n";
    // The Dataset line appears only when the landing page itself offers a map or tilesets.
    if (!c.mapUrl.empty() || !c.tilesets.empty())
        std::cout << "Dataset:     " << (c.mapUrl.empty() ? "" : "map; ")
                  << (c.tilesets.empty() ? "no tiles" : "tiles " + tilesetsText(c.tilesets)) << "\n";
    std::cout << "Collections: " << c.collections.size() << "\n";
    for (const VxOgcApiCollection& k : c.collections) {
        std::cout << "  " << k.id << (k.title.empty() ? "" : "  " + k.title) << (k.mapUrl.empty() ? "" : "  [map]")
                  << "\n";
        if (!k.tilesets.empty()) std::cout << "    tiles: " << tilesetsText(k.tilesets) << "\n";
    }
    return 0;
}

}  // namespace

int cmdCapabilities(const CliOptions& o) {
    if (o.positional.size() != 1)
        throw UsageError(o.positional.empty() ? "capabilities needs the service URL" : "capabilities takes one URL");
    // Credentials written into the URL are taken off it (--user and --password win) and
    // shown nowhere; the catalogue, which takes no others, gets the URL as written.
    const VxString given = o.positional[0];
    VxString url = given, user(o.user), password(o.password);
    vxTakeUrlCredentials(url, user, password);
    std::string service = VxString(o.value("service")).toLower().str();
    // --service takes priority; only when it is absent is a service named in the URL's own query
    // used.
    if (service.empty()) service = namedService(url);
    // Any other name is rejected before any request is sent.
    if (!service.empty() && service != "wms" && service != "wmts" && service != "wcs" && service != "csw" &&
        service != "ogcapi")
        throw UsageError("--service must be wms, wmts, wcs, csw or ogcapi");
    const bool json = o.flag("json");

    // With no service named, the protocols are tried as WMS, WMTS, WCS, CSW and finally OGC API,
    // and the first to yield capabilities is printed; a named service that fails throws instead of
    // falling through to the next.
    if (service.empty() || service == "wms") {
        const VxString wmsUrl = normalizeServiceUrl(url);
        VxRef<VxOgcWmsCapabilities> caps =
            VxOgcWmsService::negotiateCapabilities(wmsUrl, o.timeout, user, password);
        if (caps) return runWmsCapabilities(caps, json);
        if (service == "wms") throw VxXServiceNegotiationFailed("capabilities", __LINE__, wmsUrl);
    }
    if (service.empty() || service == "wmts") {
        const VxString prepared = VxWmtsService::prepareUrl(url);
        VxRef<VxWmtsCapabilities> caps =
            VxWmtsService::negotiateCapabilities("capabilities", prepared, url, o.timeout, user, password);
        if (caps) return printWmts(caps, json);
        if (service == "wmts")
            throw VxXWmtsServiceNegotiationFailed("capabilities", __LINE__, "capabilities", prepared);
    }
    // An OGC API landing page is asked for last: the OGC services keep their requests.
    VxOgcApiCapabilities api;
    // The client is made before the branch so that the fallback at the end of the function can
    // reuse it.
    VxOgcApiClient client("capabilities", o.timeout, user, password);
    if (service == "ogcapi") {
        if (client.discover(url.str(), api)) return printOgcApi(api, json);
        throw VxXServiceNegotiationFailed("capabilities", __LINE__, url);
    }
    // WCS requests are built on the URL stripped of any pasted service, request and version
    // parameters.
    const VxString base = baseUrl(url);
    if (service.empty() || service == "wcs") {
        try {
            if (VxRef<VxWcsCapabilities> caps = wcsCapabilities(base, o, user, password)) return printWcs(caps, json);
        } catch (const VxException&) {
            if (service == "wcs") throw;
        }
        if (service == "wcs") throw VxXServiceNegotiationFailed("capabilities", __LINE__, base);
    }
    VxRef<VxCswCapabilities> caps =
        VxCswService::getCapabilities(baseUrl(given) + "service=CSW&request=GetCapabilities&version=2.0.2", o.timeout);
    if (caps) return printCsw(caps, json);
    // Reached only when no service was named and CSW has also failed, so an OGC API landing page
    // is the last thing tried.
    if (service.empty() && client.discover(url.str(), api)) return printOgcApi(api, json);
    // Reached when a named OGC service other than WMS, WMTS or WCS fails, or when every protocol
    // has failed.
    throw VxXServiceNegotiationFailed("capabilities", __LINE__, url);
}

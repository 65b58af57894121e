/*
 * Walks OGC API documents to build WMTS-shaped capabilities: landing page or collection, then the
 * map tilesets list, one tileset, and its tile matrix set and tile template. Every document goes
 * through get, which counts requests across all calls on one client, and stops at kMaxRequests.
 * Soft failures return false or null and leave the text in failure_. fail throws
 * VxXOgcApiNegotiationFailed, so code after it may dereference what it checked. XYZ templates and
 * TileJSON documents are mapped onto the same capabilities using WebMercatorQuad.
 */
#include "ogc/ogcapi/service.h"

#include <algorithm>
#include <cmath>

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/ogcapi/tilematrixset.h"
#include "vx/log.h"

namespace {

using Caps = VxWmtsCapabilities;
// These are the full URI forms; vxFindLink also matches links that use the short relation names.
const char* const kTilesetsMap = "http://www.opengis.net/def/rel/ogc/1.0/tilesets-map";
const char* const kMap = "http://www.opengis.net/def/rel/ogc/1.0/map";
const char* const kTilingScheme = "http://www.opengis.net/def/rel/ogc/1.0/tiling-scheme";
// One walk asks for at most this many documents: a catalogue of thousands of collections
// is listed, not crawled.
const int kMaxRequests = 200;
// Tile types the image decoders know, in the order they are preferred.
const char* const kRasterTypes[] = {"image/png", "image/jpeg", "image/gif", "image/tiff"};

// Matches by prefix, so a type carrying parameters after the base type still counts.
bool isRasterType(const std::string& type) {
    return std::any_of(std::begin(kRasterTypes), std::end(kRasterTypes),
                       [&](const char* t) { return type.compare(0, std::string(t).size(), t) == 0; });
}

// Takes an array of plain strings or of objects with a non-empty "uri"; other entries are dropped.
// An absent or non-array member gives an empty list.
std::vector<std::string> strings(const VxJson& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object() || !object.contains(key) || !object[key].is_array()) return out;
    for (const VxJson& v : object[key]) {
        if (v.is_string()) out.push_back(v.get<std::string>());
        else if (v.is_object() && !vxJsonString(v, "uri").empty()) out.push_back(vxJsonString(v, "uri"));
    }
    return out;
}

// Tries the three member names in this order and gives "" when none is a string.
std::string tmsOf(const VxJson& tileset) {
    std::string tms = vxJsonString(tileset, "tileMatrixSetURI");
    if (tms.empty()) tms = vxJsonString(tileset, "tileMatrixSetId");
    if (tms.empty()) tms = vxJsonString(tileset, "tileMatrixSet");
    return tms;
}

// The url comes from the first "self" link. formats collects the distinct types of "item" links in
// the order they appear. Relations are compared exactly here, without shortRel.
VxOgcApiTileset readTileset(const VxJson& t, const std::string& base) {
    VxOgcApiTileset out;
    out.title = vxJsonString(t, "title");
    out.dataType = vxJsonString(t, "dataType");
    out.tileMatrixSet = tmsOf(t);
    out.crs = vxJsonString(t, "crs");
    if (out.crs.empty() && t.is_object() && t.contains("crs") && t["crs"].is_object())
        out.crs = vxJsonString(t["crs"], "uri");
    for (const VxJsonLink& l : vxJsonLinks(t, base)) {
        if (l.rel == "self" && out.url.empty()) out.url = l.href;
        if (l.rel == "item" && !l.type.empty() &&
            std::find(out.formats.begin(), out.formats.end(), l.type) == out.formats.end())
            out.formats.push_back(l.type);
    }
    return out;
}

// The map link must have an image type and the tilesets link a JSON type; otherwise the field
// stays empty.
void readCollection(const VxJson& c, const std::string& base, VxOgcApiCollection& out) {
    out.id = vxJsonString(c, "id");
    out.title = vxJsonString(c, "title");
    out.description = vxJsonString(c, "description");
    out.crs = strings(c, "crs");
    const std::vector<VxJsonLink> links = vxJsonLinks(c, base);
    if (const VxJsonLink* self = vxFindLink(links, "self")) out.url = self->href;
    if (const VxJsonLink* map = vxFindLink(links, kMap, "image/")) out.mapUrl = map->href;
    if (const VxJsonLink* sets = vxFindLink(links, kTilesetsMap, "application/json")) out.tilesetsUrl = sets->href;
    const VxJson* bbox = nullptr;
    if (c.contains("extent") && c["extent"].is_object() && c["extent"].contains("spatial") &&
        c["extent"]["spatial"].is_object() && c["extent"]["spatial"].contains("bbox"))
        bbox = &c["extent"]["spatial"]["bbox"];
    // A nested bbox array uses only its first box.
    if (bbox && bbox->is_array() && !bbox->empty() && (*bbox)[0].is_array()) bbox = &(*bbox)[0];
    // Four values are minx, miny, maxx, maxy. Six values carry a third coordinate, so half=3 picks
    // indices 0, 1, 3 and 4. Any non-number among the four clears hasBbox.
    if (bbox && bbox->is_array() && (bbox->size() == 4 || bbox->size() == 6)) {
        const size_t half = bbox->size() / 2;
        const size_t at[4] = {0, 1, half, half + 1};
        out.hasBbox = true;
        for (int i = 0; i < 4; ++i) {
            const VxJson& v = (*bbox)[at[i]];
            if (v.is_number()) out.bbox[i] = v.get<double>();
            else out.hasBbox = false;
        }
    }
}

// The tileset of the list to draw: the one asked for, else the first well-known one in the
// order of preference, else the first map tileset.
const VxJson* chooseTileset(const VxJson& list, const std::string& wanted) {
    // Gives null when the list has no "tilesets" array.
    if (!list.is_object() || !list.contains("tilesets") || !list["tilesets"].is_array()) return nullptr;
    const VxJson& sets = list["tilesets"];
    auto isMap = [](const VxJson& t) {
        const std::string type = vxJsonString(t, "dataType");
        return type.empty() || type == "map";
    };
    if (!wanted.empty()) {
        for (const VxJson& t : sets)
            if (tmsOf(t) == wanted || vxTileMatrixSetId(tmsOf(t)) == vxTileMatrixSetId(wanted)) return &t;
        return nullptr;
    }
    for (const char* preferred : {"WebMercatorQuad", "WorldCRS84Quad"})
        for (const VxJson& t : sets)
            if (isMap(t) && vxTileMatrixSetId(tmsOf(t)) == preferred) return &t;
    for (const VxJson& t : sets)
        if (isMap(t)) return &t;
    return nullptr;
}

// A tilesets list is never a tileset. The base is empty because only relations and the templated
// flag are read from these links.
bool looksLikeTileset(const VxJson& doc) {
    if (!doc.is_object() || doc.contains("tilesets")) return false;
    if (doc.contains("tileMatrixSetURI") || doc.contains("tileMatrixSetLimits")) return true;
    const std::vector<VxJsonLink> links = vxJsonLinks(doc, std::string());
    return vxFindLink(links, kTilingScheme) != nullptr ||
           std::any_of(links.begin(), links.end(), [](const VxJsonLink& l) { return l.rel == "item" && l.templated; });
}

}  // namespace

// Credentials are kept as UTF-8 for the HTTP layer.
VxOgcApiClient::VxOgcApiClient(const VxString& name, int timeout, const VxString& user, const VxString& password)
    : name_(name), timeout_(timeout), user_(user.toUtf8()), password_(password.toUtf8()) {}

// Always throws; callers rely on this, so nothing after a call to fail runs.
void VxOgcApiClient::fail(const std::string& url, const std::string& why) const {
    throw VxXOgcApiNegotiationFailed("ogcapi", __LINE__, name_, VxString(vxUrlForDisplay(url)), VxString(why));
}

bool VxOgcApiClient::get(const std::string& url, VxJson& doc) {
    const std::string shown = vxUrlForDisplay(url);
    // The counter rises before the check, so the 201st call on a client fails, and failed fetches
    // count too. Nothing shown resets it.
    if (++requests_ > kMaxRequests) {
        failure_ = "more than " + std::to_string(kMaxRequests) + " documents asked for";
        VxLog::logf(VxLog::Warning, "%1%: More than %2% OGC API documents asked for; %3% is not", name_,
                    kMaxRequests, shown);
        return false;
    }
    VxHttpRequest request;
    if (!vxHttpRequestFor(url, timeout_, user_, password_, request)) {
        failure_ = vxHttpLastOutcome().text();
        return false;
    }
    request.anyType = true;
    // JSON is preferred, but any type is accepted; the body's parse decides whether it is usable.
    request.accept = "application/json, application/geo+json;q=0.9, */*;q=0.1";
    VxLog::logf(VxLog::Debug, "%1%: Requesting %2%", name_, shown);
    VxHttpResponse response;
    if (!request.execute(response)) {
        failure_ = vxHttpLastOutcome().text();
        return false;
    }
    if (!vxParseJson(response.data, doc)) {
        failure_ = "the answer of " + shown + " is no JSON document";
        VxLog::logf(VxLog::Warning, "%1%: The answer of %2% is no JSON document (%3%)", name_, shown,
                    response.contentType);
        return false;
    }
    return true;
}

// Finds the document of one collection. It may be doc itself, an entry of doc as a collections
// list, or an entry of the list behind doc's "data" link. outUrl is set to the URL its links are
// resolved against.
bool VxOgcApiClient::collectionDocument(const std::string& url, const VxJson& doc, const std::string& collection,
                                        VxJson& out, std::string& outUrl) {
    // A document with the id and no "collections" member is taken to be the collection itself.
    if (vxJsonString(doc, "id") == collection && !doc.contains("collections")) {
        out = doc;
        outUrl = url;
        return true;
    }
    VxJson list;
    std::string listUrl = url;
    if (doc.contains("collections")) {
        list = doc;
    } else {
        const std::vector<VxJsonLink> links = vxJsonLinks(doc, url);
        const VxJsonLink* data = vxFindLink(links, "data", "application/json");
        if (!data || !get(data->href, list)) return false;
        listUrl = data->href;
    }
    if (!list.contains("collections") || !list["collections"].is_array()) return false;
    for (const VxJson& c : list["collections"]) {
        if (vxJsonString(c, "id") != collection) continue;
        out = c;
        outUrl = listUrl;
        // A list entry may carry no more than its self link: the collection's own document then.
        VxOgcApiCollection read;
        readCollection(c, listUrl, read);
        // The collection's own document is fetched only when the entry has neither a tilesets link
        // nor a map link but does have a self link. outUrl moves to that URL only when the fetch
        // succeeds.
        if (read.tilesetsUrl.empty() && read.mapUrl.empty() && !read.url.empty() && get(read.url, out))
            outUrl = read.url;
        return true;
    }
    return false;
}

// The URL is taken as a landing page when it links to conformance or data. Otherwise it is taken
// as a single collection when it has an id, and anything else gives false. Once accepted, missing
// parts leave fields empty and the result is still true.
bool VxOgcApiClient::discover(const std::string& url, VxOgcApiCapabilities& out) {
    VxJson landing;
    if (!get(url, landing) || !landing.is_object()) return false;
    const std::vector<VxJsonLink> links = vxJsonLinks(landing, url);
    const bool isLanding = vxFindLink(links, "conformance") || vxFindLink(links, "data");
    const bool isCollection = !isLanding && !vxJsonString(landing, "id").empty();
    if (!isLanding && !isCollection) return false;
    out = VxOgcApiCapabilities();
    out.url = url;
    out.title = vxJsonString(landing, "title");
    out.description = vxJsonString(landing, "description");
    // An empty URL or an answer without a tilesets array adds nothing. A tileset listed without
    // formats costs one more request for its own document, which counts toward kMaxRequests.
    auto tilesetsOf = [this](const std::string& listUrl, std::vector<VxOgcApiTileset>& sets) {
        VxJson list;
        if (listUrl.empty() || !get(listUrl, list) || !list.contains("tilesets") || !list["tilesets"].is_array())
            return;
        for (const VxJson& t : list["tilesets"]) {
            VxOgcApiTileset set = readTileset(t, listUrl);
            // The list may name a tileset without its formats: its own document has them.
            VxJson own;
            if (set.formats.empty() && !set.url.empty() && get(set.url, own)) {
                const VxOgcApiTileset full = readTileset(own, set.url);
                set.formats = full.formats;
                if (set.tileMatrixSet.empty()) set.tileMatrixSet = full.tileMatrixSet;
                if (set.crs.empty()) set.crs = full.crs;
            }
            sets.push_back(set);
        }
    };
    if (isCollection) {
        VxOgcApiCollection c;
        readCollection(landing, url, c);
        tilesetsOf(c.tilesetsUrl, c.tilesets);
        out.collections.push_back(c);
        return true;
    }
    VxJson conformance;
    if (const VxJsonLink* l = vxFindLink(links, "conformance", "application/json"))
        if (get(l->href, conformance)) out.conformance = strings(conformance, "conformsTo");
    if (const VxJsonLink* l = vxFindLink(links, kMap, "image/")) out.mapUrl = l->href;
    if (const VxJsonLink* l = vxFindLink(links, kTilesetsMap, "application/json")) out.tilesetsUrl = l->href;
    tilesetsOf(out.tilesetsUrl, out.tilesets);
    VxJson list;
    const VxJsonLink* data = vxFindLink(links, "data", "application/json");
    // Without a readable collections list, the capabilities keep what the landing page gave.
    if (!data || !get(data->href, list) || !list.contains("collections") || !list["collections"].is_array())
        return true;
    for (const VxJson& entry : list["collections"]) {
        VxOgcApiCollection c;
        readCollection(entry, data->href, c);
        tilesetsOf(c.tilesetsUrl, c.tilesets);
        out.collections.push_back(c);
    }
    return true;
}

// Resolves url step by step until a single tileset document is reached. An unknown collection, a
// missing link or an unreadable matrix set throws through fail, while a fetch that fails returns
// null.
VxRef<VxWmtsCapabilities> VxOgcApiClient::tiles(const std::string& url, const std::string& collection,
                                                const std::string& tileMatrixSet, const std::string& format) {
    VxJson doc;
    if (!get(url, doc)) return nullptr;
    std::string docUrl = url, title = vxJsonString(doc, "title");
    // From a landing page or collection to the tilesets list, from the list to one tileset.
    if (!looksLikeTileset(doc) && !doc.contains("tilesets")) {
        if (!collection.empty()) {
            VxJson c;
            if (!collectionDocument(url, doc, collection, c, docUrl)) fail(url, "no collection " + collection);
            doc = c;
            title = vxJsonString(doc, "title");
        }
        const std::vector<VxJsonLink> links = vxJsonLinks(doc, docUrl);
        const VxJsonLink* sets = vxFindLink(links, kTilesetsMap, "application/json");
        if (!sets) fail(url, collection.empty() ? "no map tilesets" : "no map tilesets of collection " + collection);
        // sets cannot be null here because fail threw.
        docUrl = sets->href;
        if (!get(docUrl, doc)) return nullptr;
    }
    if (doc.contains("tilesets")) {
        const VxJson* chosen = chooseTileset(doc, tileMatrixSet);
        if (!chosen) fail(docUrl, tileMatrixSet.empty() ? "no map tileset" : "no tileset of tile matrix set " + tileMatrixSet);
        const VxOgcApiTileset entry = readTileset(*chosen, docUrl);
        if (entry.url.empty()) fail(docUrl, "a tileset without a link to itself");
        docUrl = entry.url;
        if (!get(docUrl, doc)) return nullptr;
    }

    // The tile matrix set: known by name, embedded, or behind the tiling-scheme link.
    Caps::TileMatrixSet set;
    std::string uri;
    const std::vector<VxJsonLink> links = vxJsonLinks(doc, docUrl);
    const std::string named = tmsOf(doc);
    // The matrix set is resolved first as a well-known name, then as an embedded object, then from
    // the tiling-scheme link, which costs one more request.
    bool haveSet = !named.empty() && vxWellKnownTileMatrixSet(named, set);
    if (!haveSet && doc.contains("tileMatrixSet") && doc["tileMatrixSet"].is_object())
        haveSet = vxReadTileMatrixSet(doc["tileMatrixSet"], set, uri);
    if (!haveSet)
        if (const VxJsonLink* scheme = vxFindLink(links, kTilingScheme, "application/json")) {
            VxJson tms;
            if (!get(scheme->href, tms)) return nullptr;
            haveSet = vxReadTileMatrixSet(tms, set, uri);
        }
    if (!haveSet) fail(docUrl, "no tile matrix set this client can read");
    // Without an identifier, the set takes the identifier vxTileMatrixSetId derives from the named
    // reference, or else from the URI the reader reported.
    if (set.identifier.isEmpty()) set.identifier = VxString(vxTileMatrixSetId(named.empty() ? uri : named));

    // The tile template of the format wanted, else of the first the decoders know.
    const VxJsonLink* item = nullptr;
    // With a format, only item templates of exactly that type qualify. Without one, any known
    // raster type qualifies, and a later PNG replaces an earlier non-PNG: a JPEG followed by a PNG
    // gives the PNG.
    for (const VxJsonLink& l : links)
        if (l.rel == "item" && l.templated && (format.empty() ? isRasterType(l.type) : l.type == format))
            if (!item || (format.empty() && l.type == "image/png" && item->type != "image/png")) item = &l;
    if (!item)
        for (const VxJsonLink& l : links)  // an untyped template, as a few servers write it
            if (l.rel == "item" && l.templated && l.type.empty()) item = &l;
    if (!item) fail(docUrl, "no tile template in " + (format.empty() ? std::string("an image format") : format));

    VxRef<VxWmtsCapabilities> caps(new VxWmtsCapabilities());
    caps->restful = true;
    caps->title = VxString(title);
    Caps::Layer layer;
    // Without a collection the layer is named "map".
    layer.identifier = VxString(collection.empty() ? std::string("map") : collection);
    layer.title = VxString(vxJsonString(doc, "title").empty() ? title : vxJsonString(doc, "title"));
    layer.resourceUrlTemplate = VxString(item->href);
    // Any type other than JPEG or GIF, an empty one included, is treated as PNG.
    layer.formats.push_back(item->type == "image/jpeg" ? Jpeg : item->type == "image/gif" ? Gif : Png);
    layer.defaultStyle = -1;
    Caps::TileMatrixSetLink link;
    link.tileMatrixSet = set.identifier;
    link.tileMatrixSetIndex = 0;
    // Listed limits: only the matrices listed exist; the others are not offered at all.
    const VxJson& limits = doc.value("tileMatrixSetLimits", VxJson());
    if (limits.is_array() && !limits.empty()) {
        std::vector<Caps::TileMatrix> kept;
        // kept follows the set's own matrix order, and each matrix takes the first limits entry
        // naming it.
        for (const Caps::TileMatrix& m : set.tileMatrices)
            for (const VxJson& l : limits) {
                std::string id = vxJsonString(l, "tileMatrix");
                if (id.empty() && l.is_object() && l.contains("tileMatrix") && l["tileMatrix"].is_number())
                    id = l["tileMatrix"].dump();
                if (id != m.identifier.toUtf8()) continue;
                Caps::TileMatrixLimits t;
                t.tileMatrix = m.identifier;
                auto bound = [&](const char* key, uint32_t fallback) {
                    const double v = vxJsonNumber(l, key, -1);
                    // Negative, missing or too large values give the fallback, which also keeps
                    // the cast to uint32_t in range.
                    return v >= 0 && v < 4294967295.0 ? uint32_t(v) : fallback;
                };
                t.minTileRow = bound("minTileRow", 0);
                t.maxTileRow = bound("maxTileRow", m.matrixHeight - 1);
                t.minTileCol = bound("minTileCol", 0);
                t.maxTileCol = bound("maxTileCol", m.matrixWidth - 1);
                // Rows counted from the bottom are mirrored. With matrixHeight 8, minTileRow 1 and
                // maxTileRow 2 become rows 5 to 6 counted from the top.
                if (m.rowsFromBottom) {
                    const uint32_t top = m.matrixHeight - 1 - std::min(t.maxTileRow, m.matrixHeight - 1);
                    t.maxTileRow = m.matrixHeight - 1 - std::min(t.minTileRow, m.matrixHeight - 1);
                    t.minTileRow = top;
                }
                kept.push_back(m);
                link.limits.push_back(t);
                break;
            }
        // Limits that match no matrix would leave an empty set, so they are refused.
        if (kept.empty()) fail(docUrl, "tile matrix set limits that name no matrix of " + set.identifier.toUtf8());
        set.tileMatrices = kept;
    }
    layer.tileMatrixSetLinks.push_back(link);
    caps->tileMatrixSets.push_back(set);
    caps->layers.push_back(layer);
    return caps;
}

// Returns the href of the map link with an image type, for the landing page or for the named
// collection. crs receives that document's "crs" list. A missing map link throws.
std::string VxOgcApiClient::map(const std::string& url, const std::string& collection,
                                std::vector<std::string>& crs) {
    VxJson doc;
    if (!get(url, doc)) return std::string();
    std::string docUrl = url;
    if (!collection.empty()) {
        VxJson c;
        if (!collectionDocument(url, doc, collection, c, docUrl)) fail(url, "no collection " + collection);
        doc = c;
    }
    const std::vector<VxJsonLink> links = vxJsonLinks(doc, docUrl);
    const VxJsonLink* map = vxFindLink(links, kMap, "image/");
    if (!map) fail(url, collection.empty() ? "no map" : "no map of collection " + collection);
    crs = strings(doc, "crs");
    return map->href;
}

// Builds one "xyz" layer on WebMercatorQuad that keeps only the zoom levels minZoom to maxZoom. A
// null bounds leaves every tile of each kept matrix allowed.
VxRef<VxWmtsCapabilities> vxXyzCapabilities(const std::string& urlTemplate, int minZoom, int maxZoom,
                                            const double* bounds, const std::string& title) {
    Caps::TileMatrixSet set;
    if (!vxWellKnownTileMatrixSet("WebMercatorQuad", set)) return nullptr;
    const int last = int(set.tileMatrices.size()) - 1;
    // Both ends are clamped to existing matrices, and a maxZoom below minZoom becomes minZoom, so
    // at least one matrix remains.
    minZoom = std::clamp(minZoom, 0, last);
    maxZoom = std::clamp(maxZoom, minZoom, last);
    set.tileMatrices = std::vector<Caps::TileMatrix>(set.tileMatrices.begin() + minZoom,
                                                     set.tileMatrices.begin() + maxZoom + 1);
    VxRef<VxWmtsCapabilities> caps(new VxWmtsCapabilities());
    caps->restful = true;
    caps->title = VxString(title);
    Caps::Layer layer;
    layer.identifier = VxString("xyz");
    layer.title = VxString(title);
    // The template in the names the tile layer fills; {-y} counts rows from the bottom.
    VxString t(urlTemplate);
    // The XYZ placeholders are renamed to the WMTS ones, which the tile layer fills.
    t = vxFillPlaceholder(t, "{z}", "{TileMatrix}");
    t = vxFillPlaceholder(t, "{x}", "{TileCol}");
    t = vxFillPlaceholder(t, "{y}", "{TileRow}");
    layer.resourceUrlTemplate = t;
    const std::string lowered = t.toLower().toUtf8();
    // A .jpg or .jpeg anywhere in the template selects JPEG; everything else is taken as PNG.
    layer.formats.push_back(lowered.find(".jpg") != std::string::npos || lowered.find(".jpeg") != std::string::npos
                                ? Jpeg
                                : Png);
    Caps::TileMatrixSetLink link;
    link.tileMatrixSet = set.identifier;
    link.tileMatrixSetIndex = 0;
    // The bounds in the set's Mercator metres (PROJ; clamped to the square world).
    VxRect box;
    if (bounds) {
        VxRect second;
        box = VxRect(bounds[0], bounds[1], bounds[2], bounds[3]);
        VxCrs::wgs84LongLat()->projectTo(set.crs, box, second);
        // A projection that leaves an empty box drops the bounds, so no tile limits are derived
        // from it.
        if (!(box.width() > 0 && box.height() > 0)) box = VxRect();
    }
    for (const Caps::TileMatrix& m : set.tileMatrices) {
        Caps::TileMatrixLimits l;
        l.tileMatrix = m.identifier;
        l.maxTileRow = m.matrixHeight - 1;
        l.maxTileCol = m.matrixWidth - 1;
        if (box.isValid()) {
            const double n = m.matrixWidth, rows = m.matrixHeight;
            // Column and row positions are measured from the matrix's top-left corner in tile
            // units.
            const double c0 = (box.minx - m.topLeftX) / m.tileSpanX, c1 = (box.maxx - m.topLeftX) / m.tileSpanX;
            const double r0 = (m.topLeftY - box.maxy) / m.tileSpanY, r1 = (m.topLeftY - box.miny) / m.tileSpanY;
            l.minTileCol = uint32_t(std::clamp(std::floor(c0), 0.0, n - 1));
            // The last tile is ceil minus one, so a box edge that falls exactly on a tile edge
            // does not take the next tile. For example, c0=2.3 and c1=5.0 give columns 2 to 4. All
            // indices are clamped into the matrix.
            l.maxTileCol = uint32_t(std::clamp(std::ceil(c1) - 1, 0.0, n - 1));
            l.minTileRow = uint32_t(std::clamp(std::floor(r0), 0.0, rows - 1));
            l.maxTileRow = uint32_t(std::clamp(std::ceil(r1) - 1, 0.0, rows - 1));
        }
        link.limits.push_back(l);
    }
    if (bounds) {
        layer.wgs84Lower[0] = bounds[0], layer.wgs84Lower[1] = bounds[1];
        layer.wgs84Upper[0] = bounds[2], layer.wgs84Upper[1] = bounds[3];
    }
    layer.tileMatrixSetLinks.push_back(link);
    caps->tileMatrixSets.push_back(set);
    caps->layers.push_back(layer);
    return caps;
}

// Fills the outputs from a TileJSON document. It gives false without a string first entry in
// "tiles" and for vector sources, and only the first template is used.
bool vxReadTileJson(const VxJson& doc, const std::string& base, std::string& urlTemplate, int& minZoom,
                    int& maxZoom, double bounds[4], std::string& name, std::string& attribution) {
    if (!doc.is_object() || !doc.contains("tiles") || !doc["tiles"].is_array() || doc["tiles"].empty() ||
        !doc["tiles"][0].is_string())
        return false;
    // Vector tiles are not drawn: a TileJSON naming layers of them is no raster source.
    if (doc.contains("vector_layers")) return false;
    urlTemplate = vxResolveUrl(base, doc["tiles"][0].get<std::string>());
    // The query is cut off so the extension check sees only the path.
    const std::string path = urlTemplate.substr(0, urlTemplate.find('?'));
    for (const char* vector : {".mvt", ".pbf"})
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, vector) == 0) return false;
    // Zoom levels default to 0 and 30 and are clamped into 0 to 30. A minimum above the maximum is
    // left for vxXyzCapabilities to clamp.
    minZoom = int(std::clamp(vxJsonNumber(doc, "minzoom", 0), 0.0, 30.0));
    maxZoom = int(std::clamp(vxJsonNumber(doc, "maxzoom", 30), 0.0, 30.0));
    name = vxJsonString(doc, "name");
    attribution = vxJsonString(doc, "attribution");
    // These defaults are replaced only when "bounds" holds exactly four numbers.
    bounds[0] = -180, bounds[1] = -85.0511287798, bounds[2] = 180, bounds[3] = 85.0511287798;
    const VxJson& b = doc.value("bounds", VxJson());
    if (b.is_array() && b.size() == 4 && std::all_of(b.begin(), b.end(), [](const VxJson& v) { return v.is_number(); }))
        for (int i = 0; i < 4; ++i) bounds[i] = b[size_t(i)].get<double>();
    // TMS-style sources number rows from the bottom.
    if (vxJsonString(doc, "scheme") == "tms") {
        VxString t(urlTemplate);
        // Rewriting {y} to {-y} makes the tile layer count rows from the bottom.
        urlTemplate = vxFillPlaceholder(t, "{y}", "{-y}").toUtf8();
    }
    return true;
}

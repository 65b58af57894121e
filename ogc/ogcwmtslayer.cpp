#include "ogc/ogcwmtslayer.h"

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <istream>

#include "ogc/MemInput.h"
#include "ogc/errors.h"
#include "ogc/http.h"
#include "ogc/wmtsservice.h"
#include "vx/imagehandler.h"
#include "vx/log.h"
#include "vx/runtime.h"
#include "vx/sgnode.h"
#include "vx/stringutils.h"
#include "vx/updateinfo.h"

VX_IMPLEMENT_CLASS(VxOgcWmtsLayer, VxLayerSet, 11)

namespace {

// The failed-tile marker counts this much against the cache budget.
const size_t kMarkerBytes = 64;

void casByte(std::atomic<uint8_t>& flag, uint8_t expected, uint8_t desired) {
    flag.compare_exchange_strong(expected, desired);
}

const char* mimeOf(int format) {
    switch (format) {
    case Jpeg: return "image/jpeg";
    case Gif: return "image/gif";
    case Png8: return "image/png; mode=8bit";
    default: return "image/png";
    }
}

bool lists(const std::vector<OgcImageFormat>& formats, int f) {
    for (OgcImageFormat x : formats)
        if (static_cast<int>(x) == f) return true;
    return false;
}

// Tile pixels of matching size copied onto the mosaic, tile rows top first.
void pasteTile(VxRaster& mosaic, const VxFeature& tile, const VxRect& passBounds,
               const VxWmtsCapabilities::TileMatrix& m) {
    const VxRef<VxRaster>& r = tile.rasterGeometry()->raster();
    if (!r || r->width() != static_cast<int>(m.tileWidth) || r->height() != static_cast<int>(m.tileHeight)) return;
    const VxRect& b = tile.rasterGeometry()->bounds();
    const int x = static_cast<int>(m.tileWidth) * static_cast<int>(std::lround((b.minx - passBounds.minx) / b.width()));
    const int y = static_cast<int>(m.tileHeight) * static_cast<int>(std::lround((passBounds.maxy - b.maxy) / b.height()));
    mosaic.paste(*r, x, y);
}

}  // namespace

VxOgcWmtsLayer::VxOgcWmtsLayer(const VxOgcWmtsLayerParams& p)
    : VxLayerSet(p),
      VxAbstractCacheNode(lock_),
      explicitLayers_(p.explicitLayers.value_or(std::vector<VxString>())),
      explicitStyles_(p.explicitStyles.value_or(std::vector<VxString>())),
      url_(p.url.value_or(VxString())),
      format_(p.format.value_or(Auto)),
      user_(p.user.value_or(VxString())),
      password_(p.password.value_or(VxString())),
      timeout_(p.timeout.value_or(10)),
      throwExceptions_(p.throwExceptions.value_or(false)) {
    construct();
}

VxOgcWmtsLayer::VxOgcWmtsLayer(const VxString& url) : VxAbstractCacheNode(lock_), url_(url) { construct(); }

void VxOgcWmtsLayer::construct() {
    if (!explicitStyles_.empty() && explicitStyles_.size() != explicitLayers_.size())
        throw VxXOgcWmtsError("ogcwmtslayer", __LINE__, name(),
                              "The list of explicit styles must be empty or contain the same number elements as "
                              "explicit layers");
    rebuildReadOnlyLayers();
    rasterVis_ = VxRasterVis::createRGBVis(nullptr, 255, 1);
    failedTile_ = new VxFeature(nullptr, VxCrs::wgs84LongLat());
}

VxOgcWmtsLayer::VxOgcWmtsLayer(const VxOgcWmtsLayer& other, VxOperatorMap* map)
    : VxLayerSet(other, map, other.initialized()),
      VxAbstractCacheNode(lock_),
      explicitLayers_(other.explicitLayers_),
      explicitStyles_(other.explicitStyles_),
      url_(other.url_),
      format_(other.format_),
      user_(other.user_),
      password_(other.password_),
      timeout_(other.timeout_),
      throwExceptions_(other.throwExceptions_),
      capabilities_(other.capabilities()),
      rasterVis_(other.rasterVis_),
      failedTile_(new VxFeature(nullptr, VxCrs::wgs84LongLat())) {
    std::lock_guard<std::recursive_mutex> g(other.lock_);
    preparedUrl_ = other.preparedUrl_;
    rebuildReadOnlyLayers();
    if (other.initialized()) initialized_.store(1);
}

VxOgcWmtsLayer::~VxOgcWmtsLayer() { gcClear(); }

VxRef<VxEngineObject> VxOgcWmtsLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxOgcWmtsLayer(*this, map));
}

VxRef<VxWmtsCapabilities> VxOgcWmtsLayer::capabilities() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return capabilities_;
}

void VxOgcWmtsLayer::rebuildReadOnlyLayers() {
    VxRef<VxRefVec<VxLayer>> copy(new VxRefVec<VxLayer>());
    copy->addRange(*childLayers());
    copy->markReadOnly();
    readOnlyLayers_ = copy;
}

void VxOgcWmtsLayer::initialize(bool suppressErrors) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (initialized_.load() == 1) return;
    try {
        preparedUrl_ = VxWmtsService::prepareUrl(url_);
        capabilities_ = VxWmtsService::negotiateCapabilities(name(), preparedUrl_, url_, timeout_, user_, password_);
        if (!capabilities_) throw VxXWmtsServiceNegotiationFailed("ogcwmtslayer", __LINE__, name(), vxUrlForDisplay(preparedUrl_));
        const auto& caps = capabilities_->layers;
        if (explicitLayers_.empty()) {
            for (unsigned int i = 0; i < caps.size(); ++i)
                addLayer(VxRef<VxLayer>(new VxOgcWmtsServerLayer(capabilities_, i, VxString())));
        } else {
            for (size_t j = 0; j < explicitLayers_.size(); ++j) {
                unsigned int i = 0;
                while (i < caps.size() && !(caps[i].identifier == explicitLayers_[j])) ++i;
                if (i == caps.size()) {
                    VxLog::logf(VxLog::Error, "%1%: Could not find explicit layer %2% in WMTS service at %3%", name(),
                                explicitLayers_[j], url_);
                    continue;
                }
                const VxString style = explicitStyles_.empty() ? VxString() : explicitStyles_[j];
                addLayer(VxRef<VxLayer>(new VxOgcWmtsServerLayer(capabilities_, i, style)));
            }
        }
        rebuildReadOnlyLayers();
        casByte(initialized_, 0, 1);
    } catch (const VxException& e) {
        casByte(initialized_, 0, 1);
        casByte(initializationFailed_, 0, 1);
        if (!suppressErrors || throwExceptions_) throw;
        fireErrorEvent("Initialization of OgcWmtsLayer '" + name() + "' failed: " + e.asString());
        VxLog::logf(VxLog::Warning,
                    "Error occurred during initialization of OgcWmtsLayer %1%. The error was suppressed and the layer "
                    "will work as if empty.",
                    name());
    }
}

void VxOgcWmtsLayer::reset() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    clearLayers();
    rebuildReadOnlyLayers();
    capabilities_ = nullptr;
    preparedUrl_ = VxString();
    casByte(initializationFailed_, 1, 0);
    casByte(initialized_, 1, 0);
}

VxRef<VxRefVec<VxLayer>> VxOgcWmtsLayer::layers() const {
    const_cast<VxOgcWmtsLayer*>(this)->initialize(false);
    std::lock_guard<std::recursive_mutex> g(lock_);
    return readOnlyLayers_;
}

void VxOgcWmtsLayer::getFeatures(const VxRef<VxCrs>&, const void*) const {
    throw VxXNotSupported("ogcwmtslayer", __LINE__, "OgcWmtsLayer::getFeatures");
}

VxLayer::PrepareResult VxOgcWmtsLayer::doPrepare(const UpdateInfo& info) {
    initialize(false);
    return VxLayer::doPrepare(info);
}

void VxOgcWmtsLayer::doUpdate(UpdateInfo& info) { internalUpdate(info, nullptr); }

void VxOgcWmtsLayer::doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) {
    internalUpdate(info, &nodes);
}

void VxOgcWmtsLayer::fireErrorEvent(const VxString& message) {
    VxLog::logf(VxLog::Error, "OgcWmtsLayer %1%: %2%", name(), message);
    VxErrorEventArgs args;
    args.message = message;
    VxRuntime::errorEvent().raise(this, args);
}

void VxOgcWmtsLayer::tileFailure(const VxString& exceptionText, const VxString& eventText) {
    if (throwExceptions_) throw VxXOgcWmtsError("ogcwmtslayer", __LINE__, name(), exceptionText);
    fireErrorEvent(eventText);
}

uint64_t VxOgcWmtsLayer::tileKey(unsigned int level, unsigned int row, unsigned int column) {
    return (static_cast<uint64_t>(level) << 48) | (static_cast<uint64_t>(row & 0xFFFFFFu) << 24) |
           static_cast<uint64_t>(column & 0xFFFFFFu);
}

unsigned int VxOgcWmtsLayer::getTileLevel(const VxWmtsCapabilities::TileMatrixSet& set, double scale, double,
                                          double) {
    const size_t n = set.tileMatrices.size();
    if (n <= 1) return 0;
    size_t i = 0;
    while (i + 1 < n && set.tileMatrices[i + 1].scaleDenominator * 1.4142 > scale) ++i;
    return static_cast<unsigned int>(i);
}

namespace {
std::atomic<int> g_maxConcurrentRequests{6};
}

void VxOgcWmtsLayer::maxConcurrentRequests(int n) { g_maxConcurrentRequests = std::max(1, n); }
int VxOgcWmtsLayer::maxConcurrentRequests() { return g_maxConcurrentRequests.load(); }

bool VxOgcWmtsLayer::tileUrl(const VxRef<VxOgcWmtsServerLayer>& layer, const VxWmtsCapabilities::TileMatrixSet& set,
                             const VxWmtsCapabilities::TileMatrix& matrix, unsigned int row, unsigned int column,
                             VxString& url) const {
    const VxWmtsCapabilities::Layer& cap = layer->cap();
    VxString style = layer->style();
    if (style.isEmpty() && !cap.styles.empty())
        style = cap.styles[cap.defaultStyle >= 0 ? cap.defaultStyle : 0]->identifier;

    const VxRef<VxWmtsCapabilities> caps = capabilities();
    if (caps->restful) {
        if (cap.resourceUrlTemplate.isEmpty()) return false;
        url = cap.resourceUrlTemplate;
        url = url.replace("{Style}", style);
        url = url.replace("{TileMatrixSet}", set.identifier);
        url = url.replace("{TileMatrix}", matrix.identifier);
        url = url.replace("{TileRow}", VxStringUtils::itoa(row));
        url = url.replace("{TileCol}", VxStringUtils::itoa(column));
        return true;
    }
    int format = format_;
    if (format == Auto || !lists(cap.formats, format)) {
        format = Png;
        for (int f : {Png, Jpeg, Gif, Png8})
            if (lists(cap.formats, f)) {
                format = f;
                break;
            }
    }
    url = caps->getTileGetUrl;
    if (!url.contains("?")) url += "?";
    else if (!url.str().empty() && url.str().back() != '&') url += "&";
    url += "service=WMTS&request=GetTile&version=1.0.0&layer=" + cap.identifier + "&style=" + style +
           "&format=" + mimeOf(format) + "&tileMatrixSet=" + set.identifier + "&tileMatrix=" + matrix.identifier +
           "&tileRow=" + VxStringUtils::itoa(row) + "&tileCol=" + VxStringUtils::itoa(column);
    return true;
}

VxOgcWmtsLayer::Prefetched VxOgcWmtsLayer::prefetch(const VxRef<VxOgcWmtsServerLayer>& layer,
                                                    const VxWmtsCapabilities::TileMatrixSet& set,
                                                    const VxWmtsCapabilities::TileMatrix& matrix,
                                                    const std::vector<Pass>& passes) {
    Prefetched out;
    const size_t connections = static_cast<size_t>(maxConcurrentRequests());
    // A throwing walk ends at its first failure: fetching ahead would ask for tiles it
    // never asks for, so it fetches each in turn.
    if (connections <= 1 || throwExceptions_) return out;
    std::vector<std::pair<uint64_t, std::string>> jobs;
    std::set<uint64_t> seen;
    for (const Pass& p : passes)
        for (const TileRequest& t : p.tiles) {
            VxString url;
            if (seen.insert(t.key).second && !gcContains(t.key) && tileUrl(layer, set, matrix, t.row, t.column, url))
                jobs.emplace_back(t.key, url.toActiveCP());
        }
    if (jobs.size() < 2) return out;  // nothing to overlap
    std::vector<VxHeldExchange> results(jobs.size());
    std::atomic<size_t> next{0};
    const std::string user = user_.toActiveCP(), password = password_.toActiveCP();
    auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            results[i].run([&](VxHttpResponse& r) { return httpGet(jobs[i].second, r, timeout_, user, password); });
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(connections, jobs.size()); ++i) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) out.emplace(jobs[i].first, std::move(results[i]));
    return out;
}

VxRef<VxFeature> VxOgcWmtsLayer::getTile(const VxRef<VxOgcWmtsServerLayer>& layer, uint64_t key,
                                         const VxWmtsCapabilities::TileMatrixSet& set,
                                         const VxWmtsCapabilities::TileMatrix& matrix, unsigned int row,
                                         unsigned int column) {
    return getTile(layer, key, set, matrix, row, column, nullptr);
}

VxRef<VxFeature> VxOgcWmtsLayer::getTile(const VxRef<VxOgcWmtsServerLayer>& layer, uint64_t key,
                                         const VxWmtsCapabilities::TileMatrixSet& set,
                                         const VxWmtsCapabilities::TileMatrix& matrix, unsigned int row,
                                         unsigned int column, Prefetched* prefetched) {
    if (VxRef<VxRefCnt> cached = gcGet(key)) {
        if (cached.get() == failedTile_.get()) return nullptr;
        return VxRef<VxFeature>(static_cast<VxFeature*>(cached.get()));
    }
    VxString url;
    if (!tileUrl(layer, set, matrix, row, column, url)) {
        gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
        const VxString text =
            "Failed to get tile from WMTS service, RESTful URL missing for layer" + layer->cap().identifier;
        tileFailure(text, text);
        return nullptr;
    }
    VxLog::logf(VxLog::Debug, "%1%: Requesting WMTS tile %2%", name(), vxUrlForDisplay(url));

    VxHttpResponse response;
    bool received;
    auto ahead = prefetched ? prefetched->find(key) : Prefetched::iterator();
    if (prefetched && ahead != prefetched->end()) {
        received = ahead->second.takeUp(response);
        prefetched->erase(ahead);
    } else {
        received = httpGet(url.toActiveCP(), response, timeout_, user_.toActiveCP(), password_.toActiveCP());
    }
    if (!received) {
        gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
        tileFailure("Failed to get tile from WMTS service", "Failed to get tile from WMTS service.");
        return nullptr;
    }
    const VxString contentType(response.contentType);
    if (contentType.startsWith("image", true) && !response.data.empty()) {
        std::string subtype = response.contentType;
        const size_t semicolon = subtype.find(';');
        if (semicolon != std::string::npos && semicolon > 0) subtype.erase(semicolon);
        subtype = subtype.size() > 6 ? subtype.substr(6) : std::string();
        MemInput buffer(response.data.data(), response.data.data() + response.data.size());
        std::istream in(&buffer);
        VxRef<VxRasterGeometry> raster = VxImageHandler::streamIn(VxString(subtype), nullptr, in);
        if (!raster || !raster->raster()) {
            gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
            tileFailure("Failed to decode raster tile from WMTS service",
                        "Failed to decode raster tile from WMTS service.");
            return nullptr;
        }
        raster->bounds(VxRect(matrix.topLeftX + double(column) * matrix.tileSpanX,
                              matrix.topLeftY - (double(row) + 1) * matrix.tileSpanY,
                              matrix.topLeftX + (double(column) + 1) * matrix.tileSpanX,
                              matrix.topLeftY - double(row) * matrix.tileSpanY));
        VxLog::logf(VxLog::Debug, "Got WMTS tile, size is %1%, %2%", raster->raster()->width(),
                    raster->raster()->height());
        VxRef<VxFeature> tile(new VxFeature(raster, set.crs, VxId(), false));
        gcAdd(key, VxRef<VxRefCnt>(tile.get()), raster->raster()->byteSize());
        return tile;
    }
    const bool xmlText = contentType.startsWith("text/xml", true) || contentType.startsWith("application/xml", true);
    const VxString text = "Service exception:" + (xmlText && !response.data.empty() ? VxString(response.data)
                                                                                     : VxString("Unknown error."));
    tileFailure(text, text);
    return nullptr;
}

VxOgcWmtsLayer::Pass VxOgcWmtsLayer::tilesOfPass(const VxRect& area, unsigned int level,
                                                 const VxWmtsCapabilities::TileMatrix& m,
                                                 const VxWmtsCapabilities::TileMatrixLimits& l) {
    Pass pass;
    pass.area = area;
    if (m.tileSpanX <= 0 || m.tileSpanY <= 0) return pass;
    // Each bound clamped below at 0, then to the limits; the last bounds are inclusive.
    auto clamp0 = [](double v) { return v < 0 ? 0.0 : std::min(v, 4294967295.0); };
    const double firstCol = std::max(clamp0(std::floor((area.minx - m.topLeftX) / m.tileSpanX)), double(l.minTileCol));
    const double lastCol = std::min(clamp0(std::ceil((area.maxx - m.topLeftX) / m.tileSpanX)), double(l.maxTileCol));
    const double firstRow = std::max(clamp0(std::floor((m.topLeftY - area.maxy) / m.tileSpanY)), double(l.minTileRow));
    const double lastRow = std::min(clamp0(std::ceil((m.topLeftY - area.miny) / m.tileSpanY)), double(l.maxTileRow));
    if (firstCol > lastCol || firstRow > lastRow) return pass;
    pass.columns = static_cast<unsigned>(lastCol - firstCol + 1);
    pass.rows = static_cast<unsigned>(lastRow - firstRow + 1);
    for (double row = firstRow; row <= lastRow && row < m.matrixHeight; ++row)
        for (double col = firstCol; col <= lastCol && col < m.matrixWidth; ++col)
            pass.tiles.push_back({tileKey(level, unsigned(row), unsigned(col)), unsigned(row), unsigned(col)});
    return pass;
}

void VxOgcWmtsLayer::internalUpdate(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes) {
    gcGeneration(static_cast<uint32_t>(info.cacheGeneration));
    const VxRef<VxWmtsCapabilities> caps = capabilities();
    VxRef<VxRefVec<VxLayer>> children;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        children = readOnlyLayers_;
    }
    if (!caps || !children || !info.view.crs) return;
    for (size_t c = 0; c < children->size(); ++c) {
        VxRef<VxOgcWmtsServerLayer> layer(dynamic_cast<VxOgcWmtsServerLayer*>(children->get(c).get()));
        if (!layer || !layer->enabled() || layer->cap().tileMatrixSetLinks.empty()) continue;
        // The set whose CRS is the very object of the view's second CRS, else the first link.
        const auto* link = &layer->cap().tileMatrixSetLinks.front();
        for (const auto& l : layer->cap().tileMatrixSetLinks)
            if (info.view.crs2 && caps->tileMatrixSets[l.tileMatrixSetIndex].crs.get() == info.view.crs2.get()) {
                link = &l;
                break;
            }
        const auto& set = caps->tileMatrixSets[link->tileMatrixSetIndex];
        if (!set.crs || set.tileMatrices.empty()) continue;
        const unsigned int level = getTileLevel(set, info.view.scale, 0, 0);
        const auto& matrix = set.tileMatrices[level];

        VxRect first = info.view.area, second;
        const bool two = info.view.crs->projectTo(set.crs, first, second, true);
        std::vector<Pass> passes{tilesOfPass(first, level, matrix, link->limits[level])};
        if (two) passes.push_back(tilesOfPass(second, level, matrix, link->limits[level]));

        std::vector<std::vector<VxRef<VxFeature>>> got(passes.size());
        std::vector<VxRect> bounds(passes.size());
        bool any = false;
        Prefetched ahead = prefetch(layer, set, matrix, passes);
        for (size_t p = 0; p < passes.size(); ++p)
            for (const TileRequest& t : passes[p].tiles)
                if (VxRef<VxFeature> tile = getTile(layer, t.key, set, matrix, t.row, t.column, &ahead)) {
                    got[p].push_back(tile);
                    bounds[p].unite(tile->rasterGeometry()->bounds());
                    any = true;
                }
        if (!any) continue;
        for (size_t p = 0; p < passes.size(); ++p)
            if (!got[p].empty()) presentPass(passes[p], got[p], bounds[p], matrix, info, nodes);
    }
}

void VxOgcWmtsLayer::presentPass(const Pass& pass, const std::vector<VxRef<VxFeature>>& tiles,
                                 const VxRect& passBounds, const VxWmtsCapabilities::TileMatrix& matrix,
                                 UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes) {
    if (tiles.front()->crs()->compatibleWith(info.view.crs)) {
        for (const auto& tile : tiles) present(tile, info, nodes, true);
        return;
    }
    const double mosaicWidth = double(pass.columns) * matrix.tileWidth;
    const double mosaicHeight = double(pass.rows) * matrix.tileHeight;
    if (mosaicWidth <= kMaxMosaicWidth && mosaicHeight <= kMaxMosaicHeight) {
        if (tiles.size() == 1) {
            present(tiles.front(), info, nodes, true);
            return;
        }
        const int w = static_cast<int>(std::lround(passBounds.width() / matrix.tileSpanX)) * int(matrix.tileWidth);
        const int h = static_cast<int>(std::lround(passBounds.height() / matrix.tileSpanY)) * int(matrix.tileHeight);
        if (w <= 0 || h <= 0) return;
        VxRef<VxRaster> mosaic(new VxRaster(w, h, VxRasterFormat::RGBA8));
        mosaic->clear(0, 0, 0, 0);
        for (const auto& tile : tiles) pasteTile(*mosaic, *tile, passBounds, matrix);
        present(VxRef<VxFeature>(new VxFeature(VxRef<VxRasterGeometry>(new VxRasterGeometry(mosaic, passBounds)),
                                               tiles.front()->crs())),
                info, nodes, true);
        return;
    }
    // Too large to reproject as one: each pixel of a raster of the view's size takes the
    // tile pixel under its centre. Sampling the tiles together leaves no gap where they meet.
    const VxRect& area = info.view.area;
    const int w = static_cast<int>(std::lround(area.width() / info.view.pixelSizeX));
    const int h = static_cast<int>(std::lround(area.height() / info.view.pixelSizeY));
    if (w <= 0 || h <= 0 || !VxRaster::fitsLimits(w, h, 4)) return;
    const int cols = static_cast<int>(std::lround(passBounds.width() / matrix.tileSpanX));
    const int rows = static_cast<int>(std::lround(passBounds.height() / matrix.tileSpanY));
    if (cols <= 0 || rows <= 0) return;
    std::vector<const VxRaster*> grid(size_t(cols) * rows, nullptr);
    for (const auto& tile : tiles) {
        const VxRect& b = tile->rasterGeometry()->bounds();
        const long c = std::lround((b.minx - passBounds.minx) / matrix.tileSpanX);
        const long r = std::lround((passBounds.maxy - b.maxy) / matrix.tileSpanY);
        const VxRaster* raster = tile->rasterGeometry()->raster().get();
        if (c >= 0 && c < cols && r >= 0 && r < rows && raster && raster->width() > 0 && raster->height() > 0)
            grid[size_t(r) * cols + size_t(c)] = raster;
    }
    const VxRef<VxCrs>& setCrs = tiles.front()->crs();
    const double turn = setCrs->worldWidth();
    VxRef<VxRaster> canvas(new VxRaster(w, h, VxRasterFormat::RGBA8));
    canvas->clear(255, 255, 255, 0);
    std::vector<double> xs(static_cast<size_t>(w)), ys(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            xs[size_t(x)] = area.minx + (x + 0.5) * info.view.pixelSizeX;
            ys[size_t(x)] = area.maxy - (y + 0.5) * info.view.pixelSizeY;
        }
        if (!info.view.crs->transform(setCrs, xs.data(), ys.data(), xs.size())) return;
        for (int x = 0; x < w; ++x) {
            double sx = xs[size_t(x)];
            const double sy = ys[size_t(x)];
            if (sx == HUGE_VAL || sy == HUGE_VAL) continue;
            // A longitude may come back in the other world copy than the pass's.
            if (turn > 0 && (sx < passBounds.minx || sx >= passBounds.maxx))
                sx += turn * std::round(((passBounds.minx + passBounds.maxx) / 2 - sx) / turn);
            const double fx = (sx - passBounds.minx) / matrix.tileSpanX;
            const double fy = (passBounds.maxy - sy) / matrix.tileSpanY;
            if (!(fx >= 0 && fx < cols && fy >= 0 && fy < rows)) continue;
            const int c = static_cast<int>(fx), r = static_cast<int>(fy);
            const VxRaster* tile = grid[size_t(r) * cols + size_t(c)];
            if (!tile) continue;
            const int px = std::min(tile->width() - 1, static_cast<int>((fx - c) * tile->width()));
            const int py = std::min(tile->height() - 1, static_cast<int>((fy - r) * tile->height()));
            const VxColor color = tile->color(px, py);
            if (color.a) canvas->setColor(x, y, color);
        }
    }
    present(VxRef<VxFeature>(new VxFeature(VxRef<VxRasterGeometry>(new VxRasterGeometry(canvas, area)), info.view.crs)),
            info, nodes, false);
}

void VxOgcWmtsLayer::present(const VxRef<VxFeature>& feature, UpdateInfo& info,
                             std::vector<VxRef<VxSGNode2>>* nodes, bool projectAndClip) {
    std::vector<VxRef<VxFeature>> pieces;
    if (projectAndClip) {
        // The view's area places a piece across the antimeridian in the world copy it shows.
        VxProjectParams params;
        params.targetArea = info.view.area;
        std::vector<VxRef<VxFeature>> projected;
        feature->projectTo(info.view.crs, projected, &params, true);
        for (const auto& p : projected)
            if (VxRef<VxFeature> clipped = p->clipByRect(info.view.area)) pieces.push_back(clipped);
    } else {
        pieces.push_back(feature);
    }
    VxCreatePresParams params;
    for (const auto& piece : pieces) {
        VxRef<VxSGNode2> node = rasterVis_->createPresentation2(piece, params);
        if (!node) continue;
        if (nodes) nodes->push_back(node);
        else if (info.drawTarget)
            node->draw(*info.drawTarget, VxSGRenderState2(info.view.transform, info.view.drawArea, VxRect(), 0.0));
    }
}

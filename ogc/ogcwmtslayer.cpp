/*
 * Draws a WMTS service as a layer set of server layers, one for each layer the capabilities list
 * or each explicit identifier found there. Capabilities are negotiated lazily on the first
 * layers() or prepare. Each update snapshots the children, and for every enabled one picks a tile
 * matrix set and level, computes tile ranges over the view, fetches ahead in parallel, and serves
 * tiles through a generation cache that also records failures. Tiles are then presented singly, as
 * a mosaic, or resampled into the view. lock_ guards the capabilities, credentials, dimensions and
 * the drawn view and sources that identify reads, while process-wide limits live in atomics.
 */
#include "ogc/ogcwmtslayer.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <string>
#include <set>
#include <system_error>
#include <thread>

#include "ogc/errors.h"
#include "ogc/http/heldexchange.h"
#include "ogc/imageanswer.h"
#include "ogc/ogcservice.h"
#include "ogc/wmtsservice.h"
#include "vx/log.h"
#include "vx/runtime.h"
#include "vx/sgnode.h"
#include "vx/stringutils.h"
#include "vx/updateinfo.h"

VX_IMPLEMENT_CLASS(VxOgcWmtsLayer, VxLayerSet, 11)

namespace {

// The failed-tile marker counts this much against the cache budget.
const size_t kMarkerBytes = 64;

// The swap happens only if the flag still holds expected; the copy of expected taken by value
// absorbs the value read on failure.
void casByte(std::atomic<uint8_t>& flag, uint8_t expected, uint8_t desired) {
    flag.compare_exchange_strong(expected, desired);
}

bool lists(const std::vector<OgcImageFormat>& formats, int f) {
    for (OgcImageFormat x : formats)
        if (static_cast<int>(x) == f) return true;
    return false;
}

// Tile pixels of matching size copied onto the mosaic, tile rows top first.
void pasteTile(VxRaster& mosaic, const VxFeature& tile, const VxRect& passBounds,
               const VxWmtsCapabilities::TileMatrix& m) {
    // A tile of any other size than the matrix declares is skipped and leaves transparent pixels
    // in the mosaic.
    const VxRef<VxRaster>& r = tile.rasterGeometry()->raster();
    if (!r || r->width() != static_cast<int>(m.tileWidth) || r->height() != static_cast<int>(m.tileHeight)) return;
    const VxRect& b = tile.rasterGeometry()->bounds();
    // The offset is a whole number of tiles from the pass's left edge. A tile starting two tile
    // widths in, with 256-pixel tiles, goes to x = 512; rounding absorbs floating error in the
    // bounds.
    const int x = static_cast<int>(m.tileWidth) * static_cast<int>(std::lround((b.minx - passBounds.minx) / b.width()));
    const int y = static_cast<int>(m.tileHeight) * static_cast<int>(std::lround((passBounds.maxy - b.maxy) / b.height()));
    mosaic.paste(*r, x, y);
}

}  // namespace

// Unset optional parameters fall back to defaults, with a 10-second timeout and no exceptions.
// Credentials in the URL are taken out before network settings are applied to it.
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
    vxTakeUrlCredentials(url_, user_, password_);
    if (p.network) p.network->applyTo(url_);
    if (p.dimensionValues)
        for (const VxString& pair : VxStringUtils::split(*p.dimensionValues, "&")) {
            const size_t eq = pair.str().find('=');
            if (eq != std::string::npos && eq > 0)
                dimension(VxString(pair.str().substr(0, eq)), VxString(pair.str().substr(eq + 1)));
        }
    // Time is set last, so it replaces any "time" entry from the pair string, matched without
    // regard to case.
    if (p.time) dimension("Time", *p.time);
    construct();
}

VxOgcWmtsLayer::VxOgcWmtsLayer(const VxString& url) : VxAbstractCacheNode(lock_), url_(url) {
    vxTakeUrlCredentials(url_, user_, password_);
    construct();
}

void VxOgcWmtsLayer::construct() {
    // Styles pair with explicit layers by position, so their counts must match unless no styles
    // are given.
    if (!explicitStyles_.empty() && explicitStyles_.size() != explicitLayers_.size())
        throw VxXOgcWmtsError("ogcwmtslayer", __LINE__, name(),
                              "The list of explicit styles must be empty or contain the same number elements as "
                              "explicit layers");
    rebuildReadOnlyLayers();
    rasterVis_ = VxRasterVis::createRGBVis(nullptr, 255, 1);
    // This feature serves only as a marker: cached under a failed tile's key, it is recognised by
    // pointer in getTile so the tile is not asked for again.
    failedTile_ = new VxFeature(nullptr, VxCrs::wgs84LongLat());
}

// A copy made from an initialized layer is itself marked initialized and keeps the capabilities
// and prepared URL, so it never negotiates again. It gets a marker of its own, because markers are
// compared by pointer.
VxOgcWmtsLayer::VxOgcWmtsLayer(const VxOgcWmtsLayer& other, VxOperatorMap* map)
    : VxLayerSet(other, map, other.initialized()),
      VxAbstractCacheNode(lock_),
      explicitLayers_(other.explicitLayers_),
      explicitStyles_(other.explicitStyles_),
      url_(other.url_),
      format_(other.format_),
      user_(other.user_),
      password_(other.password_),
      dimensions_(other.dimensionValues()),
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

VxString VxOgcWmtsLayer::user() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return user_;
}

VxString VxOgcWmtsLayer::password() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return password_;
}

void VxOgcWmtsLayer::credentials(const VxString& user, const VxString& password) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    user_ = user;
    password_ = password;
}

// Names match without regard to case, and an existing entry keeps its original spelling and takes
// the new value. An empty value removes the entry, or does nothing if the name is absent.
void VxOgcWmtsLayer::dimension(const VxString& name, const VxString& value) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = std::find_if(dimensions_.begin(), dimensions_.end(),
                           [&](const auto& d) { return VxStringUtils::isEqualIgnoreCase(d.first, name); });
    if (value.isEmpty()) {
        if (it != dimensions_.end()) dimensions_.erase(it);
    } else if (it != dimensions_.end()) {
        it->second = value;
    } else {
        dimensions_.emplace_back(name, value);
    }
}

VxString VxOgcWmtsLayer::dimension(const VxString& name) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (const auto& d : dimensions_)
        if (VxStringUtils::isEqualIgnoreCase(d.first, name)) return d.second;
    return VxString();
}

std::vector<std::pair<VxString, VxString>> VxOgcWmtsLayer::dimensionValues() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return dimensions_;
}

VxRef<VxWmtsCapabilities> VxOgcWmtsLayer::capabilities() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return capabilities_;
}

void VxOgcWmtsLayer::rebuildReadOnlyLayers() {
    // The snapshot is a fresh read-only vector, so lists handed out earlier stay unchanged.
    VxRef<VxRefVec<VxLayer>> copy(new VxRefVec<VxLayer>());
    copy->addRange(*childLayers());
    copy->markReadOnly();
    readOnlyLayers_ = copy;
}

// Runs once under the lock. A failure marks the layer both initialized and failed, so it is not
// retried until reset, and it stays empty. The error is rethrown unless errors are suppressed and
// exceptions are off; otherwise it becomes an error event and a warning.
void VxOgcWmtsLayer::initialize(bool suppressErrors) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (initialized_.load() == 1) return;
    try {
        capabilities_ = negotiate(preparedUrl_);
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
                                explicitLayers_[j], vxUrlForDisplay(url_));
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
        fireErrorEvent("Initialization of " + VxString(kind()) + " '" + name() + "' failed: " + e.asString());
        VxLog::logf(VxLog::Warning,
                    "Error occurred during initialization of %1% %2%. The error was suppressed and the layer "
                    "will work as if empty.",
                    kind(), name());
    }
}

// The prepared URL goes out through the parameter, and a null capabilities result becomes a
// negotiation exception.
VxRef<VxWmtsCapabilities> VxOgcWmtsLayer::negotiate(VxString& preparedUrl) {
    preparedUrl = VxWmtsService::prepareUrl(url_);
    VxRef<VxWmtsCapabilities> caps =
        VxWmtsService::negotiateCapabilities(name(), preparedUrl, url_, timeout_, user_, password_);
    if (!caps) throw VxXWmtsServiceNegotiationFailed("ogcwmtslayer", __LINE__, name(), vxUrlForDisplay(preparedUrl));
    return caps;
}

// Clears the children, capabilities, prepared URL and drawn sources, so the next layers() or
// prepare negotiates again. The failure flag is cleared before the initialized flag.
void VxOgcWmtsLayer::reset() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    clearLayers();
    rebuildReadOnlyLayers();
    capabilities_ = nullptr;
    preparedUrl_ = VxString();
    drawnSources_.clear();
    casByte(initializationFailed_, 1, 0);
    casByte(initialized_, 1, 0);
}

VxRef<VxRefVec<VxLayer>> VxOgcWmtsLayer::layers() const {
    // Errors are not suppressed here, so a failed first negotiation throws out of layers() unless
    // it already failed once before.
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

// Drawing uses a null node list, which makes present draw straight to the draw target;
// presentation collects nodes instead.
void VxOgcWmtsLayer::doUpdate(UpdateInfo& info) { internalUpdate(info, nullptr); }

void VxOgcWmtsLayer::doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) {
    internalUpdate(info, &nodes);
}

void VxOgcWmtsLayer::fireErrorEvent(const VxString& message) {
    VxLog::logf(VxLog::Error, "%1% %2%: %3%", kind(), name(), message);
    VxErrorEventArgs args;
    args.message = message;
    VxRuntime::errorEvent().raise(this, args);
}

void VxOgcWmtsLayer::tileFailure(const VxString& exceptionText, const VxString& eventText) {
    // With exceptions on, a tile failure ends the update; otherwise it is logged and reported as
    // an event, and drawing goes on.
    if (throwExceptions_) throw VxXOgcWmtsError("ogcwmtslayer", __LINE__, name(), exceptionText);
    fireErrorEvent(eventText);
}

// Walks from the first matrix and stops before the first one whose scale denominator times √2 is
// no longer above the scale. With denominators 1e6, 5e5 and 2.5e5 and a scale of 4e5, it stops at
// index 1, since 2.5e5 × 1.4142 ≈ 3.5e5 is not above 4e5.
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
std::atomic<int> g_maxConcurrentStreams{32};
std::atomic<size_t> g_maximumTiles{4096};
std::atomic<bool> g_onlyTouchedTiles{false};
}  // namespace

// Both concurrency limits are clamped to at least 1. A maximum of zero tiles means no limit, as
// updateServerLayer reads it.
void VxOgcWmtsLayer::maxConcurrentRequests(int n) { g_maxConcurrentRequests = std::max(1, n); }
void VxOgcWmtsLayer::maxConcurrentStreams(int n) { g_maxConcurrentStreams = std::max(1, n); }
int VxOgcWmtsLayer::maxConcurrentStreams() { return g_maxConcurrentStreams.load(); }
int VxOgcWmtsLayer::maxConcurrentRequests() { return g_maxConcurrentRequests.load(); }
void VxOgcWmtsLayer::maximumTiles(size_t n) { g_maximumTiles = n; }
size_t VxOgcWmtsLayer::maximumTiles() { return g_maximumTiles.load(); }
void VxOgcWmtsLayer::onlyTouchedTiles(bool on) { g_onlyTouchedTiles = on; }
bool VxOgcWmtsLayer::onlyTouchedTiles() { return g_onlyTouchedTiles.load(); }

uint64_t VxOgcWmtsLayer::keySpace(const std::string& identity) {
    std::lock_guard<std::mutex> g(spacesMutex_);
    // An identity seen before keeps its number; a new one gets the count of identities so far plus
    // one, so numbers start at 1.
    return spaces_.emplace(identity, spaces_.size() + 1).first->second;
}

// Validates the link, set and level, returning false on any bad index. It then resolves the style,
// format, credentials and dimension values, and the key space that tile keys are made in.
bool VxOgcWmtsLayer::tileSource(const VxRef<VxOgcWmtsServerLayer>& layer, size_t linkIndex, unsigned int level,
                                TileSource& source) {
    if (!layer || !layer->capabilities()) return false;
    const VxRef<VxWmtsCapabilities>& caps = layer->capabilities();
    const VxWmtsCapabilities::Layer& cap = layer->cap();
    if (linkIndex >= cap.tileMatrixSetLinks.size()) return false;
    const auto& link = cap.tileMatrixSetLinks[linkIndex];
    if (link.tileMatrixSetIndex < 0 || size_t(link.tileMatrixSetIndex) >= caps->tileMatrixSets.size()) return false;
    const auto& set = caps->tileMatrixSets[size_t(link.tileMatrixSetIndex)];
    if (level >= set.tileMatrices.size()) return false;
    source.layer = layer;
    source.caps = caps;
    source.set = &set;
    source.link = &link;
    source.level = level;
    source.style = layer->style();
    // With no style chosen, the capabilities' default is used, or the first style if none is
    // marked default.
    if (source.style.isEmpty() && !cap.styles.empty())
        source.style = cap.styles[cap.defaultStyle >= 0 ? cap.defaultStyle : 0]->identifier;
    int format = format_;
    // A format the layer does not list, or Auto, falls back to the first of PNG, JPEG, GIF or PNG8
    // that it does list, else PNG. A JPEG request to a PNG-only layer therefore gets PNG.
    if (format == Auto || !lists(cap.formats, format)) {
        format = Png;
        for (int f : {Png, Jpeg, Gif, Png8})
            if (lists(cap.formats, f)) {
                format = f;
                break;
            }
    }
    source.format = format;
    std::vector<std::pair<VxString, VxString>> given;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        source.user = user_.toUtf8();
        source.password = password_.toUtf8();
        given = dimensions_;
    }
    source.dimensions.clear();
    // Every dimension the capabilities declare gets an entry holding its default value. A value
    // given to the layer, matched without regard to case, replaces it and is marked as given.
    for (const VxDimension& d : cap.dimensions) {
        TileSource::Dimension one{d.name, d.defaultValue, false};
        for (const auto& [name, value] : given)
            if (VxStringUtils::isEqualIgnoreCase(name, d.name)) one = {d.name, value, true};
        source.dimensions.push_back(one);
    }
    // Fields apart by a byte no identifier holds.
    std::string identity = std::string(cap.identifier.toUtf8()) + '\0' + source.style.toUtf8() + '\0' +
                           set.identifier.toUtf8() + '\0' + source.matrix().identifier.toUtf8() + '\0' +
                           (caps->restful ? cap.resourceUrlTemplate.toUtf8() : std::string(ogcImageFormatMime(format)));
    // The values that reach the wire name the key space too; a layer without any keeps its old one.
    for (const TileSource::Dimension& d : source.dimensions)
        if (d.given || (caps->restful && cap.resourceUrlTemplate.toLower().contains("{" + d.name.toLower() + "}")))
            identity += '\0' + d.name.toUtf8() + '=' + d.value.toUtf8();
    source.space = keySpace(identity);
    return true;
}

// Returns false only for a RESTful service without a resource template. RESTful rows are flipped
// for matrices counted from the bottom: with 8 rows, row 2 goes on the wire as 5. {-y} is always
// flipped.
bool VxOgcWmtsLayer::tileUrl(const TileSource& source, unsigned int row, unsigned int column, VxString& url) {
    const VxWmtsCapabilities::Layer& cap = source.layer->cap();
    const auto& set = *source.set;
    const auto& matrix = source.matrix();
    if (source.caps->restful) {
        if (cap.resourceUrlTemplate.isEmpty()) return false;
        url = cap.resourceUrlTemplate;
        url = vxFillPlaceholder(url, "{Style}", source.style);
        url = vxFillPlaceholder(url, "{TileMatrixSet}", set.identifier);
        url = vxFillPlaceholder(url, "{TileMatrix}", matrix.identifier);
        const unsigned int wireRow = matrix.rowsFromBottom ? matrix.matrixHeight - 1 - row : row;
        url = vxFillPlaceholder(url, "{TileRow}", VxStringUtils::itoa(wireRow));
        url = vxFillPlaceholder(url, "{-y}", VxStringUtils::itoa(matrix.matrixHeight - 1 - row));
        url = vxFillPlaceholder(url, "{TileCol}", VxStringUtils::itoa(column));
        for (const TileSource::Dimension& d : source.dimensions)
            url = vxFillPlaceholder(url, "{" + d.name + "}", d.value);
        return true;
    }
    // An endpoint ending in a bare "?" keeps the "?&" form tile requests have always had.
    url = VxOgcService::readyForParameters(source.caps->getTileGetUrl, VxOgcService::Join::AfterBareQuestionMark);
    url += "service=WMTS&request=GetTile&version=1.0.0&layer=" + cap.identifier + "&style=" + source.style +
           "&format=" + ogcImageFormatMime(source.format) + "&tileMatrixSet=" + set.identifier + "&tileMatrix=" +
           matrix.identifier + "&tileRow=" + VxStringUtils::itoa(row) + "&tileCol=" + VxStringUtils::itoa(column);
    for (const TileSource::Dimension& d : source.dimensions)
        if (d.given) url += "&" + d.name + "=" + VxString(vxQueryValue(d.value));
    return true;
}

// Decoded ahead too, so that decoding hides behind the transfers still under way; the
// decoder's log lines are held after the exchange's.
struct VxOgcWmtsLayer::AheadTile {
    // These hold the response and log lines of one fetch done ahead, and the image decoded from it
    // if a decoder reached it.
    VxHeldExchange exchange;
    VxImageAnswer answer;
    bool decoded = false;
};

namespace {

// Tiles received and not yet decoded. The fetching threads only fetch, so a connection asks
// for its next tile as soon as one arrives; as many decoders as there are cores decode.
class DecodeQueue {
public:
    explicit DecodeQueue(size_t total) : total_(total) {}
    // Each fetched index is queued and one decoder is woken to take it.
    void received(size_t i) {
        std::lock_guard<std::mutex> g(m_);
        waiting_.push_back(i);
        ++received_;
        ready_.notify_one();
    }
    // False once every tile has been received and taken.
    bool take(size_t& i) {
        std::unique_lock<std::mutex> g(m_);
        // A decoder waits until a tile is queued or every tile has arrived.
        ready_.wait(g, [&] { return !waiting_.empty() || received_ == total_; });
        if (waiting_.empty()) return false;
        i = waiting_.front();
        waiting_.pop_front();
        // Once the last tile is taken, every waiting decoder is woken, so each can see the queue
        // empty and return false.
        if (waiting_.empty() && received_ == total_) ready_.notify_all();
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable ready_;
    std::deque<size_t> waiting_;
    size_t received_ = 0;
    const size_t total_;
};

}  // namespace

// Fetches ahead, on several threads, every tile of the passes that is not cached and has a URL,
// keyed by cache key. getTile later takes each one instead of making its own request. Keys
// repeated across passes are fetched once, and an empty map means every tile is fetched in turn.
VxOgcWmtsLayer::Prefetched VxOgcWmtsLayer::prefetch(const TileSource& source, const std::vector<Pass>& passes) {
    Prefetched out;
    size_t connections = static_cast<size_t>(maxConcurrentRequests());
    // A throwing walk ends at its first failure: fetching ahead would ask for tiles it
    // never asks for, so it fetches each in turn.
    if (connections <= 1 || throwExceptions_) return out;
    std::vector<std::pair<VxCacheKey, std::string>> jobs;
    std::set<VxCacheKey> seen;
    for (const Pass& p : passes)
        for (const TileRequest& t : p.tiles) {
            VxString url;
            if (seen.insert(t.key).second && !gcContains(t.key) && tileUrl(source, t.row, t.column, url))
                jobs.emplace_back(t.key, url.toActiveCP());
        }
    if (jobs.size() < 2) return out;  // nothing to overlap
    // A multiplexing connection can carry more streams, so the stream limit replaces the request
    // limit when that is higher.
    if (vxHttpMultiplexes(jobs.front().second))
        connections = std::max(connections, static_cast<size_t>(maxConcurrentStreams()));
    std::vector<AheadTile> results(jobs.size());
    std::atomic<size_t> next{0};
    DecodeQueue queue(jobs.size());
    auto fetch = [&] {
        // The shared atomic counter hands each fetcher the next unclaimed job until none are left.
        for (size_t i; (i = next++) < jobs.size();) {
            results[i].exchange.run(
                [&](VxHttpResponse& r) { return httpGet(jobs[i].second, r, timeout_, source.user, source.password); });
            queue.received(i);
        }
    };
    auto decode = [&] {
        for (size_t i; queue.take(i);) {
            AheadTile& t = results[i];
            // A failed exchange is left undecoded, and getTile reports it as not received.
            if (!t.exchange.ok) continue;
            VxLog::Held held;
            t.answer = vxDecodeImageAnswer(t.exchange.response);
            t.decoded = true;
            // The picture is all the walk needs of a decoded tile: its bytes go now.
            if (t.answer.outcome == VxImageAnswer::Decoded) t.exchange.response.data = std::string();
            for (VxLog::Line& line : held.take()) t.exchange.log.push_back(std::move(line));
        }
    };
    std::vector<std::thread> helpers;
    // The decoder count is between 1 and 4 threads, taking 1 when the core count is reported as 0.
    const size_t decoders = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    try {
        for (size_t i = 0; i < decoders; ++i) helpers.emplace_back(decode);
        // The calling thread is one of the fetchers, so only connections minus one helper threads
        // start.
        for (size_t i = 1; i < std::min(connections, jobs.size()); ++i) helpers.emplace_back(fetch);
    } catch (const std::system_error&) {
        // Fewer threads than asked: this one fetches what is left, the walk decodes what no decoder did.
    }
    fetch();
    for (std::thread& t : helpers) t.join();
    // Results are moved into the map only after every thread has joined.
    for (size_t i = 0; i < jobs.size(); ++i) out.emplace(jobs[i].first, std::move(results[i]));
    return out;
}

VxRef<VxFeature> VxOgcWmtsLayer::getTile(const TileSource& source, unsigned int row, unsigned int column) {
    return getTile(source, row, column, nullptr);
}

VxRef<VxFeature> VxOgcWmtsLayer::getTile(const TileSource& source, unsigned int row, unsigned int column,
                                         Prefetched* prefetched) {
    // A cached failure marker returns null, so a failed tile is not asked for again while it stays
    // in the cache.
    const VxCacheKey key = tileKey(source, row, column);
    if (VxRef<VxRefCnt> cached = gcGet(key)) {
        if (cached.get() == failedTile_.get()) return nullptr;
        return VxRef<VxFeature>(static_cast<VxFeature*>(cached.get()));
    }
    VxString url;
    if (!tileUrl(source, row, column, url)) {
        gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
        const VxString text =
            "Failed to get tile from WMTS service, RESTful URL missing for layer" + source.layer->cap().identifier;
        tileFailure(text, text);
        return nullptr;
    }
    VxLog::logf(VxLog::Debug, "%1%: Requesting WMTS tile %2%", name(), vxUrlForDisplay(url));

    VxHttpResponse response;
    VxImageAnswer answer;
    bool received, decoded = false;
    // A prefetched exchange is consumed and erased; anything else is fetched here on the calling
    // thread.
    auto ahead = prefetched ? prefetched->find(key) : Prefetched::iterator();
    if (prefetched && ahead != prefetched->end()) {
        received = ahead->second.exchange.takeUp(response);
        answer = std::move(ahead->second.answer);
        decoded = ahead->second.decoded;
        prefetched->erase(ahead);
    } else {
        received = httpGet(url.toActiveCP(), response, timeout_, source.user, source.password);
    }
    if (!received) {
        // A cancelled request is not cached as failed, so a later update asks for it again.
        if (VxHttpCancelScope::cancelled()) return nullptr;
        gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
        tileFailure("Failed to get tile from WMTS service", "Failed to get tile from WMTS service.");
        return nullptr;
    }
    // The image is decoded here only if no decoder reached it ahead.
    if (!decoded) answer = vxDecodeImageAnswer(response);
    if (answer.outcome == VxImageAnswer::UnknownFormat)
        VxLog::logf(VxLog::Debug, "No image handler for type '%1%'", answer.type);
    if (answer.outcome != VxImageAnswer::NotImage) {
        const VxRef<VxRasterGeometry>& raster = answer.raster;
        if (!raster) {
            gcAdd(key, VxRef<VxRefCnt>(failedTile_.get()), kMarkerBytes);
            tileFailure("Failed to decode raster tile from WMTS service",
                        "Failed to decode raster tile from WMTS service.");
            return nullptr;
        }
        const auto& matrix = source.matrix();
        // Bounds run from the tile's top-left in tile spans, widened by the row's coalescing. With
        // topLeftX 0, a span of 100, column 3 and a coalescing of 2, x runs from 300 to 500.
        raster->bounds(VxRect(matrix.topLeftX + double(column) * matrix.tileSpanX,
                              matrix.topLeftY - (double(row) + 1) * matrix.tileSpanY,
                              matrix.topLeftX + double(column + matrix.coalesceAt(row)) * matrix.tileSpanX,
                              matrix.topLeftY - double(row) * matrix.tileSpanY));
        VxLog::logf(VxLog::Debug, "Got WMTS tile, size is %1%, %2%", raster->raster()->width(),
                    raster->raster()->height());
        VxRef<VxFeature> tile(new VxFeature(raster, source.set->crs, VxId(), false));
        // The tile is cached at its raster's byte size, which is what the cache budget counts.
        gcAdd(key, VxRef<VxRefCnt>(tile.get()), raster->raster()->byteSize());
        return tile;
    }
    // A non-image answer is not cached. Its text is shown only if it is XML and not empty.
    const VxString contentType(response.contentType);
    const bool xmlText = contentType.startsWith("text/xml", true) || contentType.startsWith("application/xml", true);
    const VxString text = "Service exception:" + (xmlText && !response.data.empty() ? VxString(response.data)
                                                                                     : VxString("Unknown error."));
    tileFailure(text, text);
    return nullptr;
}

// Maps an area in the set's CRS to a clamped range of tile columns and rows. A bad matrix or area
// returns a pass with only its area set.
VxOgcWmtsLayer::Pass VxOgcWmtsLayer::rangeOfPass(const VxRect& area, const TileSource& source) {
    Pass pass;
    pass.area = area;
    const auto& m = source.matrix();
    if (!(m.tileSpanX > 0 && m.tileSpanY > 0) || m.matrixWidth == 0 || m.matrixHeight == 0 || !area.isValid())
        return pass;
    VxWmtsCapabilities::TileMatrixLimits l;
    l.maxTileRow = m.matrixHeight - 1;
    l.maxTileCol = m.matrixWidth - 1;
    if (source.level < source.link->limits.size()) l = source.link->limits[source.level];
    const double x0 = (area.minx - m.topLeftX) / m.tileSpanX, x1 = (area.maxx - m.topLeftX) / m.tileSpanX;
    const double y0 = (m.topLeftY - area.maxy) / m.tileSpanY, y1 = (m.topLeftY - area.miny) / m.tileSpanY;
    double lastColumn, lastRow;
    // With x0 = 2.0 and x1 = 4.0, touched-only mode gives columns 2 to 3, while the default gives
    // columns 2 to 4, one column past the edge.
    if (onlyTouchedTiles()) {
        // A view edge within a millionth of a tile of a tile edge touches nothing beyond it.
        const double e = 1e-6;
        pass.firstColumn = std::floor(x0 + e);
        pass.firstRow = std::floor(y0 + e);
        lastColumn = std::ceil(x1 - e) - 1;
        lastRow = std::ceil(y1 - e) - 1;
    } else {
        pass.firstColumn = std::floor(x0);
        pass.firstRow = std::floor(y0);
        lastColumn = std::ceil(x1);
        lastRow = std::ceil(y1);
    }
    // Within the limits and the matrix; a view wholly beside the grid leaves an empty range.
    pass.firstColumn = std::max(pass.firstColumn, double(l.minTileCol));
    pass.firstRow = std::max(pass.firstRow, double(l.minTileRow));
    pass.lastColumn = std::min({lastColumn, double(l.maxTileCol), double(m.matrixWidth) - 1});
    pass.lastRow = std::min({lastRow, double(l.maxTileRow), double(m.matrixHeight) - 1});
    if (!(pass.firstColumn <= pass.lastColumn && pass.firstRow <= pass.lastRow)) {
        // An empty range is stored with the first index above the last.
        pass.firstColumn = pass.firstRow = 1;
        pass.lastColumn = pass.lastRow = 0;
        return pass;
    }
    // The counts are capped at the largest unsigned value so a huge range cannot overflow the
    // cast.
    pass.columns = static_cast<unsigned>(std::min(pass.lastColumn - pass.firstColumn + 1, 4294967295.0));
    pass.rows = static_cast<unsigned>(std::min(pass.lastRow - pass.firstRow + 1, 4294967295.0));
    return pass;
}

void VxOgcWmtsLayer::enumerate(Pass& pass, const TileSource& source) {
    if (pass.count() <= 0) return;
    pass.tiles.reserve(static_cast<size_t>(pass.count()));
    const auto& m = source.matrix();
    for (double row = pass.firstRow; row <= pass.lastRow; ++row) {
        // In a coalesced row one tile, named by its leftmost column, stands for several.
        const double step = m.coalesceAt(unsigned(row));
        // The start is pulled back to a multiple of the step, so with a first column of 5 and a
        // step of 4 the columns are 4 and 8.
        for (double col = pass.firstColumn - std::fmod(pass.firstColumn, step); col <= pass.lastColumn; col += step)
            pass.tiles.push_back({tileKey(source, unsigned(row), unsigned(col)), unsigned(row), unsigned(col)});
    }
}

void VxOgcWmtsLayer::internalUpdate(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes) {
    // The cache generation is set before any tile is fetched, and the cancel scope lets requests
    // in this update be aborted.
    gcGeneration(static_cast<uint32_t>(info.cacheGeneration));
    VxHttpCancelScope watching(cancel_);
    // One snapshot: a reset and a new negotiation on another thread leave it whole, as
    // every server layer holds the capabilities record it was made from.
    VxRef<VxRefVec<VxLayer>> children;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        children = readOnlyLayers_;
    }
    if (!children || !info.view.crs) return;
    std::vector<TileSource> drawn;
    for (size_t c = 0; c < children->size(); ++c) {
        VxRef<VxOgcWmtsServerLayer> layer(dynamic_cast<VxOgcWmtsServerLayer*>(children->get(c).get()));
        if (layer && layer->enabled()) updateServerLayer(layer, info, nodes, drawn);
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The view and sources are stored together under the lock for identify, replacing those of the
    // previous update.
    drawnView_ = info.view;
    drawnSources_ = std::move(drawn);
}

// Draws one server layer. It chooses the link, projects the view into the set's CRS, finds a level
// whose tile count fits the limit, and fetches and presents the tiles. The source is recorded in
// drawn once a level is chosen.
void VxOgcWmtsLayer::updateServerLayer(const VxRef<VxOgcWmtsServerLayer>& layer, UpdateInfo& info,
                                       std::vector<VxRef<VxSGNode2>>* nodes, std::vector<TileSource>& drawn) {
    const VxRef<VxWmtsCapabilities>& caps = layer->capabilities();
    const auto& links = layer->cap().tileMatrixSetLinks;
    if (!caps || links.empty()) return;
    // The set whose CRS is the very object of the view's second CRS, else the first link.
    size_t linkIndex = 0;
    for (size_t i = 0; i < links.size(); ++i) {
        const int32_t k = links[i].tileMatrixSetIndex;
        if (info.view.crs2 && k >= 0 && size_t(k) < caps->tileMatrixSets.size() &&
            caps->tileMatrixSets[size_t(k)].crs.get() == info.view.crs2.get()) {
            linkIndex = i;
            break;
        }
    }
    const int32_t setIndex = links[linkIndex].tileMatrixSetIndex;
    if (setIndex < 0 || size_t(setIndex) >= caps->tileMatrixSets.size()) return;
    const auto& set = caps->tileMatrixSets[size_t(setIndex)];
    if (!set.crs || set.tileMatrices.empty()) return;

    VxRect first = info.view.area, second;
    // Projection may split the view into two rects, such as either side of the antimeridian, and
    // each becomes its own pass.
    const bool two = info.view.crs->projectTo(set.crs, first, second, true);
    if (!first.isValid() && !(two && second.isValid())) {
        const VxString text = "The view cannot be projected into the CRS of tile matrix set " + set.identifier +
                              " of layer " + layer->cap().identifier;
        tileFailure(text, text);
        return;
    }

    // The matrix for the view's physical pixels (a ratio-2 view shows the next level's detail),
    // or a coarser one while the view needs too many tiles.
    const size_t bound = maximumTiles();
    TileSource source;
    std::vector<Pass> passes;
    double needed = 0;
    const double ratio = std::isfinite(info.view.pixelRatio) && info.view.pixelRatio > 0 ? info.view.pixelRatio : 1.0;
    // The level steps toward coarser matrices until the count fits, the limit is zero, or level 0
    // is reached; breaking at 0 keeps the unsigned level from wrapping.
    for (unsigned int level = getTileLevel(set, info.view.scale / ratio, 0, 0);; --level) {
        if (!tileSource(layer, linkIndex, level, source)) return;
        passes.clear();
        if (first.isValid()) passes.push_back(rangeOfPass(first, source));
        if (two && second.isValid()) passes.push_back(rangeOfPass(second, source));
        needed = 0;
        for (const Pass& p : passes) needed += p.count();
        if (bound == 0 || needed <= double(bound) || level == 0) break;
    }
    if (bound != 0 && needed > double(bound)) {
        char count[32];
        // Counts below 1e15 are printed whole, and larger ones in short exponent form.
        std::snprintf(count, sizeof count, needed < 1e15 ? "%.0f" : "%.3g", needed);
        const VxString text = "The view needs " + VxString(count) + " tiles of layer " + layer->cap().identifier +
                              " even at its coarsest matrix, more than the limit of " +
                              VxString(std::to_string(bound)) + " tiles a view";
        tileFailure(text, text);
        return;
    }
    for (Pass& p : passes) enumerate(p, source);
    drawn.push_back(source);

    std::vector<std::vector<VxRef<VxFeature>>> got(passes.size());
    std::vector<VxRect> bounds(passes.size());
    bool any = false;
    Prefetched ahead = prefetch(source, passes);
    for (size_t p = 0; p < passes.size(); ++p)
        for (const TileRequest& t : passes[p].tiles)
            if (VxRef<VxFeature> tile = getTile(source, t.row, t.column, &ahead)) {
                got[p].push_back(tile);
                bounds[p].unite(tile->rasterGeometry()->bounds());
                any = true;
            }
    // Nothing is presented when every tile failed.
    if (!any) return;
    for (size_t p = 0; p < passes.size(); ++p)
        if (!got[p].empty()) presentPass(passes[p], got[p], bounds[p], source.matrix(), info, nodes);
}

// Presents the tiles one at a time when the tile CRS is compatible with the view or rows have
// variable widths. Otherwise it presents a single mosaic when that fits the size limits, or else a
// raster of the view's size sampled from the tiles.
void VxOgcWmtsLayer::presentPass(const Pass& pass, const std::vector<VxRef<VxFeature>>& tiles,
                                 const VxRect& passBounds, const VxWmtsCapabilities::TileMatrix& matrix,
                                 UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes) {
    // Tiles of coalesced rows are wider than the grid: placed one by one.
    if (tiles.front()->crs()->compatibleWith(info.view.crs) || !matrix.variableWidths.empty()) {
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
        // The mosaic spans whole tiles of the received bounds: three tile spans of 256-pixel tiles
        // give 768 pixels.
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
    // The grid indexes each received tile by its column and row within the pass bounds, at r ×
    // cols + c; holes stay null.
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
        // Each raster row is transformed in one call; a failed transform abandons the whole
        // canvas.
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
            // Fully transparent tile pixels leave the canvas clear.
            if (color.a) canvas->setColor(x, y, color);
        }
    }
    // The canvas is already in the view's CRS and area, so it is presented without projecting or
    // clipping again.
    present(VxRef<VxFeature>(new VxFeature(VxRef<VxRasterGeometry>(new VxRasterGeometry(canvas, area)), info.view.crs)),
            info, nodes, false);
}

void VxOgcWmtsLayer::present(const VxRef<VxFeature>& feature, UpdateInfo& info,
                             std::vector<VxRef<VxSGNode2>>* nodes, bool projectAndClip) {
    std::vector<VxRef<VxFeature>> pieces;
    if (projectAndClip) {
        // The view's area places a piece across the antimeridian in the world copy it shows.
        VxProjectParams params;
        // The target area lets a piece crossing the antimeridian land in the world copy the view
        // shows, and clipping then drops whatever lies outside it.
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
        // Nodes are collected when a list is given, otherwise drawn at once if there is a draw
        // target, and dropped if neither.
        if (nodes) nodes->push_back(node);
        else if (info.drawTarget)
            node->draw(*info.drawTarget, VxSGRenderState2(info.view.transform, info.view.drawArea, VxRect(), 0.0));
    }
}

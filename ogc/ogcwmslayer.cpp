/*
 * Draws a WMS service as a layer set of server layers. doInitialize negotiates the capabilities,
 * places the chosen part of the service's layer tree under this layer and builds the request
 * template from the GetMap endpoint; buildRequest then walks that tree for each picture to make
 * the GetMap query. lock_ guards the layer's state, changes to time or resolution parameter flush
 * the cache and bump changeCounter_, and drawAtRatio keeps the view's pixel ratio in drawRatio_
 * for the length of one update so requests ask for the matching resolution.
 */
#include "ogc/ogcwmslayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ogc/errors.h"
#include "ogc/ogcservice.h"
#include "ogc/wmsservice.h"
#include "vx/log.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"

VX_IMPLEMENT_CLASS(VxOgcWmsLayer, VxHttpClientLayer, 11)

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// An unset list gives an empty vector, never null.
VxRef<VxVec<VxString>> makeVec(const std::optional<std::vector<VxString>>& v) {
    VxRef<VxVec<VxString>> out(new VxVec<VxString>());
    if (v) out->assign(v->begin(), v->end());
    return out;
}

// topLayers_ is always a non-null, read-only vector, empty before initialization.
VxRef<VxRefVec<VxLayer>> emptyReadOnly() {
    VxRef<VxRefVec<VxLayer>> v(new VxRefVec<VxLayer>());
    v->markReadOnly();
    return v;
}

// Collects the styles of the listed layers below a group, to learn whether the group can
// be requested by its own name with one style.
struct StyleCollector {
    const VxOgcWmsServerLayer* layer;
    bool valid;
    bool hasFirst = false;
    VxString first;

    // Only a named layer can be requested by its own name, so an unnamed or null layer starts
    // invalid.
    explicit StyleCollector(const VxOgcWmsServerLayer* l) : layer(l), valid(l && !l->name().isEmpty()) {}

    // The first style received becomes the candidate and must be empty or one the group offers;
    // any later different style rules the group out. Example: children with "" and "" keep it
    // valid with style "", while "a" and "b" do not.
    void receive(const VxString& style) {
        if (!hasFirst) {
            hasFirst = true;
            first = style;
            if (!style.isEmpty() && !offers(style)) valid = false;
        } else if (style != first) {
            valid = false;
        }
    }

    bool offers(const VxString& style) const {
        if (!layer) return false;
        auto styles = layer->namedStyles();
        for (size_t i = 0; i < styles->size(); ++i)
            if (styles->get(i) && styles->get(i)->name == style) return true;
        return false;
    }
};

struct RequestWalk {
    double scale;
    std::vector<VxRect> area;  // geographic pieces of the request
    std::vector<VxString> layers, styles;
    bool sendStyles = false;

    // A scale limit of 0 or less means none; otherwise the layer shows for minScale <= scale <
    // maxScale.
    bool visible(const VxOgcWmsServerLayer& l) const {
        if (l.minScale() > 0 && scale < l.minScale()) return false;
        if (l.maxScale() > 0 && scale >= l.maxScale()) return false;
        const VxRect b = l.getLayerBounds();
        // Unknown bounds (a tree without a geographic box) cannot rule a layer out.
        if (b.isNull()) return true;
        for (const VxRect& a : area)
            if (a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy) return true;
        return false;
    }

    void walk(const VxOgcWmsServerLayer& l, StyleCollector& outer, std::vector<VxString>& ls,
              std::vector<VxString>& ss) {
        // A disabled member keeps the enclosing group from being requested by its own name.
        if (!l.enabled()) {
            outer.valid = false;
            return;
        }
        // An invisible layer is left out without ruling its group out.
        if (!visible(l)) return;
        const auto& kids = l.childLayers();
        // A leaf is always listed by its name with its style; one non-empty style anywhere makes
        // the request send the whole STYLES list.
        if (kids->size() == 0) {
            const VxString style = l.style();
            ls.push_back(l.name());
            ss.push_back(style);
            outer.receive(style);
            if (!style.isEmpty()) sendStyles = true;
            return;
        }
        StyleCollector mine(&l);
        std::vector<VxString> childLayers, childStyles;
        for (size_t i = 0; i < kids->size(); ++i)
            if (auto* c = dynamic_cast<const VxOgcWmsServerLayer*>(kids->get(i).get()))
                walk(*c, mine, childLayers, childStyles);
        // A group with no visible member adds nothing and leaves the enclosing group's choice
        // untouched.
        if (childLayers.empty()) return;
        // Example: named group G with visible, enabled leaves a and b, both with style "", is sent
        // as G; disabling b sends a alone and keeps G's parent from using its own name.
        if (mine.valid) {
            ls.push_back(l.name());
            ss.push_back(mine.first);
            outer.receive(mine.first);
        } else {
            ls.insert(ls.end(), childLayers.begin(), childLayers.end());
            ss.insert(ss.end(), childStyles.begin(), childStyles.end());
            outer.valid = false;
        }
    }
};

// The resolution the servers draw at by default: MapServer's 72 dpi, and the 0.28 mm pixel
// (90.7 dpi) that GeoServer and QGIS Server take.
const double kMapServerDpi = 72;
// About 90.71 dots per inch: an inch of 0.0254 m over a 0.00028 m pixel.
const double kOgcDpi = 0.0254 / 0.00028;

VxString decimal(double v) {
    // Whole numbers drop the decimals; others keep at most two with trailing zeros removed, so 72
    // × 1.3 gives "93.6" and 72 × 1.5 gives "108".
    if (v == std::floor(v)) return VxStringUtils::itoa(static_cast<int64_t>(v));
    std::string t = VxStringBuilder::fixed(v, 2).str();
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return VxString(t);
}

// The user's vendor parameters with the resolution of a map at ratio added in the family's
// parameter; a value the user gave for it stays and is not sent twice.
VxString withResolution(const VxString& vendor, VxWmsResolutionParameter family, double ratio) {
    using P = VxWmsResolutionParameter;
    // A ratio of 1 needs no parameter, and Auto or None leaves the vendor text unchanged.
    if (ratio == 1 || family == P::Auto || family == P::None) return vendor;
    // Any family other than MapServer and GeoServer uses DPI; MapServer's value is 72 × ratio, the
    // others' the rounded 90.71 × ratio, e.g. 181 at ratio 2.
    const char* key = family == P::MapServer ? "map_resolution" : family == P::GeoServer ? "format_options" : "DPI";
    const VxString value = family == P::MapServer ? decimal(kMapServerDpi * ratio)
                                                  : VxStringUtils::itoa(std::llround(kOgcDpi * ratio));
    std::vector<VxString> pairs = VxStringUtils::split(vendor, "&");
    for (VxString& pair : pairs) {
        const size_t eq = pair.str().find('=');
        // Keys are compared without regard to case; a pair without "=" is a key alone.
        if (!VxStringUtils::isEqualIgnoreCase(VxString(pair.str().substr(0, eq)), key)) continue;
        if (family != P::GeoServer) return vendor;
        // GeoServer takes one format_options with its options separated by semicolons.
        const VxString options(eq == std::string::npos ? std::string() : pair.str().substr(eq + 1));
        // A dpi option already given, plain or URL-encoded, is kept. Example:
        // "format_options=antialias:none" at ratio 2 becomes
        // "format_options=antialias:none;dpi:181".
        if (options.contains("dpi:", true) || options.contains("dpi%3A", true)) return vendor;
        pair = VxString(key) + "=" + options + (options.isEmpty() ? "" : ";") + "dpi:" + value;
        VxString out;
        for (const VxString& p : pairs) out += (out.isEmpty() ? "" : "&") + p;
        return out;
    }
    // When no user pair has the key it is appended, e.g. "map_resolution=144" for MapServer at
    // ratio 2.
    const VxString own = VxString(key) + "=" + (family == P::GeoServer ? "dpi:" : "") + value;
    return vendor.isEmpty() ? own : vendor + "&" + own;
}

VxString joined(const std::vector<VxString>& v) {
    VxString out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ",";
        out += v[i];
    }
    return out;
}

}  // namespace

// Defaults: unbuffered, opaque white background, Auto format, transparent, Auto resolution
// parameter and a 10 second timeout.
VxOgcWmsLayer::VxOgcWmsLayer(const VxOgcWmsLayerParams& p)
    : VxHttpClientLayer(p, p.buffered.value_or(false)),
      url_(p.url.value_or(VxString())),
      explicitLayers_(makeVec(p.explicitLayers)),
      explicitStyles_(makeVec(p.explicitStyles)),
      background_(p.background.value_or(VxColor(255, 255, 255, 255))),
      dimensionValues_(p.dimensionValues.value_or(VxString())),
      elevation_(p.elevation.value_or(VxString())),
      format_(p.format.value_or(Auto)),
      time_(p.time.value_or(VxString())),
      transparent_(p.transparent.value_or(true)),
      vendorSpecificParameters_(p.vendorSpecificParameters.value_or(VxString())),
      resolutionParameter_(p.resolutionParameter.value_or(VxWmsResolutionParameter::Auto)),
      throwExceptions_(p.throwExceptions.value_or(false) ? 1 : 0),
      topLayers_(emptyReadOnly()) {
    requestTemplate_.timeout = p.timeout.value_or(10);
    // Credentials are sent as UTF-8, as every other request of the module sends them.
    requestTemplate_.user = p.user.value_or(VxString()).toUtf8();
    requestTemplate_.password = p.password.value_or(VxString()).toUtf8();
    std::string url = url_.str();
    // url_ is rewritten only when credentials were found in it; network settings are then applied
    // to the cleaned URL.
    if (vxTakeUrlCredentials(url, requestTemplate_.user, requestTemplate_.password)) url_ = VxString(url);
    if (p.network) p.network->applyTo(url_);
    // Throws when the explicit style count is neither zero nor the explicit layer count.
    checkExplicitStyles();
}

VxOgcWmsLayer::VxOgcWmsLayer(const VxString& url)
    : VxHttpClientLayer(VxLayerSetParams(), false),
      url_(url),
      explicitLayers_(new VxVec<VxString>()),
      explicitStyles_(new VxVec<VxString>()),
      topLayers_(emptyReadOnly()) {
    std::string u = url_.str();
    // As in the parameter constructor, URL credentials move into the request template.
    if (vxTakeUrlCredentials(u, requestTemplate_.user, requestTemplate_.password)) url_ = VxString(u);
}

VxOgcWmsLayer::VxOgcWmsLayer(const VxOgcWmsLayer& other, VxOperatorMap* map)
    : VxHttpClientLayer(other, map),
      url_(other.url_),
      explicitLayers_(other.explicitLayers_->clone()),
      explicitStyles_(other.explicitStyles_->clone()),
      background_(other.background_),
      dimensionValues_(other.dimensionValues_),
      elevation_(other.elevation_),
      format_(other.format_),
      time_(other.time_),
      transparent_(other.transparent_),
      vendorSpecificParameters_(other.vendorSpecificParameters_),
      resolutionParameter_(other.resolutionParameter_),
      serviceUrl_(other.serviceUrl_),
      throwExceptions_(other.throwExceptions_.load()),
      checkTime_(other.checkTime_.load()),
      capabilities_(other.capabilities_),
      requestTemplate_(other.requestTemplate_) {
    checkExplicitStyles();
    // The copies of the children are collected as top layers and re-parented to this layer, so
    // they no longer point at the source.
    VxRef<VxRefVec<VxLayer>> top(new VxRefVec<VxLayer>());
    // The base copied the children exactly when the source had been initialized.
    const auto& kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i) {
        top->add(kids->get(i));
        if (auto* s = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get())) s->parent(this);
    }
    top->markReadOnly();
    topLayers_ = top;
}

VxOgcWmsLayer::~VxOgcWmsLayer() = default;

VxRef<VxEngineObject> VxOgcWmsLayer::cloneWithMap(VxOperatorMap* map) const {
    // The source is locked for the whole copy so its state is read consistently.
    Guard g(lock_);
    return VxRef<VxEngineObject>(new VxOgcWmsLayer(*this, map));
}

void VxOgcWmsLayer::checkExplicitStyles() const {
    // Example: two explicit layers with one style throw; zero styles or two pass.
    if (!explicitStyles_->empty() && explicitStyles_->size() != explicitLayers_->size())
        throw VxXOgcWmsError("ogcwmslayer", __LINE__,
                             "The list of explicit styles must be empty or contain the same number elements as "
                             "explicit layers");
}

int VxOgcWmsLayer::timeout() const {
    Guard g(lock_);
    return requestTemplate_.timeout;
}
void VxOgcWmsLayer::timeout(int seconds) {
    Guard g(lock_);
    requestTemplate_.timeout = seconds;
}
VxString VxOgcWmsLayer::user() const {
    Guard g(lock_);
    return VxString::fromUtf8(requestTemplate_.user);
}
void VxOgcWmsLayer::user(const VxString& u) {
    Guard g(lock_);
    requestTemplate_.user = u.toUtf8();
}
VxString VxOgcWmsLayer::password() const {
    Guard g(lock_);
    return VxString::fromUtf8(requestTemplate_.password);
}
void VxOgcWmsLayer::password(const VxString& p) {
    Guard g(lock_);
    requestTemplate_.password = p.toUtf8();
}

VxString VxOgcWmsLayer::time() const {
    Guard g(lock_);
    return time_;
}

void VxOgcWmsLayer::time(const VxString& t) {
    {
        Guard g(lock_);
        // Setting the same time changes nothing; otherwise the cache is flushed after lock_ is
        // released and the change counter is bumped.
        if (t == time_) return;
        time_ = t;
    }
    flushCache(false);
    changeCounter_.fetch_add(1);
}

namespace {
// The dimension whose name is "time" in any case.
const VxDimension* timeOf(const VxOgcWmsServerLayer& l) {
    for (const VxDimension& d : l.dimensions)
        if (VxStringUtils::isEqualIgnoreCase(d.name, "time")) return &d;
    return nullptr;
}

// Depth-first over enabled server layers; a disabled layer hides its whole subtree.
const VxDimension* firstTime(const VxRefVec<VxLayer>& layers) {
    for (size_t i = 0; i < layers.size(); ++i) {
        auto* l = dynamic_cast<const VxOgcWmsServerLayer*>(layers.get(i).get());
        if (!l || !l->enabled()) continue;
        if (const VxDimension* d = timeOf(*l)) return d;
        if (const VxDimension* d = firstTime(*l->childLayers())) return d;
    }
    return nullptr;
}
}  // namespace

VxDimension VxOgcWmsLayer::timeDimension() const {
    // Initializes first so the tree exists; without any time dimension an empty VxDimension is
    // returned.
    const_cast<VxOgcWmsLayer*>(this)->initialize(true);
    Guard g(lock_);
    const VxDimension* d = firstTime(*topLayers_);
    return d ? *d : VxDimension();
}

VxString VxOgcWmsLayer::defaultTime() const { return timeDimension().defaultValue; }

VxString VxOgcWmsLayer::nearestTime(const VxString& t) const { return timeDimension().nearest(t); }

VxString VxOgcWmsLayer::timeRefusal(const std::vector<VxString>& layers) const {
    for (const VxString& name : layers) {
        const VxRef<VxOgcWmsServerLayer> l = findLayerByName(name);
        const VxDimension* d = l ? timeOf(*l) : nullptr;
        // Layers not found or without a time dimension never refuse; the first that does not offer
        // time_ gives the message, with its nearest time when it has one.
        if (!d || d->offers(time_)) continue;
        const VxString nearest = d->nearest(time_);
        return "Layer " + name + " does not offer TIME=" + time_ +
               (nearest.isEmpty() ? VxString() : "; the nearest it offers is " + nearest);
    }
    return VxString();
}

VxString VxOgcWmsLayer::serviceUrl() const {
    Guard g(lock_);
    return serviceUrl_;
}

VxRef<VxOgcWmsCapabilities> VxOgcWmsLayer::capabilities() const {
    Guard g(lock_);
    return capabilities_;
}

VxRef<VxRefVec<VxLayer>> VxOgcWmsLayer::layers() const {
    // Initializes on first use, then hands out the read-only snapshot of the top layers.
    const_cast<VxOgcWmsLayer*>(this)->initialize(true);
    Guard g(lock_);
    return topLayers_;
}

VxRef<VxOgcWmsServerLayer> VxOgcWmsLayer::getChildLayer(unsigned int index) const {
    const_cast<VxOgcWmsLayer*>(this)->initialize(true);
    // Null when initialization failed, the index is out of range or the entry is not a server
    // layer.
    if (initializationFailed()) return nullptr;
    VxRef<VxRefVec<VxLayer>> top;
    {
        Guard g(lock_);
        top = topLayers_;
    }
    // The snapshot is read after the lock is released; rebuildTopLayers and reset replace it
    // rather than change it.
    if (index >= top->size()) return nullptr;
    return VxRef<VxOgcWmsServerLayer>(dynamic_cast<VxOgcWmsServerLayer*>(top->get(index).get()));
}

VxRef<VxOgcWmsServerLayer> VxOgcWmsLayer::findLayerByUniqueName(const VxString& name) const {
    const_cast<VxOgcWmsLayer*>(this)->initialize(true);
    if (initializationFailed()) return nullptr;
    Guard g(lock_);
    for (size_t i = 0; i < topLayers_->size(); ++i) {
        auto* top = dynamic_cast<VxOgcWmsServerLayer*>(topLayers_->get(i).get());
        if (!top) continue;
        // Each top layer is checked itself before its own search of its subtree.
        if (top->uniqueName() == name) return VxRef<VxOgcWmsServerLayer>(top);
        if (auto found = top->findLayerByUniqueName(name)) return found;
    }
    return nullptr;
}

VxRect VxOgcWmsLayer::getBoundsOfDataSets(const VxRef<VxCrs>& crs) const {
    const_cast<VxOgcWmsLayer*>(this)->initialize(true);
    // An empty rectangle when initialization failed.
    if (initializationFailed()) return VxRect();
    Guard g(lock_);
    return VxLayerSet::getBoundsOfDataSets(crs);
}

void VxOgcWmsLayer::getFeatures(const VxRef<VxCrs>&, const void*) const {
    throw VxXNotSupported("ogcwmslayer", __LINE__, "OgcWmsLayer::getFeatures");
}

VxString VxOgcWmsLayer::cacheId() const {
    Guard g(lock_);
    // A disabled layer has an empty cache id; otherwise it is url_ followed by the enabled top
    // layers' ids in brackets, e.g. "<url>(a,b)".
    if (!enabled()) return VxString();
    VxString id = url_ + "(";
    bool first = true;
    for (size_t i = 0; i < topLayers_->size(); ++i) {
        const VxRef<VxLayer>& l = topLayers_->get(i);
        if (!l || !l->enabled()) continue;
        if (!first) id += ",";
        id += l->cacheId();
        first = false;
    }
    return id + ")";
}

void VxOgcWmsLayer::onEnabledChanged() { changeCounter_.fetch_add(1); }

void VxOgcWmsLayer::onLayerMoved() {
    Guard g(lock_);
    rebuildTopLayers();
}

void VxOgcWmsLayer::rebuildTopLayers() {
    // A new vector is built rather than changed in place, so readers holding the previous snapshot
    // keep a consistent list.
    VxRef<VxRefVec<VxLayer>> top = childLayers()->shallowCopy();
    top->markReadOnly();
    topLayers_ = top;
}

void VxOgcWmsLayer::reset() {
    {
        Guard g(lock_);
        // Children are detached from this layer before the tree is dropped; the base reset runs
        // after lock_ is released.
        for (size_t i = 0; i < topLayers_->size(); ++i)
            if (auto* s = dynamic_cast<VxOgcWmsServerLayer*>(topLayers_->get(i).get())) s->parent(nullptr);
        clearLayers();
        topLayers_ = emptyReadOnly();
        serviceUrl_ = VxString();
        capabilities_ = nullptr;
    }
    VxHttpClientLayer::reset();
}

void VxOgcWmsLayer::doInitialize() {
    Guard g(lock_);
    // serviceUrl_ is rebuilt from url_ on each initialization.
    serviceUrl_ = normalizeServiceUrl(url_);
    capabilities_ = VxOgcWmsService::negotiateCapabilities(serviceUrl_, requestTemplate_.timeout,
                                                           VxString::fromUtf8(requestTemplate_.user),
                                                           VxString::fromUtf8(requestTemplate_.password));
    // A failed negotiation throws with the URL in its display form.
    if (!capabilities_) {
        topLayers_->markReadOnly();
        throw VxXServiceNegotiationFailed("ogcwmslayer", __LINE__, vxUrlForDisplay(serviceUrl_));
    }
    VxRef<VxOgcWmsServerLayer> root = capabilities_->layer();
    // A root without a name and without children offers nothing to request.
    if (!root || (root->name().isEmpty() && root->childLayers()->size() == 0)) {
        topLayers_->markReadOnly();
        throw VxXOgcWmsError("ogcwmslayer", __LINE__, "No layers provided by WMS service.");
    }
    VxLog::info(capabilities_->version == 0   ? "Using WMS 1.1.1 protocol"
                : capabilities_->version == 1 ? "Using WMS 1.3.0 protocol"
                                              : "Using WMS 1.3.0+ protocol");
    initializeRootLayers();

    // The template is rebuilt from scratch, keeping only timeout and credentials, so fields from
    // an earlier endpoint do not carry over.
    VxHttpRequest fresh;
    fresh.timeout = requestTemplate_.timeout;
    fresh.user = requestTemplate_.user;
    fresh.password = requestTemplate_.password;
    requestTemplate_ = fresh;
    // The GET endpoint is preferred; POST is used, and the post flag set, only when the
    // capabilities list no GET URL.
    const VxString endpoint =
        !capabilities_->getMapGetUrl.isEmpty() ? capabilities_->getMapGetUrl : capabilities_->getMapPostUrl;
    if (endpoint.isEmpty())
        throw VxXOgcWmsError("ogcwmslayer", __LINE__, "GET or POST url is missing in GetCapabilities response.");
    // The endpoint is split into scheme, port, host and path; one that cannot be split throws
    // VxXInvalidUrl.
    if (!splitHttpUrl(endpoint.str(), requestTemplate_.secure, requestTemplate_.port, requestTemplate_.host,
                      requestTemplate_.path))
        throw VxXInvalidUrl("ogcwmslayer", __LINE__, vxUrlForDisplay(endpoint));
    requestTemplate_.post = capabilities_->getMapGetUrl.isEmpty() ? 1 : 0;
}

void VxOgcWmsLayer::initializeRootLayers() {
    VxRef<VxOgcWmsServerLayer> root = capabilities_->layer();
    std::vector<VxRef<VxOgcWmsServerLayer>> chosen;
    // Without explicit layers the whole root tree is cloned.
    if (explicitLayers_->empty()) {
        chosen.push_back(root->clone().cast<VxOgcWmsServerLayer>());
    } else {
        for (const VxString& name : *explicitLayers_) {
            // Naming the root anywhere in the list overrides every other name: earlier picks are
            // dropped and the loop stops, so ["a", root] sends only the root.
            if (name == root->name()) {
                chosen.clear();
                chosen.push_back(root->clone().cast<VxOgcWmsServerLayer>());
                break;
            }
            VxRef<VxEngineObject> found = root->findChildObject(name, 1);
            if (auto* s = dynamic_cast<VxOgcWmsServerLayer*>(found.get())) {
                // Found explicit layers are shallow copies; names not found only give a warning.
                chosen.push_back(s->shallowCopy());
            } else {
                VxLog::logf(VxLog::Warning, "Could not find explicit layer %1% in WMS service at %2%", name,
                            vxUrlForDisplay(serviceUrl_));
            }
        }
    }
    // The old children are cleared before the new ones are parented to this layer and added, then
    // the snapshot is rebuilt.
    clearLayers();
    for (auto& l : chosen) {
        l->parent(this);
        addLayer(VxRef<VxLayer>(l.get()));
    }
    rebuildTopLayers();
}

bool VxOgcWmsLayer::canThrow() const {
    Guard g(lock_);
    return throwExceptions();
}

bool VxOgcWmsLayer::supportedImageSize(int width, int height) const {
    // Copying the reference is guarded: doInitialize may replace it on another thread.
    VxRef<VxOgcWmsCapabilities> caps = capabilities();
    // Before negotiation no size limit is known, so any size is accepted.
    if (!caps) return true;
    return width <= caps->maxWidth && height <= caps->maxHeight;
}

bool VxOgcWmsLayer::largestPicture(int& width, int& height) const {
    VxRef<VxOgcWmsCapabilities> caps = capabilities();
    // False before negotiation, leaving width and height untouched.
    if (!caps) return false;
    width = caps->maxWidth;
    height = caps->maxHeight;
    return true;
}

VxRef<VxCrs> VxOgcWmsLayer::selectRequestCrs(VxRef<VxCrs> viewCrs) {
    Guard g(lock_);
    // Before negotiation WGS 84 longitude/latitude is used; afterwards the view's system when the
    // root layer lists it, else the service's own CRS, else WGS 84.
    if (!capabilities_) return VxCrs::wgs84LongLat();
    if (viewCrs && capabilities_->isCrsSupported(viewCrs)) return viewCrs;
    if (capabilities_->crs) return capabilities_->crs;
    return VxCrs::wgs84LongLat();
}

void VxOgcWmsLayer::initializeHttpRequest(VxHttpRequest& request) const {
    Guard g(lock_);
    request = requestTemplate_;
}

OgcImageFormat VxOgcWmsLayer::chooseFormat() const {
    // Reads capabilities_ without locking or a null check; buildRequest calls it after checking
    // both under lock_.
    const std::vector<OgcImageFormat>& offered = capabilities_->formats;
    auto has = [&](OgcImageFormat f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
    const OgcImageFormat wanted = static_cast<OgcImageFormat>(format_);
    // An offered wanted format wins; otherwise PNG, then, for a transparent layer, GIF and PNG8
    // before JPEG. Example: offered [Jpeg, Gif] gives Gif when transparent and Jpeg when opaque;
    // with none of the four the first offered is used, and PNG for an empty list.
    if (wanted != Auto && has(wanted)) return wanted;
    if (has(Png)) return Png;
    if (transparent_) {
        if (has(Gif)) return Gif;
        if (has(Png8)) return Png8;
    }
    if (has(Jpeg)) return Jpeg;
    if (has(Gif)) return Gif;
    if (has(Png8)) return Png8;
    if (!offered.empty()) return offered.front();
    return Png;
}

VxString VxOgcWmsLayer::buildRequest(int width, int height, double scale, VxRect bounds, VxRef<VxCrs> crs) {
    Guard g(lock_);
    // An empty query means nothing to request: no capabilities or CRS, no visible layer, or a
    // refused time.
    if (!capabilities_ || !crs) return VxString();
    const bool v130 = capabilities_->version != 0;

    RequestWalk walk;
    walk.scale = scale;
    VxRect geo = bounds, second;
    // The area tested against layer bounds is the request box in WGS 84; a second piece reported
    // by projectTo is tested too.
    if (crs->projectTo(VxCrs::wgs84LongLat(), geo, second)) walk.area.push_back(second);
    if (!geo.isNull()) walk.area.push_back(geo);
    for (size_t i = 0; i < topLayers_->size(); ++i) {
        auto* top = dynamic_cast<VxOgcWmsServerLayer*>(topLayers_->get(i).get());
        if (!top) continue;
        // The top-level collector is discarded: there is no group above the top layers to request
        // by name.
        StyleCollector dropped(nullptr);
        walk.walk(*top, dropped, walk.layers, walk.styles);
    }
    if (walk.layers.empty()) return VxString();
    // Lists and ranges of times are the service's to read; a single instant is checked.
    if (checkTime() && !time_.isEmpty() && !time_.contains(",") && !time_.contains("/")) {
        const VxString refusal = timeRefusal(walk.layers);
        if (!refusal.isEmpty()) {
            // A refusal throws when throwExceptions is set; otherwise it is logged, raised as an
            // error event, and no picture is requested.
            if (throwExceptions()) throw VxXOgcWmsError("ogcwmslayer", __LINE__, refusal);
            VxLog::logf(VxLog::Error, "OgcWmsLayer: %1%", refusal);
            VxErrorEventArgs args;
            args.message = refusal;
            VxRuntime::errorEvent().raise(this, args);
            return VxString();
        }
    }

    VxString q = v130 ? "VERSION=1.3.0&REQUEST=GetMap" : "VERSION=1.1.1&REQUEST=GetMap";
    // Only the authority "crs", in any case, is sent as CRS:; every other authority is sent as
    // EPSG:.
    const bool crsAuthority = VxStringUtils::isEqualIgnoreCase(crs->authority(), "crs");
    q += v130 ? (crsAuthority ? "&CRS=CRS:" : "&CRS=EPSG:") : (crsAuthority ? "&SRS=CRS:" : "&SRS=EPSG:");
    q += crs->code();
    auto num = [](double v) { return VxStringBuilder::fixed(v, 6); };
    q += "&BBOX=";
    // The box is swapped only for WMS 1.3.0 and systems whose registry axes are not east then
    // north.
    if (v130 && VxOgcService::switchXY(crs))
        q += num(bounds.miny) + "," + num(bounds.minx) + "," + num(bounds.maxy) + "," + num(bounds.maxx);
    else
        q += num(bounds.minx) + "," + num(bounds.miny) + "," + num(bounds.maxx) + "," + num(bounds.maxy);
    q += "&width=" + VxStringUtils::itoa(width) + "&height=" + VxStringUtils::itoa(height);
    q += "&LAYERS=" + joined(walk.layers) + "&STYLES=";
    // STYLES is sent empty unless some leaf has a style; then every listed layer's style goes, in
    // the order of LAYERS.
    if (walk.sendStyles) q += joined(walk.styles);
    q += VxString("&FORMAT=") + ogcImageFormatMime(chooseFormat());
    if (transparent_) {
        q += "&TRANSPARENT=TRUE";
    } else {
        char hex[8];
        // The background goes as six hex digits, e.g. white as 0xFFFFFF; hex holds those six and
        // the terminator.
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", background_.r, background_.g, background_.b);
        q += VxString("&BGCOLOR=0x") + hex;
    }
    if (!time_.isEmpty()) q += "&TIME=" + time_;
    if (!elevation_.isEmpty()) q += "&ELEVATION=" + elevation_;
    // Dimension values are passed as given, already in key=value form.
    if (!dimensionValues_.isEmpty()) q += "&" + dimensionValues_;
    // The resolution parameter for the current draw ratio is merged into the user's vendor
    // parameters.
    const VxString vendor = withResolution(vendorSpecificParameters_, resolutionParameterInUse(), drawRatio_);
    if (!vendor.isEmpty()) q += "&" + vendor;
    return q;
}

VxWmsResolutionParameter VxOgcWmsLayer::resolutionParameter() const {
    Guard g(lock_);
    return resolutionParameter_;
}

void VxOgcWmsLayer::resolutionParameter(VxWmsResolutionParameter p) {
    {
        Guard g(lock_);
        // As for time: nothing on an unchanged value, otherwise a flush outside lock_ and a bumped
        // counter.
        if (p == resolutionParameter_) return;
        resolutionParameter_ = p;
    }
    flushCache(false);
    changeCounter_.fetch_add(1);
}

VxWmsResolutionParameter VxOgcWmsLayer::resolutionParameterInUse() const {
    Guard g(lock_);
    if (resolutionParameter_ != VxWmsResolutionParameter::Auto) return resolutionParameter_;
    // Auto defers to what the capabilities show, and to None before negotiation.
    return capabilities_ ? capabilities_->resolutionParameter : VxWmsResolutionParameter::None;
}

VxLayer::PrepareResult VxOgcWmsLayer::doPrepare(const UpdateInfo& info) {
    bool changed;
    {
        Guard g(lock_);
        // preparedRatio_ is updated under lock_, and the flush happens after the lock is released.
        changed = info.view.pixelRatio != preparedRatio_;
        preparedRatio_ = info.view.pixelRatio;
    }
    // A kept picture was asked for at the other resolution.
    if (changed) flushCache(false);
    return VxHttpClientLayer::doPrepare(info);
}

void VxOgcWmsLayer::drawAtRatio(double ratio, const std::function<void()>& update) {
    // The base lock, taken first as always, keeps a view drawn on another thread from
    // changing the ratio before this update has built its requests.
    std::lock_guard<std::recursive_mutex> base(layerLock());
    double previous;
    {
        Guard g(lock_);
        previous = drawRatio_;
        // A non-finite, zero or negative ratio falls back to 1, which adds no resolution
        // parameter.
        drawRatio_ = std::isfinite(ratio) && ratio > 0 ? ratio : 1;
    }
    auto restore = [&] {
        Guard g(lock_);
        drawRatio_ = previous;
    };
    // The previous ratio is restored both when update returns and when it throws, so nested calls
    // leave the outer ratio in place.
    try {
        update();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// The update and both presentation builders of the base all run inside drawAtRatio.
void VxOgcWmsLayer::doUpdate(UpdateInfo& info) {
    drawAtRatio(info.view.pixelRatio, [&] { VxHttpClientLayer::doUpdate(info); });
}

void VxOgcWmsLayer::doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) {
    drawAtRatio(info.view.pixelRatio, [&] { VxHttpClientLayer::doCreatePresentation2(info, nodes); });
}

void VxOgcWmsLayer::doCreatePresentation3(UpdateInfo& info, std::vector<VxRef<VxSGNode3>>& nodes) {
    drawAtRatio(info.view.pixelRatio, [&] { VxHttpClientLayer::doCreatePresentation3(info, nodes); });
}

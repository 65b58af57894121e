/*
 * Builds a server layer from one entry of a shared WMTS capabilities record and answers the tile
 * layer's questions about it. The constructor copies the entry's styles into a read-only vector
 * and checks the requested style. Style reads and writes go through a recursive lock. getFixScales
 * and getBoundsOfDataSets both use linkFor to pick a tile matrix set by CRS, so each first checks
 * that the entry has a link.
 */
#include "ogc/ogcwmtsserverlayer.h"

#include "ogc/errors.h"
#include "vx/log.h"
#include "vx/mapview.h"

VX_IMPLEMENT_CLASS(VxOgcWmtsServerLayer, VxLayer, 11)

VxOgcWmtsServerLayer::VxOgcWmtsServerLayer(const VxRef<VxWmtsCapabilities>& capabilities, unsigned int index,
                                           const VxString& style)
    : title(capabilities->layers[index].title),
      capabilities_(capabilities),
      cap_(&capabilities->layers[index]),
      index_(index),
      styles_(new StyleVec()) {
    name(cap_->identifier);
    // The vector must be claimed before it is filled; if the claim fails, a sharing violation is
    // thrown before any style is copied.
    if (!styles_->takeOwnership()) throw VxXSharingViolation("ogcwmtsserverlayer", __LINE__, "styles");
    for (const auto& s : cap_->styles) styles_->push_back(s);
    styles_->markReadOnly();
    this->style(style);
}

// Shares the capabilities record and the entry pointer with other, but gets its own copy of the
// style vector, which is claimed and sealed like the original.
VxOgcWmtsServerLayer::VxOgcWmtsServerLayer(const VxOgcWmtsServerLayer& other, VxOperatorMap* map)
    : VxLayer(other, map),
      title(other.title),
      capabilities_(other.capabilities_),
      cap_(other.cap_),
      index_(other.index_),
      styles_(other.styles_->cloneVec()) {
    // A clone starts with the default style.
    if (!styles_->takeOwnership()) throw VxXSharingViolation("ogcwmtsserverlayer", __LINE__, "styles");
    styles_->markReadOnly();
}

VxOgcWmtsServerLayer::~VxOgcWmtsServerLayer() {
    if (styles_) styles_->releaseOwnership();
}

VxRef<VxEngineObject> VxOgcWmtsServerLayer::cloneWithMap(VxOperatorMap* map) const {
    return VxRef<VxEngineObject>(new VxOgcWmtsServerLayer(*this, map));
}

VxString VxOgcWmtsServerLayer::style() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return style_;
}

// Clearing first makes every outcome defined. For example, "dark" on a layer that lists only
// "default" ends with an empty style_ and a warning. Matching is exact and case-sensitive.
void VxOgcWmtsServerLayer::style(const VxString& name) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    style_ = VxString();
    if (name.isEmpty()) return;
    for (const auto& s : cap_->styles) {
        if (s->identifier == name) {
            style_ = name;
            return;
        }
    }
    VxLog::logf(VxLog::Warning, "WMTS server layer %1%: Style %2% not supported using default style", this->name(),
                name);
}

// Callers must make sure the entry has links, or front() has nothing to return. CRSs compare by
// value; a null crs, or a set without a CRS, never matches, so the first link is used.
const VxWmtsCapabilities::TileMatrixSetLink& VxOgcWmtsServerLayer::linkFor(const VxRef<VxCrs>& crs) const {
    for (const auto& link : cap_->tileMatrixSetLinks) {
        const auto& set = capabilities_->tileMatrixSets[link.tileMatrixSetIndex];
        if (crs && set.crs && *set.crs == *crs) return link;
    }
    return cap_->tileMatrixSetLinks.front();
}

VxRef<VxVec<double>> VxOgcWmtsServerLayer::getFixScales(const VxRef<VxCrs>& crs) const {
    VxRef<VxVec<double>> scales(new VxVec<double>());
    if (cap_->tileMatrixSetLinks.empty()) return scales;
    const auto& set = capabilities_->tileMatrixSets[linkFor(crs).tileMatrixSetIndex];
    // The engine's screen pixel is the standard 0.28 mm one, so the factor is 1 here.
    for (const auto& m : set.tileMatrices)
        scales->push_back(m.scaleDenominator * 0.00028 / VxMapView::kScreenPixelSize);
    return scales;
}

VxRect VxOgcWmtsServerLayer::getBoundsOfDataSets(const VxRef<VxCrs>& crs) const {
    VxRect result;
    if (cap_->tileMatrixSetLinks.empty()) return result;
    const auto& link = linkFor(crs);
    const auto& set = capabilities_->tileMatrixSets[link.tileMatrixSetIndex];
    for (size_t i = 0; i < set.tileMatrices.size() && i < link.limits.size(); ++i) {
        const auto& m = set.tileMatrices[i];
        const auto& l = link.limits[i];
        // Columns run right from topLeftX and rows run down from topLeftY, and the max indices are
        // inclusive, hence the +1. Example: top left (0, 100), spans 10, columns 1..2, rows 0..3
        // give x 10..30 and y 60..100.
        const VxRect r(m.topLeftX + double(l.minTileCol) * m.tileSpanX,
                       m.topLeftY - (double(l.maxTileRow) + 1) * m.tileSpanY,
                       m.topLeftX + (double(l.maxTileCol) + 1) * m.tileSpanX,
                       m.topLeftY - double(l.minTileRow) * m.tileSpanY);
        result.unite(r);
    }
    // Only a non-null result with both CRSs known is mapped; otherwise result stays in the set's
    // own coordinates. When projectTo returns true, the second rectangle it filled is united in as
    // well.
    if (!result.isNull() && set.crs && crs) {
        VxRect second;
        if (set.crs->projectTo(crs, result, second)) result.unite(second);
    }
    return result;
}

/*
 * Models one node of a WMS server's layer tree as a layer set whose children are further server
 * layers. Each node keeps a weak link to its parent and a read-only snapshot of its child list,
 * which is what layers() and getChildLayer() hand out. That snapshot must be rebuilt after
 * children are added, dropped or moved. Once the tree is parsed, three recursive passes run on the
 * root: inheritProperties pushes styles and bounds down, generateUniqueNames names every node, and
 * propagateSupportedCrs lifts the CRS pairs shared by all children up to each parent.
 */
#include "ogc/ogcwmsserverlayer.h"

#include <algorithm>
#include <map>

#include "ogc/errors.h"
#include "vx/stringutils.h"

VX_IMPLEMENT_CLASS(VxOgcWmsServerLayer, VxLayerSet, 11)

VxOgcWmsServerLayer::VxOgcWmsServerLayer() : namedStyles_(new StyleVec()) {
    rebuildReadOnlyLayers();
    if (!namedStyles_->takeOwnership()) throw VxXSharingViolation("ogcwmsserverlayer", __LINE__, "namedStyles");
}

// The base copy always gets true here. A shallow copy then drops the copied children, so it has
// none. A deep copy points each server-layer child it received back at this copy as its parent.
VxOgcWmsServerLayer::VxOgcWmsServerLayer(const VxOgcWmsServerLayer& other, VxOperatorMap* map, bool shallow)
    : VxLayerSet(other, map, true),
      layerBounds(other.layerBounds),
      title(other.title),
      supportedCrs(other.supportedCrs),
      queryable(other.queryable),
      dimensions(other.dimensions),
      style_(other.style()),
      uniqueName_(other.uniqueName_) {
    // The style list is cloned rather than shared, so the copy takes ownership of its own list.
    namedStyles_ = other.namedStyles_->cloneVec();
    if (!namedStyles_->takeOwnership()) throw VxXSharingViolation("ogcwmsserverlayer", __LINE__, "namedStyles");
    // Clearing comes before the rebuild so the read-only snapshot matches the child list that
    // remains.
    if (shallow) clearLayers();
    rebuildReadOnlyLayers();
    if (!shallow) {
        const auto& kids = childLayers();
        for (size_t i = 0; i < kids->size(); ++i)
            if (auto* c = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get())) c->parent(this);
    }
}

// Ownership is released only if the list exists, which balances the take in each constructor.
VxOgcWmsServerLayer::~VxOgcWmsServerLayer() {
    if (namedStyles_) namedStyles_->releaseOwnership();
}

// The operator map is ignored, and the result is always a deep copy with children.
VxRef<VxEngineObject> VxOgcWmsServerLayer::cloneWithMap(VxOperatorMap*) const {
    return VxRef<VxEngineObject>(new VxOgcWmsServerLayer(*this, nullptr, false));
}

VxRef<VxOgcWmsServerLayer> VxOgcWmsServerLayer::shallowCopy() const {
    return VxRef<VxOgcWmsServerLayer>(new VxOgcWmsServerLayer(*this, nullptr, true));
}

// Passing refresh as false lets a caller add many children and then refresh the snapshot once
// through childLayersAdded.
void VxOgcWmsServerLayer::addChildLayer(const VxRef<VxOgcWmsServerLayer>& child, bool refresh) {
    addLayer(VxRef<VxLayer>(child.get()));
    child->parent(this);
    if (refresh) rebuildReadOnlyLayers();
}

void VxOgcWmsServerLayer::parent(VxLayerSet* p) { parent_ = p; }

// This is null once the parent has been destroyed, because only a weak reference is held.
VxRef<VxLayerSet> VxOgcWmsServerLayer::parent() const { return parent_.lock(); }

VxRef<VxOgcWmsServerLayer> VxOgcWmsServerLayer::getChildLayer(unsigned int index) const {
    // The index goes into the read-only snapshot, so children added with refresh false stay
    // invisible until it is rebuilt. A child that is not a server layer yields null.
    return VxRef<VxOgcWmsServerLayer>(dynamic_cast<VxOgcWmsServerLayer*>(readOnlyLayers_->get(index).get()));
}

void VxOgcWmsServerLayer::onLayerMoved() { rebuildReadOnlyLayers(); }

void VxOgcWmsServerLayer::rebuildReadOnlyLayers() {
    // A shallow copy of the live child list is marked read-only, so callers of layers() cannot
    // change the tree through it.
    VxRef<VxRefVec<VxLayer>> ro = childLayers()->shallowCopy();
    ro->markReadOnly();
    readOnlyLayers_ = ro;
}

// Searches depth-first: each child's own name is tested before its subtree, and its subtree before
// the next sibling, so the first match in that order wins. The node it is called on is never
// compared itself.
VxRef<VxOgcWmsServerLayer> VxOgcWmsServerLayer::findLayerByUniqueName(const VxString& name) const {
    const auto& kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i) {
        auto* c = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get());
        if (!c) continue;
        if (c->uniqueName_ == name) return VxRef<VxOgcWmsServerLayer>(c);
        if (auto found = c->findLayerByUniqueName(name)) return found;
    }
    return nullptr;
}

VxString VxOgcWmsServerLayer::style() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return style_;
}

void VxOgcWmsServerLayer::style(const VxString& name) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    style_ = name;
}

// Only when projectTo reports a second rect (a split extent) is it united with r; null bounds or a
// null CRS return the stored bounds unchanged.
VxRect VxOgcWmsServerLayer::getBoundsOfDataSets(const VxRef<VxCrs>& crs) const {
    VxRect r = layerBounds;
    if (r.isNull() || !crs) return r;
    VxRect second;
    if (VxCrs::wgs84LongLat()->projectTo(crs, r, second)) r.unite(second);
    return r;
}

// Builds the name followed by the ids of the enabled children. For example, a layer "root" whose
// enabled children give "a" and "b" yields "root(a,b)", one with no enabled children yields
// "root()", and a disabled layer yields an empty string.
VxString VxOgcWmsServerLayer::cacheId() const {
    if (!enabled()) return VxString();
    VxString id = name() + "(";
    bool first = true;
    const auto& kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i) {
        const VxRef<VxLayer>& c = kids->get(i);
        if (!c || !c->enabled()) continue;
        if (!first) id += ",";
        id += c->cacheId();
        first = false;
    }
    id += ")";
    return id;
}

void VxOgcWmsServerLayer::onEnabledChanged() {
    // Enabling or disabling a node is passed up, so the tree's owner hears about it.
    if (VxRef<VxLayerSet> p = parent()) p->onEnabledChanged();
}

// Works top-down: a node appends its parent's styles and takes the parent's bounds if its own are
// null before its children run. Each node therefore carries the styles of all its ancestors. A
// node's list is marked read-only only after its children have copied from it.
void VxOgcWmsServerLayer::inheritProperties() {
    if (VxRef<VxLayerSet> p = parent()) {
        if (auto* sp = dynamic_cast<VxOgcWmsServerLayer*>(p.get())) {
            namedStyles_->addRange(*sp->namedStyles_);
            if (layerBounds.isNull()) layerBounds = sp->layerBounds;
        }
    }
    const auto& kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i)
        if (auto* c = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get())) c->inheritProperties();
    namedStyles_->markReadOnly();
}

// Seeding the empty name makes every nameless layer take the numbered form, so the first becomes
// "layer.1" and the next "layer.2".
void VxOgcWmsServerLayer::generateUniqueNames() {
    std::map<VxString, int> counts;
    counts[VxString()] = 0;
    generateUniqueNames(counts);
}

// Walks the tree in pre-order with one shared map of names already used. When a name repeats, its
// counter goes up and a suffix is added: a second "roads" becomes "roads.1". That generated name
// is recorded too, so a later layer really named "roads.1" becomes "roads.1.1".
void VxOgcWmsServerLayer::generateUniqueNames(std::map<VxString, int>& counts) {
    const VxString n = name();
    auto it = counts.find(n);
    if (it != counts.end()) {
        int count = ++it->second;
        VxString unique = (n.isEmpty() ? VxString("layer") : n) + "." + VxStringUtils::itoa(count);
        counts[unique] = 0;
        uniqueName_ = unique;
    } else {
        counts[n] = 0;
        uniqueName_ = n;
    }
    const auto& kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i)
        if (auto* c = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get())) c->generateUniqueNames(counts);
}

// Works bottom-up: children are merged first, and then a pair joins this node's list only if every
// child lists it. For example, children listing {EPSG 3857, EPSG 4326} and {EPSG 4326} add EPSG
// 4326 to the parent. A leaf returns without sorting its list.
void VxOgcWmsServerLayer::propagateSupportedCrs() {
    const auto& kids = childLayers();
    if (kids->size() == 0) return;
    std::map<CrsPair, size_t> occurrences;
    size_t childCount = 0;
    for (size_t i = 0; i < kids->size(); ++i) {
        auto* c = dynamic_cast<VxOgcWmsServerLayer*>(kids->get(i).get());
        // The count covers every entry in the child list, including any that are not server
        // layers, and a pair must reach this count to be merged.
        ++childCount;
        if (!c) continue;
        c->propagateSupportedCrs();
        // A pair listed twice by one child still counts once for it: only pairs that
        // every child supports may be requested for the parent.
        std::vector<CrsPair> own = c->supportedCrs;
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        for (const CrsPair& p : own) ++occurrences[p];
    }
    std::vector<CrsPair> merged = supportedCrs;
    for (const auto& [pair, count] : occurrences)
        if (count == childCount) merged.push_back(pair);
    // The parent's own pairs plus the merged ones are sorted and deduplicated, so running the pass
    // again adds nothing.
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    supportedCrs = std::move(merged);
}

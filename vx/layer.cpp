/*
 * Implements layers and layer sets: building them from parsed parameters, copying them for clones,
 * reading and writing configuration, and the default update steps. Name, condition and user
 * properties share one mutex, nameMutex_. A set's child list has its own mutex, and readers
 * iterate a snapshot from childLayers, so no lock is held while children run. The base update
 * hooks do nothing and doPrepare asks for an update. VxLayerSet passes preparation, bounds and
 * deep cache flushes on to each child.
 */
#include "vx/layer.h"

#include <cfloat>

#include <tinyxml.h>

#include "vx/attributeset.h"
#include "vx/condition.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

// Both use module code 0. VxLayerSet's runtime class names VxLayer as parent, so
// isKindOf(VxLayer::runtimeClass()) holds for a set.
VX_IMPLEMENT_CLASS(VxLayer, VxEngineObject, 0)
VX_IMPLEMENT_CLASS(VxLayerSet, VxLayer, 0)

VxLayer::VxLayer() = default;

VxLayer::VxLayer(const VxLayerSetParams& p)
    : name_(p.name), condition_(p.condition), userProperties_(p.userProperties), enabled_(p.enabled),
      enabledDuringQuickUpdates_(p.enabledDuringQuickUpdates), minScale_(p.minScale), maxScale_(p.maxScale),
      opacity_(p.opacity) {}

// Name and condition are read through the locked getters. The condition is shared with the
// original, not copied.
VxLayer::VxLayer(const VxLayer& other, VxOperatorMap* map)
    : VxEngineObject(other), name_(other.name()), condition_(other.condition()), enabled_(other.enabled()),
      enabledDuringQuickUpdates_(other.enabledDuringQuickUpdates()), minScale_(other.minScale_),
      maxScale_(other.maxScale_), opacity_(other.opacity_) {
    // User properties are copied into a new set, so the clone can change them without affecting
    // the original.
    if (VxRef<VxAttributeSet> a = other.userProperties()) userProperties_ = new VxAttributeSet(*a);
    // Records the pair so that find(&other) on the same map answers with this copy.
    if (map) map->put(&other, this);
}

VxRef<VxCondition> VxLayer::condition() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return condition_;
}

void VxLayer::condition(const VxRef<VxCondition>& c) {
    std::lock_guard<std::mutex> g(nameMutex_);
    condition_ = c;
}

bool VxLayer::conditionHolds() const {
    VxRef<VxCondition> c = condition();
    // A missing condition always passes. The reference is fetched under the lock, but evaluate
    // runs after the lock is released.
    return !c || c->evaluate();
}

VxRef<VxAttributeSet> VxLayer::userProperties() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return userProperties_;
}

void VxLayer::userProperties(const VxRef<VxAttributeSet>& a) {
    std::lock_guard<std::mutex> g(nameMutex_);
    userProperties_ = a;
}

// The current reference is captured before any property is read. Children are collected into
// p.children, which the VxLayerSet constructor adds in order.
void VxLayer::readCoreProperties(VxXmlParserContext& ctx, const TiXmlElement* e, VxLayerSetParams& p) {
    p.reference = ctx.currentReference();
    VxXmlParser::readProperty(ctx, e, "Condition", "Condition", p.condition, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Enabled", "bool", p.enabled, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "EnabledDuringQuickUpdates", "bool", p.enabledDuringQuickUpdates, __FILE__,
                              __LINE__);
    VxXmlParser::readProperty(ctx, e, "MaxScale", "double", p.maxScale, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "MinScale", "double", p.minScale, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Name", "String", p.name, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Opacity", "double", p.opacity, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "UserProperties", "AttributeSet", p.userProperties, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Layers", "Layers", p.children, __FILE__, __LINE__);
}

void VxLayer::writeCoreProperties(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* e) const {
    if (VxRef<VxCondition> c = condition()) c->toXml(s, resources, e, "Condition", "Condition", false);
    // Values equal to their defaults (true flags, min scale 0, empty name, opacity 1, no or empty
    // user set) are not written, which keeps the output minimal.
    if (!enabled()) e->SetAttribute("Enabled", "false");
    if (!enabledDuringQuickUpdates()) e->SetAttribute("EnabledDuringQuickUpdates", "false");
    // 0 is this engine's own "no upper limit", the same as the largest double.
    if (maxScale_ > 0 && maxScale_ != DBL_MAX) s.saveDoubleProperty(e, "MaxScale", maxScale_);
    if (minScale_ != 0) s.saveDoubleProperty(e, "MinScale", minScale_);
    const VxString n = name();
    if (!n.isEmpty()) s.saveStringProperty(e, "Name", n);
    if (opacity_ != 1.0) s.saveDoubleProperty(e, "Opacity", opacity_);
    if (VxRef<VxAttributeSet> a = userProperties(); a && !a->empty())
        a->toXml(s, resources, e, "UserProperties", "AttributeSet", false);
    // A subclass reporting dontSaveLayers writes no children. Otherwise children go into a Layers
    // property element, each written with type Layer and no property name, and null entries are
    // skipped.
    if (dontSaveLayers()) return;
    VxRef<VxRefVec<VxLayer>> children = layers();
    if (!children || children->size() == 0) return;
    TiXmlElement* holder = VxXmlSerializer::propertyElement(e, "Layers");
    for (size_t i = 0; i < children->size(); ++i)
        if (VxRef<VxLayer> c = (*children)[i]) c->toXml(s, resources, holder, nullptr, "Layer", false);
}

VxLayer::~VxLayer() = default;

VxString VxLayer::name() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return name_;
}

void VxLayer::name(const VxString& n) {
    std::lock_guard<std::mutex> g(nameMutex_);
    name_ = n;
}

void VxLayer::enabled(bool on) {
    // exchange returns the previous value, so onEnabledChanged runs only on a real change. Setting
    // true twice calls it once.
    if (enabled_.exchange(on) != on) onEnabledChanged();
}

bool VxLayer::visibleAtScale(double scale) const {
    // A limit of 0 or less turns that side off, and both limits are inclusive. With min 1000 and
    // max 0, scale 500 is hidden and scale 1000 is shown.
    if (minScale_ > 0 && scale < minScale_) return false;
    if (maxScale_ > 0 && scale > maxScale_) return false;
    return true;
}

VxRect VxLayer::getBoundsOfDataSets(const VxRef<VxCrs>&) const { return VxRect(); }

VxLayer::PrepareResult VxLayer::doPrepare(const UpdateInfo&) { return PrepareUpdate; }
void VxLayer::doUpdate(UpdateInfo&) {}
void VxLayer::doCreatePresentation2(UpdateInfo&, std::vector<VxRef<VxSGNode2>>&) {}
void VxLayer::doCreatePresentation3(UpdateInfo&, std::vector<VxRef<VxSGNode3>>&) {}
void VxLayer::doUpdateCompleted(UpdateInfo&) {}
// The deep flag matters only in VxLayerSet. The base flushes its own cache through doFlushCache.
void VxLayer::flushCache(bool) { doFlushCache(); }

VxLayerSet::VxLayerSet() : children_(new VxRefVec<VxLayer>()) {}

VxLayerSet::VxLayerSet(const VxLayerSetParams& p) : VxLayer(p), children_(new VxRefVec<VxLayer>()) {
    for (auto& c : p.children) children_->add(c);
}

// With copyChildren false the clone starts empty. Otherwise each child of a snapshot is cloned
// with the same map, and a clone that is null or not a VxLayer is dropped.
VxLayerSet::VxLayerSet(const VxLayerSet& other, VxOperatorMap* map, bool copyChildren)
    : VxLayer(other, map), children_(new VxRefVec<VxLayer>()) {
    if (!copyChildren) return;
    const VxRef<VxRefVec<VxLayer>> kids = other.childLayers();
    for (size_t i = 0; i < kids->size(); ++i) {
        const VxRef<VxLayer>& c = kids->get(i);
        if (!c) continue;
        VxRef<VxEngineObject> copy = c->cloneWithMap(map);
        if (VxLayer* l = dynamic_cast<VxLayer*>(copy.get())) children_->add(VxRef<VxLayer>(l));
    }
}

VxLayerSet::~VxLayerSet() = default;

void VxLayerSet::addLayer(const VxRef<VxLayer>& layer) {
    std::lock_guard<std::mutex> g(childrenMutex_);
    children_->add(layer);
}

void VxLayerSet::clearLayers() {
    std::lock_guard<std::mutex> g(childrenMutex_);
    children_->clear();
}

VxRef<VxRefVec<VxLayer>> VxLayerSet::childLayers() const {
    // The copy is allocated before taking the lock, so the critical section only copies
    // references. Callers can iterate the result while others add or clear children.
    VxRef<VxRefVec<VxLayer>> copy(new VxRefVec<VxLayer>());
    std::lock_guard<std::mutex> g(childrenMutex_);
    copy->addRange(*children_);
    return copy;
}

size_t VxLayerSet::layerCount() const {
    std::lock_guard<std::mutex> g(childrenMutex_);
    return children_->size();
}

void VxLayerSet::getMyChildObjects(std::vector<VxRef<VxEngineObject>>& out) const {
    const VxRef<VxRefVec<VxLayer>> kids = childLayers();
    // Entries are passed on as they are, null ones included. findChildObject skips the nulls.
    for (size_t i = 0; i < kids->size(); ++i) out.push_back(VxRef<VxEngineObject>(kids->get(i).get()));
}

VxRect VxLayerSet::getBoundsOfDataSets(const VxRef<VxCrs>& crs) const {
    const VxRef<VxRefVec<VxLayer>> kids = childLayers();
    VxRect r;
    for (size_t i = 0; i < kids->size(); ++i)
        if (const VxRef<VxLayer>& c = kids->get(i)) r.unite(c->getBoundsOfDataSets(crs));
    return r;
}

VxLayer::PrepareResult VxLayerSet::doPrepare(const UpdateInfo& info) {
    const VxRef<VxRefVec<VxLayer>> kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i)
        if (const VxRef<VxLayer>& c = kids->get(i)) c->doPrepare(info);
    return PrepareUpdate;
}

void VxLayerSet::flushCache(bool deep) {
    // The set's own cache is flushed first, and its children only on a deep flush.
    VxLayer::flushCache(deep);
    if (!deep) return;
    const VxRef<VxRefVec<VxLayer>> kids = childLayers();
    for (size_t i = 0; i < kids->size(); ++i)
        if (const VxRef<VxLayer>& c = kids->get(i)) c->flushCache(deep);
}

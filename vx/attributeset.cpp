/*
 * Keeps name/value text pairs in a vector in the order they were first set, and every accessor
 * takes one mutex. set overwrites a matching name where it stands or appends, and get returns the
 * match or the caller's fallback. toXml writes one Attribute child per pair, and fromXml rebuilds
 * the set through set, so a repeated name keeps its first position but takes its last value.
 */
#include "vx/attributeset.h"

#include <algorithm>

#include <tinyxml.h>

#include "vx/xmlparsercontext.h"
#include "vx/xmlserializer.h"

VX_IMPLEMENT_CLASS(VxAttributeSet, VxEngineObject, 0)

VxAttributeSet::VxAttributeSet(const VxAttributeSet& other) : VxEngineObject(other), entries_(other.entries()) {}
VxAttributeSet::~VxAttributeSet() = default;

VxRef<VxEngineObject> VxAttributeSet::cloneWithMap(VxOperatorMap* map) const {
    VxRef<VxAttributeSet> copy(new VxAttributeSet(*this));
    // A null map skips recording the pair from original to copy.
    if (map) map->put(this, copy.get());
    return copy;
}

void VxAttributeSet::set(const VxString& name, const VxString& value) {
    std::lock_guard<std::mutex> g(mutex_);
    // This is a linear scan, and names are unique because set never appends an existing one.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    if (it != entries_.end()) it->second = value;
    else entries_.emplace_back(name, value);
}

VxString VxAttributeSet::get(const VxString& name, const VxString& fallback) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (const Entry& e : entries_)
        if (e.first == name) return e.second;
    return fallback;
}

bool VxAttributeSet::has(const VxString& name) const {
    std::lock_guard<std::mutex> g(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
}

std::vector<VxAttributeSet::Entry> VxAttributeSet::entries() const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_;
}

bool VxAttributeSet::empty() const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_.empty();
}

void VxAttributeSet::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                           const char* propertyName, const char*, bool isPublic) const {
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("AttributeSet");
    if (isPublic) e->SetAttribute("Public", "true");
    // This iterates over a snapshot, so the lock is released before the XML is built.
    for (const Entry& entry : entries()) {
        auto* a = new TiXmlElement("Attribute");
        a->SetAttribute("Name", entry.first.str());
        a->SetAttribute("Value", entry.second.str());
        e->LinkEndChild(a);
    }
    // The element goes under parent, or under resources when parent is null.
    VxXmlSerializer::placeElement(parent ? parent : resources, propertyName, e);
    s.addObject(this, e);
}

VxRef<VxRefCnt> VxAttributeSet::fromXml(VxXmlParserContext& ctx, const TiXmlElement* element) {
    VxRef<VxAttributeSet> set(new VxAttributeSet);
    for (const TiXmlElement* a = element->FirstChildElement(); a; a = a->NextSiblingElement()) {
        const char* name = a->Attribute("Name");
        // Wrongly named children, or those whose Name is missing or empty, are reported and
        // skipped.
        if (a->ValueStr() != "Attribute" || !name || !*name) {
            ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, a, "Attribute",
                                                              "AttributeSet");
            continue;
        }
        const char* value = a->Attribute("Value");
        // A missing Value is stored as an empty text.
        set->set(name, value ? value : "");
    }
    return set;
}

#pragma once
// User attributes of an engine object: named texts in the order they were set.
#include <mutex>
#include <utility>
#include <vector>

#include "vx/engineobject.h"
#include "vx/export.h"

class VxXmlParserContext;

class VX_EXPORT VxAttributeSet : public VxEngineObject {
    VX_DECLARE_CLASS()
public:
    using Entry = std::pair<VxString, VxString>;

    VxAttributeSet() = default;
    VxAttributeSet(const VxAttributeSet& other);
    ~VxAttributeSet() override;

    VxString myRuntimeClassName() const override { return "AttributeSet"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    // A second value under a name replaces the first in its place.
    void set(const VxString& name, const VxString& value);
    VxString get(const VxString& name, const VxString& fallback = VxString()) const;
    bool has(const VxString& name) const;
    std::vector<Entry> entries() const;
    bool empty() const;

    // <AttributeSet><Attribute Name="..." Value="..."/>...</AttributeSet>
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;
    static VxRef<VxRefCnt> fromXml(VxXmlParserContext& ctx, const TiXmlElement* element);

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

#pragma once
// A layer's condition: the layer takes part in a view only while the runtime variable
// holds the expected value (or, negated, any other). Lets one file serve several uses
// of a map, switched by the application.
#include "vx/engineobject.h"
#include "vx/export.h"

class VxXmlParserContext;

class VX_EXPORT VxCondition : public VxEngineObject {
    VX_DECLARE_CLASS()
public:
    VxCondition(const VxString& variable, const VxString& value, bool negate = false);
    ~VxCondition() override;

    VxString myRuntimeClassName() const override { return "Condition"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    const VxString& variable() const { return variable_; }
    const VxString& value() const { return value_; }
    bool negate() const { return negate_; }
    bool evaluate() const;

    // <Condition Variable="..." Value="..." [Negate="true"]/>
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;
    static VxRef<VxRefCnt> fromXml(VxXmlParserContext& ctx, const TiXmlElement* element);

private:
    VxString variable_, value_;
    bool negate_;
};

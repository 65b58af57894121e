/*
 * Holds a runtime variable name, an expected value and a negate flag, and answers whether the
 * variable currently matches. Instances are built from a Condition XML element by fromXml, written
 * back by toXml, and copied by cloneWithMap, which records the original-to-copy pair in the
 * operator map when one is given.
 */
#include "vx/condition.h"

#include <tinyxml.h>

#include "vx/runtime.h"
#include "vx/xmlparsercontext.h"
#include "vx/xmlserializer.h"

VX_IMPLEMENT_CLASS(VxCondition, VxEngineObject, 0)

VxCondition::VxCondition(const VxString& variable, const VxString& value, bool negate)
    : variable_(variable), value_(value), negate_(negate) {}
VxCondition::~VxCondition() = default;

VxRef<VxEngineObject> VxCondition::cloneWithMap(VxOperatorMap* map) const {
    VxRef<VxCondition> copy(new VxCondition(variable_, value_, negate_));
    // The pair is recorded so that other objects being cloned with the same map can find this copy
    // in place of the original.
    if (map) map->put(this, copy.get());
    return copy;
}

// The flag flips the comparison: with value "night", a variable holding "night" yields true, or
// false when negated.
bool VxCondition::evaluate() const { return (VxRuntime::variable(variable_) == value_) != negate_; }

void VxCondition::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
                        const char*, bool isPublic) const {
    // When predefinedToXml reports the object as handled, no Condition element is written.
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("Condition");
    if (isPublic) e->SetAttribute("Public", "true");
    e->SetAttribute("Variable", variable_.str());
    e->SetAttribute("Value", value_.str());
    if (negate_) e->SetAttribute("Negate", "true");
    VxXmlSerializer::placeElement(parent ? parent : resources, propertyName, e);
    s.addObject(this, e);
}

// A missing Value reads as an empty string, and only Negate exactly "true" negates; "True" or "1"
// leave it false.
VxRef<VxRefCnt> VxCondition::fromXml(VxXmlParserContext& ctx, const TiXmlElement* element) {
    const char* variable = element->Attribute("Variable");
    if (!variable || !*variable)
        return ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, element, "Variable");
    const char* value = element->Attribute("Value");
    const char* negate = element->Attribute("Negate");
    return VxRef<VxRefCnt>(new VxCondition(variable, value ? value : "", negate && VxString(negate) == "true"));
}

#pragma once
// Reads configuration properties. A property of an element <Class> is either the
// attribute Property="text" or the child element <Class.Property> holding text, or one
// object element (a registered class, a core value such as <Crs Value="EPSG:3035"/>,
// <ResourceReference Value="name"/> or <PredefinedObject Value="Crs.Wgs84LongLat"/>);
// a "Layers" property holds any number of layer elements.
#include <optional>
#include <vector>

#include "vx/errorhandler.h"
#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"
#include "vx/valuetypeadapt.h"
#include "vx/vec.h"
#include "vx/xmlparsercontext.h"

class TiXmlElement;
class VxLayer;

class VX_EXPORT VxXmlParser {
public:
    // The value of one property, converted for typeName: ValueTypeAdapt<VxString|bool|int|
    // double|VxColor> for String, bool, int, double and Color; VxVec<VxString> for Strings;
    // VxVec<VxRef<VxLayer>> for Layers; the object for Crs, Condition, AttributeSet and
    // class names; a registered converter's result for its type. Null when absent (or
    // VxXXmlRequiredValueMissing when required); VxXXmlTypeConversionFailed for a value
    // of another type. ctx.valueText() holds the offending text afterwards.
    static VxRef<VxRefCnt> parsePropertyGeneric(VxXmlParserContext& ctx, const TiXmlElement* element,
                                                const char* property, const char* typeName, bool required = false);

    // Builds the object an element describes; what cannot be built goes to the error
    // handler, whose result is returned.
    static VxRef<VxRefCnt> parseObject(VxXmlParserContext& ctx, const TiXmlElement* element);

    // Whether a core reader exists for this element name (AttributeSet, Condition, Crs,
    // Color, Strings, RasterLayer).
    static bool isCoreClass(const VxString& name);

    // Typed extraction: reads the property into out and tells whether it was set. A value
    // of the wrong type goes to ErrorHandler::propertyValueOfIncompatibleType and an
    // absent required one to ErrorHandler::requiredPropertyValueMissing; a non-null answer
    // of the handler stands for the value.
    template <class T>
    static bool readProperty(VxXmlParserContext& ctx, const TiXmlElement* element, const char* property,
                             const char* typeName, std::optional<T>& out, bool required, const char* file,
                             int line) {
        VxRef<VxRefCnt> v = fetch(ctx, element, property, typeName, required, file, line);
        T value{};
        if (!v) return false;
        if (!extract(v, value)) {
            v = ctx.errorHandler().propertyValueOfIncompatibleType(file, line, ctx, element, property, typeName);
            if (!v || !extract(v, value)) return false;
        }
        out = std::move(value);
        return true;
    }
    template <class T>
    static bool readProperty(VxXmlParserContext& ctx, const TiXmlElement* element, const char* property,
                             const char* typeName, T& out, const char* file, int line) {
        std::optional<T> v;
        if (!readProperty(ctx, element, property, typeName, v, false, file, line)) return false;
        out = std::move(*v);
        return true;
    }

    template <class T>
    static bool extract(const VxRef<VxRefCnt>& v, T& out) {
        if (auto* a = dynamic_cast<ValueTypeAdapt<T>*>(v.get())) {
            out = a->value();
            return true;
        }
        return false;
    }
    template <class T>
    static bool extract(const VxRef<VxRefCnt>& v, VxRef<T>& out) {
        out = v.cast<T>();
        return bool(out);
    }
    template <class T>
    static bool extract(const VxRef<VxRefCnt>& v, std::vector<T>& out) {
        if (auto* a = dynamic_cast<VxVec<T>*>(v.get())) {
            out.assign(a->begin(), a->end());
            return true;
        }
        return false;
    }

private:
    static void reportUnread(VxXmlParserContext& ctx, const TiXmlElement* element);
    static VxRef<VxRefCnt> fetch(VxXmlParserContext& ctx, const TiXmlElement* element, const char* property,
                                 const char* typeName, bool required, const char* file, int line);
};

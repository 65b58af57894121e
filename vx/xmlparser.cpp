/*
 * Turns configuration XML elements into reference-counted values and objects. parseObject resolves
 * ResourceReference and PredefinedObject elements through the context or the runtime. Any other
 * element goes to a registered class description or to a core reader, and afterwards properties
 * the reader never asked for are reported. parsePropertyGeneric finds one property, either as an
 * attribute or as a <Class.Property> child. It converts the property's text by type name, or
 * parses its single object element. fetch wraps it so that conversion failures and missing values
 * go to the error handler. Each property lookup records its name in the context, and reportUnread
 * later consumes that list for each element.
 */
#include "vx/xmlparser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <tinyxml.h>

#include "vx/errors.h"
#include "vx/attributeset.h"
#include "vx/classmetadata.h"
#include "vx/condition.h"
#include "vx/crs.h"
#include "vx/dataset.h"
#include "vx/layer.h"
#include "vx/palette.h"
#include "vx/rasterlayer.h"
#include "vx/tilelayer.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"

namespace {

using CoreReader = VxRef<VxRefCnt> (*)(VxXmlParserContext&, const TiXmlElement*);

// The text parsers here signal bad input only through this exception. fetch turns it into a
// handler call, and readColor catches it to report its own way.
[[noreturn]] void conversionFailed() { VX_THROW(VxXXmlTypeConversionFailed); }

// Exact and case-sensitive, with no trimming: "True" or " true" fails.
bool parseBool(const std::string& t) {
    if (t == "true" || t == "1") return true;
    if (t == "false" || t == "0") return false;
    conversionFailed();
}

// Trims the text, reads it in base 10 and requires the whole text to be consumed. Reading as long
// long lets out-of-int values be rejected rather than wrapped: "3000000000" fails. errno is
// cleared first because strtoll only sets it on overflow.
int parseInt(const std::string& t) {
    const std::string s = VxString(t).trimmed().str();
    if (s.empty()) conversionFailed();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || *end || v < INT_MIN || v > INT_MAX) conversionFailed();
    return static_cast<int>(v);
}

// Rejects trailing text and non-finite results, so "1e999", which yields infinity, fails.
double parseDouble(const std::string& t) {
    const std::string s = VxString(t).trimmed().str();
    if (s.empty()) conversionFailed();
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end || !std::isfinite(v)) conversionFailed();
    return v;
}

// "#RRGGBB" or "#RRGGBBAA".
VxColor parseColorText(const std::string& t) {
    // Example: "#FF8000" gives v = 0xFF8000, which becomes red 255, green 128, blue 0, alpha 255.
    // With nine characters the last two digits are alpha.
    if ((t.size() != 7 && t.size() != 9) || t[0] != '#' ||
        t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        conversionFailed();
    const unsigned long v = std::stoul(t.substr(1), nullptr, 16);
    if (t.size() == 7) return VxColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255);
    return VxColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// A missing Value, or one fromUrn rejects, goes to the handler, and the handler's result is
// returned in place of a Crs.
VxRef<VxRefCnt> readCrs(VxXmlParserContext& ctx, const TiXmlElement* e) {
    const char* v = e->Attribute("Value");
    if (!v) return ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, e, "Value");
    try {
        return VxCrs::fromUrn(v);
    } catch (const VxException&) {
        ctx.valueText(v);
        return ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, e, "Value", "Crs");
    }
}

// Red, Green and Blue are required; Alpha is optional and defaults to 255. Each value must be an
// integer from 0 to 255. Unparsable text leaves n at -1 and so gives the same incompatible-type
// report. valueText holds the current component's text for the handler and is cleared once all are
// read.
VxRef<VxRefCnt> readColor(VxXmlParserContext& ctx, const TiXmlElement* e) {
    int c[4] = {255, 255, 255, 255};
    const char* names[4] = {"Red", "Green", "Blue", "Alpha"};
    for (int i = 0; i < 4; ++i) {
        const char* v = e->Attribute(names[i]);
        if (!v) {
            if (i < 3) return ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, e, names[i]);
            continue;
        }
        ctx.valueText(v);
        int n = -1;
        try {
            n = parseInt(v);
        } catch (const VxXXmlTypeConversionFailed&) {
        }
        if (n < 0 || n > 255)
            return ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, e, names[i], "Color");
        c[i] = n;
    }
    ctx.valueText(VxString());
    return VxRef<VxRefCnt>(new ValueTypeAdapt<VxColor>(VxColor(c[0], c[1], c[2], c[3])));
}

// Each <String> child adds its text, or an empty string when it has none. Other children are
// reported and skipped, and the handler's answer is ignored, so the list is still returned.
VxRef<VxRefCnt> readStrings(VxXmlParserContext& ctx, const TiXmlElement* e) {
    VxRef<VxVec<VxString>> list(new VxVec<VxString>);
    for (const TiXmlElement* s = e->FirstChildElement(); s; s = s->NextSiblingElement()) {
        if (s->ValueStr() != "String") {
            ctx.valueText(s->ValueStr());
            ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, s, "String", "Strings");
            continue;
        }
        list->push_back(s->GetText() ? s->GetText() : "");
    }
    return list;
}

// Built once, on first call. It maps an element name to the reader used when no registered class
// has that name.
const std::map<std::string, CoreReader>& coreReaders() {
    static const std::map<std::string, CoreReader> readers = {
        {"AttributeSet", &VxAttributeSet::fromXml}, {"Color", &readColor},
        {"Condition", &VxCondition::fromXml},       {"Crs", &readCrs},
        {"RasterLayer", &VxRasterLayer::fromXml},   {"Strings", &readStrings},
        {"TileLayer", &VxTileLayer::fromXml},
    };
    return readers;
}

// Also false for a null v, since dynamic_cast of a null pointer yields null.
template <class T>
bool holds(const VxRef<VxRefCnt>& v) {
    return dynamic_cast<T*>(v.get()) != nullptr;
}

// Checks an already parsed object against the requested type name. A name that is neither listed
// nor has a converter, such as a class name, is accepted without a check.
bool isOfType(const VxRef<VxRefCnt>& v, const std::string& type, VxXmlParserContext& ctx) {
    if (type == "String") return holds<ValueTypeAdapt<VxString>>(v);
    if (type == "bool") return holds<ValueTypeAdapt<bool>>(v);
    if (type == "int") return holds<ValueTypeAdapt<int>>(v);
    if (type == "double") return holds<ValueTypeAdapt<double>>(v);
    if (type == "Color") return holds<ValueTypeAdapt<VxColor>>(v);
    if (type == "Strings") return holds<VxVec<VxString>>(v);
    if (type == "Crs") return holds<VxCrs>(v);
    if (type == "Condition") return holds<VxCondition>(v);
    if (type == "AttributeSet") return holds<VxAttributeSet>(v);
    if (type == "Layer") return holds<VxLayer>(v);
    if (type == "DataSet") return holds<VxDataSet>(v);
    // Enumerations read through a converter hold their number.
    if (ctx.findTypeConverter(type)) return holds<ValueTypeAdapt<int>>(v);
    return true;
}

// Sets valueText first so any failure can name the text. Strings splits on commas: "a,b" gives
// {"a", "b"}. A converter's result is returned as it is; a type with no text form fails.
VxRef<VxRefCnt> convertText(VxXmlParserContext& ctx, const std::string& text, const std::string& type) {
    ctx.valueText(text);
    VxRef<VxRefCnt> v;
    if (type == "String") v = new ValueTypeAdapt<VxString>(text);
    else if (type == "bool") v = new ValueTypeAdapt<bool>(parseBool(text));
    else if (type == "int") v = new ValueTypeAdapt<int>(parseInt(text));
    else if (type == "double") v = new ValueTypeAdapt<double>(parseDouble(text));
    else if (type == "Color") v = new ValueTypeAdapt<VxColor>(parseColorText(text));
    else if (type == "Strings") {
        const std::vector<VxString> parts = VxStringUtils::split(text, ",");
        v = new VxVec<VxString>(parts.begin(), parts.end());
    }
    else if (type == "Crs") {
        try {
            v = VxCrs::fromUrn(text);
        } catch (const VxException&) {
            conversionFailed();
        }
    } else if (auto convert = ctx.findTypeConverter(type)) {
        return convert(text, ctx);
    } else {
        conversionFailed();
    }
    return v;
}

// Returns the first child named <Class.Property>, e.g. <Layer.Color> for property Color of
// <Layer>. Later children with the same name are never seen.
const TiXmlElement* propertyElement(const TiXmlElement* element, const char* property) {
    const std::string name = element->ValueStr() + "." + property;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
        if (c->ValueStr() == name) return c;
    return nullptr;
}

}  // namespace

// Looks only at core readers; classes registered in a context are not considered.
bool VxXmlParser::isCoreClass(const VxString& name) { return coreReaders().count(name.str()) != 0; }

// Order: an attribute, then a property child whose text goes to a converter, then plain text
// conversion, then the Layers list, then a single object element. A holder that has element
// children has its text ignored.
VxRef<VxRefCnt> VxXmlParser::parsePropertyGeneric(VxXmlParserContext& ctx, const TiXmlElement* element,
                                                  const char* property, const char* typeName, bool required) {
    ctx.valueText(VxString());
    // Recorded before the lookup, so reportUnread counts the name as known even when the property
    // is absent.
    ctx.propertyRead(element, property);
    const std::string type = typeName;
    // On a resource element the attribute Name is the resource's own name.
    const bool resourceName = element == ctx.currentResourceElement() && std::strcmp(property, "Name") == 0;
    const char* attribute = resourceName ? nullptr : element->Attribute(property);
    const TiXmlElement* holder = attribute ? nullptr : propertyElement(element, property);
    // A converter is used only for text; a holder with an element child falls through to
    // parseObject.
    if (ctx.findTypeConverter(type) && (attribute || (holder && !holder->FirstChildElement()))) {
        // Converters see only the text: tell the handler where it stands.
        struct Place {
            ErrorHandler& h;
            // The destructor clears the location also when convertText throws, so later reports
            // carry no stale place.
            ~Place() { h.location(VxString()); }
        } place{ctx.errorHandler()};
        place.h.location(ErrorHandler::describe(element) + ": property " + property);
        return convertText(ctx, attribute ? attribute : holder->GetText() ? holder->GetText() : "", type);
    }
    if (attribute) return convertText(ctx, attribute, type);
    if (!holder) {
        // Only reached when the caller passes required; fetch always passes false.
        if (required) VX_THROW(VxXXmlRequiredValueMissing);
        return nullptr;
    }
    const TiXmlElement* first = holder->FirstChildElement();
    // Children that parse to null are dropped silently. Non-layers are reported and skipped, so
    // the list keeps only layers.
    if (type == "Layers") {
        VxRef<VxVec<VxRef<VxLayer>>> layers(new VxVec<VxRef<VxLayer>>);
        for (const TiXmlElement* c = first; c; c = c->NextSiblingElement()) {
            VxRef<VxRefCnt> o = parseObject(ctx, c);
            if (!o) continue;
            if (auto layer = o.cast<VxLayer>()) {
                layers->push_back(layer);
            } else {
                ctx.valueText(c->ValueStr());
                ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, c, property, "Layer");
            }
        }
        // A Layers holder with bare text and no element child is a type error.
        if (!first && holder->GetText()) {
            ctx.valueText(holder->GetText());
            conversionFailed();
        }
        return layers;
    }
    if (!first) return convertText(ctx, holder->GetText() ? holder->GetText() : "", type);
    // More than one object child is a type error; valueText names the second child.
    if (first->NextSiblingElement()) {
        ctx.valueText(first->NextSiblingElement()->ValueStr());
        conversionFailed();
    }
    VxRef<VxRefCnt> object = parseObject(ctx, first);
    // A null object means the handler has already answered with null.
    if (!object) return nullptr;
    if (!isOfType(object, type, ctx)) {
        ctx.valueText("<" + first->ValueStr() + ">");
        conversionFailed();
    }
    return object;
}

// Passes false for required so that absence yields null instead of throwing. A handler's non-null
// answer stands for the value.
VxRef<VxRefCnt> VxXmlParser::fetch(VxXmlParserContext& ctx, const TiXmlElement* element, const char* property,
                                   const char* typeName, bool required, const char* file, int line) {
    VxRef<VxRefCnt> v;
    try {
        v = parsePropertyGeneric(ctx, element, property, typeName, false);
    } catch (const VxXXmlTypeConversionFailed&) {
        return ctx.errorHandler().propertyValueOfIncompatibleType(file, line, ctx, element, property, typeName);
    }
    if (!v && required) v = ctx.errorHandler().requiredPropertyValueMissing(file, line, ctx, element, property);
    return v;
}

VxRef<VxRefCnt> VxXmlParser::parseObject(VxXmlParserContext& ctx, const TiXmlElement* element) {
    const std::string& name = element->ValueStr();
    // References are resolved by key only; their attributes are not checked for unread names.
    if (name == "ResourceReference" || name == "PredefinedObject") {
        const char* key = element->Attribute("Value");
        if (!key) return ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, element, "Value");
        VxRef<VxRefCnt> found =
            name == "PredefinedObject" ? VxRuntime::getPredefinedObject(key) : ctx.findReference(key);
        if (found) return found;
        return ctx.errorHandler().unresolvedReference(__FILE__, __LINE__, ctx, element, key);
    }
    VxRef<VxRefCnt> object;
    // A registered class takes precedence over a core reader of the same name.
    if (ClassMetaData* md = ctx.findClass(name)) {
        object = md->parseElement(ctx, element);
    } else {
        auto it = coreReaders().find(name);
        if (it == coreReaders().end()) return ctx.errorHandler().unknownClass(__FILE__, __LINE__, ctx, element);
        object = it->second(ctx, element);
    }
    // Runs after the reader, once every property it wanted has been asked for.
    reportUnread(ctx, element);
    return object;
}

// Attributes and property children that the class's reader never asked for: most often
// a misspelt name, which would otherwise be dropped without a word.
void VxXmlParser::reportUnread(VxXmlParserContext& ctx, const TiXmlElement* element) {
    // Taking the list removes it, so it cannot be applied twice. An empty list means the reader
    // asked nothing, as with core readers that read attributes directly, and then nothing is
    // reported.
    const std::vector<std::string> read = ctx.takePropertiesRead(element);
    if (read.empty()) return;
    auto known = [&](const std::string& n) { return std::find(read.begin(), read.end(), n) != read.end(); };
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        const std::string n = a->Name();
        // Public is always allowed. Name is allowed only on the resource element, where
        // parsePropertyGeneric reads it as the resource's own name.
        if (n == "Public" || (n == "Name" && element == ctx.currentResourceElement()) || known(n)) continue;
        ctx.errorHandler().unknownProperty(__FILE__, __LINE__, ctx, element, n);
    }
    const std::string prefix = element->ValueStr() + ".";
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& n = c->ValueStr();
        // Example: under <Layer> that asked for Color, <Layer.Colr> is reported as "Colr". A child
        // without the prefix is reported under its full element name.
        if (n.compare(0, prefix.size(), prefix) == 0 ? known(n.substr(prefix.size())) : false) continue;
        ctx.errorHandler().unknownProperty(__FILE__, __LINE__, ctx, element,
                                           n.compare(0, prefix.size(), prefix) == 0 ? n.substr(prefix.size()) : n);
    }
}

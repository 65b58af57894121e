/*
 * Turns configuration-reading problems into messages built from the element's tag and source row.
 * Each handler passes its message to fail, which throws VxXConfigurationError under the Throw
 * policy. Under Report, fail logs the message through the overridable report and returns null. The
 * element handlers phrase their place with describe. unknownEnumValue receives no element, so it
 * prefixes the stored location string instead.
 */
#include "vx/errorhandler.h"

#include <tinyxml.h>

#include "vx/errors.h"
#include "vx/log.h"
#include "vx/stringutils.h"
#include "vx/xmlparsercontext.h"

VxString ErrorHandler::describe(const TiXmlElement* e) {
    // A null element still yields a well-formed phrase, with an empty name.
    if (!e) return "Element \"\"";
    VxString s = "Element \"" + VxString(e->ValueStr()) + "\"";
    if (e->Row() > 0) s += " (line " + VxStringUtils::itoa(e->Row()) + ")";
    return s;
}

namespace {
VxString where(const TiXmlElement* e) { return ErrorHandler::describe(e); }
}  // namespace

ErrorHandler::~ErrorHandler() = default;

VxRef<VxRefCnt> ErrorHandler::fail(const char* file, int line, const VxString& message) {
    // Under Throw the caller never sees a return value. Constructing the catalogued error also
    // writes it to the log, so nothing is reported twice here.
    if (policy_ == Policy::Throw) throw VxXConfigurationError(file, line, message);
    report(message);
    return nullptr;
}

void ErrorHandler::report(const VxString& message) { VxLog::warning(message.str()); }

VxRef<VxRefCnt> ErrorHandler::unknownEnumValue(const VxString& typeName, const VxString& text) {
    const VxString place = location().isEmpty() ? VxString() : location() + ": ";
    return fail(__FILE__, __LINE__, place + "Unknown value \"" + text + "\" for type " + typeName);
}

VxRef<VxRefCnt> ErrorHandler::classElementMismatch(const char* file, int line, VxXmlParserContext&,
                                                   const TiXmlElement* element,
                                                   const VxString& expectedClass) {
    return fail(file, line, where(element) + " cannot be read as class " + expectedClass);
}

VxRef<VxRefCnt> ErrorHandler::requiredPropertyValueMissing(const char* file, int line, VxXmlParserContext&,
                                                           const TiXmlElement* element,
                                                           const VxString& property) {
    return fail(file, line, where(element) + ": required property " + property + " is missing");
}

VxRef<VxRefCnt> ErrorHandler::propertyValueOfIncompatibleType(const char* file, int line,
                                                              VxXmlParserContext& ctx,
                                                              const TiXmlElement* element,
                                                              const VxString& property,
                                                              const VxString& typeName) {
    VxString message = where(element) + ": property " + property + " is not of type " + typeName;
    // The offending text is appended only when the context holds one. An empty value ends the
    // message at the type name.
    if (!ctx.valueText().isEmpty()) message += ": \"" + ctx.valueText() + "\"";
    return fail(file, line, message);
}

VxRef<VxRefCnt> ErrorHandler::unknownClass(const char* file, int line, VxXmlParserContext&,
                                           const TiXmlElement* element) {
    return fail(file, line, where(element) + " names no registered class");
}

VxRef<VxRefCnt> ErrorHandler::unresolvedReference(const char* file, int line, VxXmlParserContext&,
                                                  const TiXmlElement* element, const VxString& name) {
    return fail(file, line, where(element) + " refers to nothing named \"" + name + "\"");
}

VxRef<VxRefCnt> ErrorHandler::unknownProperty(const char* file, int line, VxXmlParserContext&,
                                              const TiXmlElement* element, const VxString& property) {
    return fail(file, line, where(element) + " has no property " + property);
}

#pragma once
// Decides what becomes of a configuration that cannot be read as written. Under the
// Report policy each problem is logged as a WARNING line naming the element, its line and
// the property, and null is returned, so that the reader skips the value and goes on;
// under Throw the same message is raised as VxXConfigurationError. A subclass may
// substitute values instead.
#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"

class TiXmlElement;
class VxXmlParserContext;

class VX_EXPORT ErrorHandler {
public:
    enum class Policy { Report, Throw };

    explicit ErrorHandler(Policy policy = Policy::Report) : policy_(policy) {}
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;
    virtual ~ErrorHandler();

    Policy policy() const { return policy_; }
    void policy(Policy p) { policy_ = p; }

    // Where the value being converted stands ("Element "X" (line 4): property Format"),
    // so that converters, which see only the text, are reported with their place.
    const VxString& location() const { return location_; }
    void location(const VxString& l) { location_ = l; }
    // "Element "X" (line N)"
    static VxString describe(const TiXmlElement* element);

    // A text that names no value of an enumerated type.
    virtual VxRef<VxRefCnt> unknownEnumValue(const VxString& typeName, const VxString& text);
    // An element handed to the reader of another class.
    virtual VxRef<VxRefCnt> classElementMismatch(const char* file, int line, VxXmlParserContext& ctx,
                                                 const TiXmlElement* element,
                                                 const VxString& expectedClass);
    virtual VxRef<VxRefCnt> requiredPropertyValueMissing(const char* file, int line,
                                                         VxXmlParserContext& ctx,
                                                         const TiXmlElement* element,
                                                         const VxString& property);
    virtual VxRef<VxRefCnt> propertyValueOfIncompatibleType(const char* file, int line,
                                                            VxXmlParserContext& ctx,
                                                            const TiXmlElement* element,
                                                            const VxString& property,
                                                            const VxString& typeName);
    // An element whose name is no registered class, reference or predefined object.
    virtual VxRef<VxRefCnt> unknownClass(const char* file, int line, VxXmlParserContext& ctx,
                                         const TiXmlElement* element);
    // An attribute or "<Class>.<Property>" child the class does not read.
    virtual VxRef<VxRefCnt> unknownProperty(const char* file, int line, VxXmlParserContext& ctx,
                                            const TiXmlElement* element, const VxString& property);
    // A ResourceReference or PredefinedObject whose name stands for nothing.
    virtual VxRef<VxRefCnt> unresolvedReference(const char* file, int line, VxXmlParserContext& ctx,
                                                const TiXmlElement* element, const VxString& name);

protected:
    // Under Report: where a problem goes; the log's WARNING level unless overridden.
    virtual void report(const VxString& message);
    // Reports or throws the message, as the policy says; returns null.
    VxRef<VxRefCnt> fail(const char* file, int line, const VxString& message);

private:
    Policy policy_;
    VxString location_;
};

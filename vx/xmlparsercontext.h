#pragma once
// State shared by everything that reads one configuration: the registered class
// descriptions and value converters, the file's format version and the error policy.
// A context belongs to one reader at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vx/errorhandler.h"
#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"

class ClassMetaData;
class TiXmlElement;

class VX_EXPORT VxXmlParserContext {
public:
    // Turns a configuration text into a value of one named type.
    using TypeConverter = VxRef<VxRefCnt> (*)(const VxString& text, VxXmlParserContext& ctx);

    VxXmlParserContext();
    VxXmlParserContext(const VxXmlParserContext&) = delete;
    VxXmlParserContext& operator=(const VxXmlParserContext&) = delete;
    ~VxXmlParserContext();

    // Class descriptions, by class name. The context keeps the pointer, not the object;
    // a second description under a taken name replaces the first.
    void registerClass(ClassMetaData* md);
    // Removes the entry only when it is this very description.
    void unregisterClass(ClassMetaData* md);
    ClassMetaData* findClass(const VxString& className) const;
    // In registration order.
    std::vector<VxString> classNames() const;

    void registerTypeConverter(const VxString& typeName, TypeConverter converter);
    void unregisterTypeConverter(const VxString& typeName);
    TypeConverter findTypeConverter(const VxString& typeName) const;
    std::vector<VxString> typeConverterNames() const;

    // The file's format version, one byte per part, major first: "5.3.0.0" is 0x05030000.
    static constexpr uint32_t kCurrentFormatVersion = 0x05030000;
    uint32_t formatVersion() const { return formatVersion_; }
    void formatVersion(uint32_t v) { formatVersion_ = v; }
    // "5.3" or "5.3.0.0": one to four parts of 0 to 255; false for anything else.
    static bool parseFormatVersion(const VxString& text, uint32_t& version);
    static VxString formatVersionText(uint32_t version);

    // Reference bookkeeping: the resource element being read and its name, and the
    // objects read so far under their resource names.
    const VxString& currentReference() const { return currentReference_; }
    const TiXmlElement* currentResourceElement() const { return currentResourceElement_; }
    void currentResource(const TiXmlElement* element, const VxString& name) {
        currentResourceElement_ = element;
        currentReference_ = name;
    }
    void addReference(const VxString& name, const VxRef<VxRefCnt>& object) { references_[name] = object; }
    VxRef<VxRefCnt> findReference(const VxString& name) const;
    void clearReferences() { references_.clear(); }

    // The properties asked of each element being read, so that the rest can be reported.
    void propertyRead(const TiXmlElement* element, const std::string& property) {
        propertiesRead_[element].push_back(property);
    }
    // Takes the element's list (empty when nothing was asked of it).
    std::vector<std::string> takePropertiesRead(const TiXmlElement* element);
    // Forgets every list: the elements die with their document, and a later document's
    // element at the same address must not inherit what was asked of an old one.
    void clearPropertiesRead() { propertiesRead_.clear(); }

    // The text of the value being converted, for messages.
    const VxString& valueText() const { return valueText_; }
    void valueText(const VxString& t) { valueText_ = t; }

    ErrorHandler& errorHandler() { return *errorHandler_; }
    // Null restores the default handler (reporting, going on).
    void setErrorHandler(std::unique_ptr<ErrorHandler> handler);

private:
    std::vector<std::pair<VxString, ClassMetaData*>> classes_;
    std::vector<std::pair<VxString, TypeConverter>> converters_;
    uint32_t formatVersion_ = kCurrentFormatVersion;
    VxString currentReference_;
    const TiXmlElement* currentResourceElement_ = nullptr;
    std::map<VxString, VxRef<VxRefCnt>> references_;
    VxString valueText_;
    std::map<const TiXmlElement*, std::vector<std::string>> propertiesRead_;
    std::unique_ptr<ErrorHandler> errorHandler_;
};

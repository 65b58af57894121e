/*
 * Implements the context's registries and helpers. Class descriptions and type converters are kept
 * in vectors of name–value pairs searched linearly, so lookups use the exact name and listings
 * keep registration order. Format versions pack one byte per part, and the per-element lists
 * filled by propertyRead are handed out once each.
 */
#include "vx/xmlparsercontext.h"

#include <algorithm>

#include "vx/stringutils.h"

#include "vx/classmetadata.h"

namespace {
// Linear search by exact name; returns end() when absent.
template <class V>
auto findName(V& v, const VxString& name) {
    return std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.first == name; });
}
template <class V>
std::vector<VxString> namesOf(const V& v) {
    std::vector<VxString> out;
    for (const auto& e : v) out.push_back(e.first);
    return out;
}
}  // namespace

// Starts with a default handler, so errorHandler() always has an object to return.
VxXmlParserContext::VxXmlParserContext() : errorHandler_(new ErrorHandler) {}
VxXmlParserContext::~VxXmlParserContext() = default;

void VxXmlParserContext::registerClass(ClassMetaData* md) {
    if (!md) return;
    auto it = findName(classes_, md->className());
    // Replacing in place keeps the name's original position in classNames().
    if (it != classes_.end()) it->second = md;
    else classes_.emplace_back(md->className(), md);
}

void VxXmlParserContext::unregisterClass(ClassMetaData* md) {
    if (!md) return;
    auto it = findName(classes_, md->className());
    // The pointer check keeps an unregistered old description from removing the one that replaced
    // it.
    if (it != classes_.end() && it->second == md) classes_.erase(it);
}

ClassMetaData* VxXmlParserContext::findClass(const VxString& className) const {
    auto it = findName(classes_, className);
    return it == classes_.end() ? nullptr : it->second;
}

std::vector<VxString> VxXmlParserContext::classNames() const { return namesOf(classes_); }

void VxXmlParserContext::registerTypeConverter(const VxString& typeName, TypeConverter converter) {
    // A null converter is ignored, so findTypeConverter never returns a registered null.
    if (!converter) return;
    auto it = findName(converters_, typeName);
    if (it != converters_.end()) it->second = converter;
    else converters_.emplace_back(typeName, converter);
}

void VxXmlParserContext::unregisterTypeConverter(const VxString& typeName) {
    auto it = findName(converters_, typeName);
    if (it != converters_.end()) converters_.erase(it);
}

VxXmlParserContext::TypeConverter VxXmlParserContext::findTypeConverter(const VxString& typeName) const {
    auto it = findName(converters_, typeName);
    return it == converters_.end() ? nullptr : it->second;
}

std::vector<VxString> VxXmlParserContext::typeConverterNames() const { return namesOf(converters_); }

void VxXmlParserContext::setErrorHandler(std::unique_ptr<ErrorHandler> handler) {
    // Null installs a fresh default, keeping errorHandler_ non-null.
    errorHandler_ = handler ? std::move(handler) : std::unique_ptr<ErrorHandler>(new ErrorHandler);
}

VxRef<VxRefCnt> VxXmlParserContext::findReference(const VxString& name) const {
    auto it = references_.find(name);
    return it == references_.end() ? nullptr : it->second;
}

// Missing parts count as zero: "5.3" packs 5, 3, 0, 0 into 0x05030000. More than four parts, an
// empty part, non-digits, or a value above 255 makes it false and leaves version unchanged.
bool VxXmlParserContext::parseFormatVersion(const VxString& text, uint32_t& version) {
    const std::vector<VxString> parts = VxStringUtils::split(text, ".", false);
    if (parts.empty() || parts.size() > 4) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        unsigned part = 0;
        if (i < parts.size()) {
            const std::string& p = parts[i].str();
            // The limit of three digits keeps stoul far from overflow before the 255 check.
            if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return false;
            part = static_cast<unsigned>(std::stoul(p));
            if (part > 255) return false;
        }
        // Shifts earlier parts up, so the first part ends in the top byte.
        v = (v << 8) | part;
    }
    version = v;
    return true;
}

VxString VxXmlParserContext::formatVersionText(uint32_t version) {
    return VxStringUtils::itoa(version >> 24) + "." + VxStringUtils::itoa((version >> 16) & 0xFF) + "." +
           VxStringUtils::itoa((version >> 8) & 0xFF) + "." + VxStringUtils::itoa(version & 0xFF);
}

// Moves the list out and erases the entry, so a second call for the same element returns empty.
std::vector<std::string> VxXmlParserContext::takePropertiesRead(const TiXmlElement* element) {
    auto it = propertiesRead_.find(element);
    if (it == propertiesRead_.end()) return {};
    std::vector<std::string> out = std::move(it->second);
    propertiesRead_.erase(it);
    return out;
}

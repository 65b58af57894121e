// vxParseFeatureInfo: picks the reader by content type and first bytes; whatever no reader
// takes is kept whole as text, so an answer is never lost.
#include <cctype>

#include "ogc/featureinfo/featureinfo.h"
#include "ogc/featureinfo/readers.h"

namespace {

enum class Kind { Text, Xml, Json };

std::string mediaType(const std::string& contentType) {
    std::string t = contentType.substr(0, contentType.find(';'));
    std::string out;
    for (char c : t)
        if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first byte that is not white space or a UTF-8 byte-order mark.
char firstByte(const std::string& body) {
    size_t i = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    return i < body.size() ? body[i] : '\0';
}

Kind kindOf(const std::string& contentType, const std::string& body) {
    const std::string type = mediaType(contentType);
    // Text and HTML are for people: even when they look like markup they are kept as sent.
    if (type == "text/plain" || type == "text/html") return Kind::Text;
    // The type is not trusted further: servers send GML as text/xml, exception reports
    // under the format asked for, and JSON as text/javascript or octet-stream.
    switch (firstByte(body)) {
    case '<': return Kind::Xml;
    case '{': return Kind::Json;
    default: return Kind::Text;
    }
}

}  // namespace

VxFeatureInfo vxParseFeatureInfo(const std::string& contentType, const std::string& body) {
    VxFeatureInfo info;
    info.asked = true;
    info.format = contentType;
    const Kind kind = kindOf(contentType, body);
    bool read = false;
    if (kind == Kind::Xml) read = vxfi::readXmlAnswer(body, info.features);
    else if (kind == Kind::Json) read = vxfi::readGeoJson(body, info.features);
    info.parsed = read;
    if (!read) {
        info.features.clear();
        info.text = body;
    }
    return info;
}

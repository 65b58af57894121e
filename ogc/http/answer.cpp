#include "ogc/http/answer.h"

#include "vx/imagehandler.h"

namespace vxhttp {

ContentClass classify(const std::string& contentType) {
    if (contentType.size() >= 5 && VxString(contentType.substr(0, 5)).compare("image", true) == 0)
        return ContentClass::Image;
    const VxString type(contentType);
    if (type.startsWith("application/vnd.ogc.se_xml") || type.startsWith("text/html"))
        return ContentClass::ServiceException;
    if (type.startsWith("application/vnd.ogc.wms_xml") || type.startsWith("application/xml") ||
        type.startsWith("text/xml") || type.startsWith("multipart"))
        return ContentClass::Xml;
    return ContentClass::Unknown;
}

}  // namespace vxhttp

bool vxIsGenericBinaryType(const std::string& contentType) {
    const VxString type = VxString(contentType.substr(0, contentType.find(';'))).trimmed();
    return type.compare("application/octet-stream", true) == 0 || type.compare("binary/octet-stream", true) == 0;
}

VxString vxImageAnswerType(const VxHttpResponse& response) {
    if (response.data.empty()) return VxString();
    const VxString type(response.contentType);
    if (type.startsWith("image", true)) {
        std::string subtype = response.contentType;
        const size_t semicolon = subtype.find(';');
        if (semicolon != std::string::npos && semicolon > 0) subtype.erase(semicolon);
        return VxString(subtype.size() > 6 ? subtype.substr(6) : std::string());
    }
    return vxIsGenericBinaryType(response.contentType) ? VxImageHandler::typeOfSignature(response.data) : VxString();
}

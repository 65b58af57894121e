#pragma once
// What an answer's content type makes of it: an image, XML, a service exception or nothing
// a caller can use.
#include <string>

#include "ogc/http/exchange.h"
#include "vx/string.h"

// application/octet-stream or binary/octet-stream: what object stores and static hosts
// label tiles with. The exchange takes such an answer as an image when its first bytes
// are an image signature, and refuses it as an unknown type otherwise.
bool vxIsGenericBinaryType(const std::string& contentType);
// The image type to decode an answer with: the subtype of an image/* content type, or the
// format a generic binary answer's signature shows; empty for anything else.
VxString vxImageAnswerType(const VxHttpResponse& response);

namespace vxhttp {

enum class ContentClass { Image, ServiceException, Xml, Unknown };
ContentClass classify(const std::string& contentType);

}  // namespace vxhttp

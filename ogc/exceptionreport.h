#pragma once
// What a service's exception document says: WMS ServiceExceptionReport (ServiceException
// elements with a code attribute) and OWS ExceptionReport (Exception with exceptionCode and
// ExceptionText), each exception's code and text in document order.
#include <string>
#include <vector>

#include "vx/export.h"

class TiXmlElement;

struct VX_EXPORT VxServiceExceptionItem {
    std::string code;  // empty when the server gave none
    std::string text;  // trimmed; several ExceptionTexts joined by a space
};

// The exceptions under a report's root element.
std::vector<VxServiceExceptionItem> vxServiceExceptions(const TiXmlElement* root);
// The exceptions of a report document; empty for anything else.
VX_EXPORT std::vector<VxServiceExceptionItem> vxServiceExceptions(const std::string& document);
// "code: text; code: text", or empty when the document is no report.
VX_EXPORT std::string vxServiceExceptionSummary(const std::string& document);

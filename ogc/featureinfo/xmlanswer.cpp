// XML answers: loaded behind the nesting guard, told apart by their root element.
#include "ogc/errors.h"
#include "ogc/featureinfo/readers.h"

namespace vxfi {
namespace {

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// WMS ServiceExceptionReport (ServiceException elements) or OWS ExceptionReport
// (Exception/ExceptionText); several are joined so none is lost.
[[noreturn]] void throwReport(const TiXmlElement* root) {
    std::string text;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string one;
        if (localName(e) == "ServiceException") {
            one = trimmed(vxElementText(e).str());
        } else if (localName(e) == "Exception") {
            for (const TiXmlElement* t = e->FirstChildElement(); t; t = t->NextSiblingElement())
                if (localName(t) == "ExceptionText") one += (one.empty() ? "" : " ") + trimmed(vxElementText(t).str());
        }
        if (!one.empty()) text += (text.empty() ? "" : "; ") + one;
    }
    if (text.empty()) text = "Unknown error.";
    throw VxXOgcError("featureinfo", __LINE__, "Service exception: " + text);
}

}  // namespace

std::string localName(const TiXmlElement* e) {
    const std::string& q = e->ValueStr();
    const size_t colon = q.find(':');
    return colon == std::string::npos ? q : q.substr(colon + 1);
}

bool readXmlAnswer(const std::string& body, Features& out) {
    TiXmlDocument doc;
    VxString error;
    // loadXml converts declared ISO-8859-1 and blanks a DOCTYPE before parseGuarded.
    if (!VxXmlUtilities::loadXmlFromString(body, doc, error)) return false;
    NamespaceStack ns;
    registerGmlNamespaces(ns);
    ns.registerPrefix("http://www.esri.com/wms", "esri");
    const TiXmlElement* root = doc.RootElement();
    NamespaceStackEntry entry(ns, root);

    const std::string name = localName(root);
    if (name == "ServiceExceptionReport" || name == "ExceptionReport") throwReport(root);
    if (name == "msGMLOutput") return readMsGmlOutput(ns, root, out);
    if (name == "FeatureCollection") return readGmlCollection(ns, root, out);
    if (name == "GetFeatureInfoResponse") return readQgisResponse(ns, root, out);
    if (name == "FeatureInfoResponse") return readEsriResponse(ns, root, out);
    return false;
}

}  // namespace vxfi

// XML answers: loaded behind the nesting guard, told apart by their root element.
#include "ogc/errors.h"
#include "ogc/exceptionreport.h"
#include "ogc/featureinfo/readers.h"

namespace vxfi {
namespace {

// Several exceptions are joined so none is lost.
[[noreturn]] void throwReport(const TiXmlElement* root) {
    std::string text;
    for (const VxServiceExceptionItem& e : vxServiceExceptions(root))
        if (!e.text.empty()) text += (text.empty() ? "" : "; ") + e.text;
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

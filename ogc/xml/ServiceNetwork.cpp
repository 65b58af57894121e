/*
 * Reads and writes the network settings of an OGC service, proxy, client certificate and key, CA
 * certificate, and header and parameter names, as properties of a layer or dataset element.
 * Reading collects each optional property and sets out only when at least one of them gives
 * something. Writing takes the settings VxOgcServiceNetwork::of returns for the given URL, not
 * anything kept on the element's object.
 */
#include "ogc/xml/ServiceNetwork.h"

#include <tinyxml.h>

#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

void readServiceNetwork(VxXmlParserContext& ctx, const TiXmlElement* e, std::optional<VxOgcServiceNetwork>& out) {
    std::optional<VxString> proxy, cert, key, ca;
    std::optional<std::vector<VxString>> headers, parameters;
    VxXmlParser::readProperty(ctx, e, "CaCertificate", "String", ca, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ClientCertificate", "String", cert, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ClientKey", "String", key, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "HttpHeaders", "Strings", headers, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "HttpParameters", "Strings", parameters, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Proxy", "String", proxy, false, __FILE__, __LINE__);
    VxOgcServiceNetwork n;
    n.proxy = proxy.value_or(VxString());
    n.clientCertificate = cert.value_or(VxString());
    n.clientKey = key.value_or(VxString());
    n.caCertificate = ca.value_or(VxString());
    n.headerNames = headers.value_or(std::vector<VxString>());
    n.parameterNames = parameters.value_or(std::vector<VxString>());
    // When n.empty() holds, out is left as it was instead of being set to an empty network.
    if (!n.empty()) out = n;
}

void writeServiceNetwork(VxXmlSerializer& s, TiXmlElement* e, const VxString& url) {
    const VxOgcServiceNetwork n = VxOgcServiceNetwork::of(url);
    if (!n.caCertificate.isEmpty()) s.saveStringProperty(e, "CaCertificate", n.caCertificate);
    if (!n.clientCertificate.isEmpty()) s.saveStringProperty(e, "ClientCertificate", n.clientCertificate);
    if (!n.clientKey.isEmpty()) s.saveStringProperty(e, "ClientKey", n.clientKey);
    // Only the names in headerNames and parameterNames are written, one list per property.
    if (!n.headerNames.empty()) s.saveStringsProperty(e, "HttpHeaders", n.headerNames);
    if (!n.parameterNames.empty()) s.saveStringsProperty(e, "HttpParameters", n.parameterNames);
    if (!n.proxy.isEmpty()) s.saveStringProperty(e, "Proxy", n.proxy);
}

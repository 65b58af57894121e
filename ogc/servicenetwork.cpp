/*
 * Converts between a service's live HTTP settings and the name-only form a configuration stores.
 * of reads the current settings for a URL; applyTo merges this form back into them and writes them
 * back.
 */
#include "ogc/servicenetwork.h"

#include "ogc/http/network.h"
#include "ogc/http/url.h"

namespace {

// Values are dropped; only the names are kept.
std::vector<VxString> namesOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<VxString> out;
    for (const auto& p : pairs) out.emplace_back(p.first);
    return out;
}

// Names not yet in pairs are added without a value: declared, sent once the host gives one.
void declare(std::vector<std::pair<std::string, std::string>>& pairs, const std::vector<VxString>& names) {
    for (const VxString& n : names) {
        bool known = false;
        // The scan is linear for each name. A name repeated in names is added only once, because
        // the first addition makes it known. Empty names are ignored.
        for (const auto& p : pairs) known = known || p.first == n.str();
        if (!known && !n.isEmpty()) pairs.emplace_back(n.str(), std::string());
    }
}

}  // namespace

bool VxOgcServiceNetwork::empty() const {
    return proxy.isEmpty() && headerNames.empty() && parameterNames.empty() && clientCertificate.isEmpty() &&
           clientKey.isEmpty() && caCertificate.isEmpty();
}

VxOgcServiceNetwork VxOgcServiceNetwork::of(const VxString& url) {
    const VxHttpService s = vxHttpServiceFor(url.str());
    VxOgcServiceNetwork n;
    n.proxy = VxString(vxUrlForDisplay(s.proxy));
    n.headerNames = namesOf(s.headers);
    n.parameterNames = namesOf(s.parameters);
    n.clientCertificate = VxString(s.tls.certificate);
    n.clientKey = VxString(s.tls.key);
    n.caCertificate = VxString(s.tls.caBundle);
    return n;
}

void VxOgcServiceNetwork::applyTo(const VxString& url) const {
    // An all-empty form changes nothing; the stored service is not even rewritten.
    if (empty()) return;
    VxHttpService s = vxHttpServiceFor(url.str());
    // Each non-empty field overrides the stored one, and an empty field keeps the service's
    // current setting, so applyTo never clears anything.
    if (!proxy.isEmpty()) s.proxy = proxy.str();
    if (!clientCertificate.isEmpty()) s.tls.certificate = clientCertificate.str();
    if (!clientKey.isEmpty()) s.tls.key = clientKey.str();
    if (!caCertificate.isEmpty()) s.tls.caBundle = caCertificate.str();
    declare(s.headers, headerNames);
    declare(s.parameters, parameterNames);
    vxHttpSetService(url.str(), s);
}

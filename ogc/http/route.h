#pragma once
// What a request to one scheme, host and port goes out with, worked out from the network
// settings (ogc/http/network.h) when its transfer is configured: protocol, proxy, TLS
// material, and the service's headers, query parameters and cookie.
#include <string>
#include <vector>

#include "ogc/http/network.h"

namespace vxhttp {

struct Route {
    VxHttpVersion version = VxHttpVersion::Negotiated;
    std::string proxy;  // empty: straight to the server
    std::string proxyUser, proxyPassword;
    VxHttpTls tls;
    std::vector<std::string> headerLines;  // "Name: value"
    std::string query;                     // "name=value&..." added to the target's query
    std::string cookie;
    std::string cookieFile;

    bool carriesSecrets() const { return !headerLines.empty() || !query.empty() || !cookie.empty(); }
};

Route routeFor(bool secure, const std::string& host, int port);
// True once any service has headers, parameters or a cookie: redirects are then followed
// one hop at a time, so that each hop carries what its own host is given and no other's.
bool servicesSet();
// What an answer from the scheme, host and port came over, for vxHttpMultiplexes().
void noteMultiplexing(bool secure, const std::string& host, int port, bool multiplexes);
// The proxy for a request, given the proxy setting, the no-proxy list and the environment
// (the environment is read only when useEnvironment is set and the setting is empty).
std::string proxyFor(const VxHttpNetwork& network, bool secure, const std::string& host);
// Whether host is named by a curl-style no-proxy list ("*", "example.org", ".example.org", IPs).
bool noProxyMatches(const std::string& list, const std::string& host);

}  // namespace vxhttp

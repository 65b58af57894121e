/*
 * Holds the process-wide network settings and the per-service settings, and turns them into the
 * Route for one request. Services are keyed by origin: the scheme's security flag, the host in
 * lower case without IPv6 brackets, and the port from splitHttpUrl after URL credentials are taken
 * off. Setters change the maps under g_networkMutex and recompute g_servicesSet. routeFor copies
 * network and service out under the lock and does the rest unlocked. Proxy choice goes from the
 * service's proxy, to the network's, to the environment, with no_proxy applied to the last two.
 */
#include "ogc/http/network.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "ogc/http/route.h"
#include "ogc/http/url.h"
#include "vx/string.h"

namespace {

// Guards g_network, g_services, g_servicesSet and g_multiplexes; every function here that reads or
// writes them holds it.
std::mutex g_networkMutex;
VxHttpNetwork g_network;

using Origin = std::tuple<bool, std::string, int>;
// One entry per origin; an entry made by setOne stays, even when all its values are later emptied.
std::map<Origin, VxHttpService> g_services;
bool g_servicesSet = false;  // under g_networkMutex
// What noteMultiplexing last recorded per origin; vxHttpForgetServices leaves it as it is.
std::map<Origin, bool> g_multiplexes;

std::string lower(const std::string& s) { return VxString(s).toLower().str(); }

// "[::1]" becomes "::1" and "Example.ORG" becomes "example.org"; "[]" is too short to lose its
// brackets.
std::string bare(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return lower(host.substr(1, host.size() - 2));
    return lower(host);
}

// False for anything splitHttpUrl rejects and for a URL with an empty host.
bool originOf(const std::string& url, Origin& origin) {
    std::string target = url, user, password, host, path;
    vxTakeUrlCredentials(target, user, password);
    bool secure = false;
    int port = 0;
    if (!splitHttpUrl(target, secure, port, host, path) || host.empty()) return false;
    origin = Origin(secure, bare(host), port);
    return true;
}

// Under g_networkMutex.
void noteServices() {
    // True when any service has a non-empty header value, parameter value or cookie. Names
    // declared without a value do not count, nor do proxy or TLS settings.
    g_servicesSet = false;
    for (const auto& entry : g_services)
    {
        for (const auto& h : entry.second.headers) g_servicesSet = g_servicesSet || !h.second.empty();
        for (const auto& p : entry.second.parameters) g_servicesSet = g_servicesSet || !p.second.empty();
        g_servicesSet = g_servicesSet || !entry.second.cookie.empty();
    }
}

// The first entry with the name takes the value, even an empty one, which routeFor then leaves
// out. A new name is appended only with a non-empty value. Header names match regardless of case,
// parameter names exactly.
bool setValue(std::vector<std::pair<std::string, std::string>>& list, const std::string& name,
              const std::string& value, bool ignoreCase) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        const bool same = ignoreCase ? lower(it->first) == lower(name) : it->first == name;
        if (!same) continue;
        it->second = value;
        return true;
    }
    if (!value.empty()) list.emplace_back(name, value);
    return true;
}

// g_services[origin] creates an empty service for an origin not yet set, so one header can be
// given without a whole VxHttpService.
bool setOne(const std::string& url, const std::string& name, const std::string& value, bool header) {
    Origin origin;
    if (!originOf(url, origin) || name.empty()) return false;
    std::lock_guard<std::mutex> lock(g_networkMutex);
    VxHttpService& service = g_services[origin];
    setValue(header ? service.headers : service.parameters, name, value, header);
    noteServices();
    return true;
}

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The lower-case form first, as curl reads them.
std::string environmentEither(const char* lowerName, const char* upperName) {
    std::string v = environment(lowerName);
    return v.empty() && upperName ? environment(upperName) : v;
}

// An empty source leaves the target as it was, so a service's empty TLS fields fall back to the
// network's.
void overlay(std::string& into, const std::string& from) {
    if (!from.empty()) into = from;
}

}  // namespace

void vxHttpSetNetwork(const VxHttpNetwork& network) {
    std::lock_guard<std::mutex> lock(g_networkMutex);
    g_network = network;
}

VxHttpNetwork vxHttpNetwork() {
    std::lock_guard<std::mutex> lock(g_networkMutex);
    return g_network;
}

bool vxHttpSetService(const std::string& url, const VxHttpService& service) {
    Origin origin;
    if (!originOf(url, origin)) return false;
    std::lock_guard<std::mutex> lock(g_networkMutex);
    g_services[origin] = service;
    noteServices();
    return true;
}

bool vxHttpSetServiceHeader(const std::string& url, const std::string& name, const std::string& value) {
    return setOne(url, name, value, true);
}

bool vxHttpSetServiceParameter(const std::string& url, const std::string& name, const std::string& value) {
    return setOne(url, name, value, false);
}

VxHttpService vxHttpServiceFor(const std::string& url) {
    Origin origin;
    if (!originOf(url, origin)) return VxHttpService();
    std::lock_guard<std::mutex> lock(g_networkMutex);
    auto it = g_services.find(origin);
    return it == g_services.end() ? VxHttpService() : it->second;
}

bool vxHttpMultiplexes(const std::string& url) {
    Origin origin;
    if (!originOf(url, origin)) return false;
    std::lock_guard<std::mutex> lock(g_networkMutex);
    auto it = g_multiplexes.find(origin);
    return it != g_multiplexes.end() && it->second;
}

void vxHttpForgetServices() {
    std::lock_guard<std::mutex> lock(g_networkMutex);
    g_services.clear();
    g_servicesSet = false;
}

namespace vxhttp {

bool noProxyMatches(const std::string& list, const std::string& host) {
    const std::string name = bare(host);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(pos, end - pos);
        pos = end + 1;
        const size_t b = entry.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        // Trims spaces and tabs at both ends before lower-casing.
        entry = lower(entry.substr(b, entry.find_last_not_of(" \t") - b + 1));
        if (entry == "*") return true;
        if (entry.front() == '.') entry.erase(0, 1);
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        if (entry.empty()) continue;
        if (name == entry) return true;
        if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// The network's own proxy and noProxy win; the environment fills only the empty ones, and only
// when useEnvironment is set. A secure request reads https_proxy, a plain one http_proxy, and
// either falls back to all_proxy.
std::string proxyFor(const VxHttpNetwork& network, bool secure, const std::string& host) {
    std::string proxy = network.proxy;
    std::string noProxy = network.noProxy;
    if (network.useEnvironment) {
        if (proxy.empty()) {
            // Upper-case HTTP_PROXY can be set by a client's "Proxy:" header under CGI: curl never
            // reads it, and it is read here only outside CGI, as Go and Python do.
            proxy = secure ? environmentEither("https_proxy", "HTTPS_PROXY")
                           : environmentEither("http_proxy", environment("REQUEST_METHOD").empty() ? "HTTP_PROXY"
                                                                                                   : nullptr);
            if (proxy.empty()) proxy = environmentEither("all_proxy", "ALL_PROXY");
        }
        if (noProxy.empty()) noProxy = environmentEither("no_proxy", "NO_PROXY");
    }
    // no_proxy applies to a configured proxy as well as to one from the environment.
    if (proxy.empty() || noProxyMatches(noProxy, host)) return std::string();
    return proxy;
}

// Keyed exactly as vxHttpMultiplexes looks it up, so a later query by URL for the same origin
// finds it.
void noteMultiplexing(bool secure, const std::string& host, int port, bool multiplexes) {
    std::lock_guard<std::mutex> lock(g_networkMutex);
    g_multiplexes[Origin(secure, bare(host), port)] = multiplexes;
}

bool servicesSet() {
    std::lock_guard<std::mutex> lock(g_networkMutex);
    return g_servicesSet;
}

// A service proxy of "none" turns proxying off, and any other service proxy is used as given,
// without the no_proxy check. Only otherwise is proxyFor asked.
Route routeFor(bool secure, const std::string& host, int port) {
    Route r;
    VxHttpNetwork network;
    VxHttpService service;
    {
        std::lock_guard<std::mutex> lock(g_networkMutex);
        network = g_network;
        auto it = g_services.find(Origin(secure, bare(host), port));
        if (it != g_services.end()) service = it->second;
    }
    r.version = network.version;
    if (service.proxy == "none") r.proxy.clear();
    else if (!service.proxy.empty()) r.proxy = service.proxy;
    else r.proxy = proxyFor(network, secure, host);
    if (!r.proxy.empty()) {
        // Credentials written into the proxy URL are the proxy's, given apart to libcurl.
        std::string user = network.proxyUser, password = network.proxyPassword;
        const size_t scheme = r.proxy.find("://");
        if (scheme == std::string::npos) r.proxy = "http://" + r.proxy;
        vxTakeUrlCredentials(r.proxy, user, password);
        r.proxyUser = user;
        r.proxyPassword = password;
    }
    // Service TLS fields replace the network's one by one, and only when they are not empty.
    r.tls = network.tls;
    overlay(r.tls.certificate, service.tls.certificate);
    overlay(r.tls.key, service.tls.key);
    overlay(r.tls.keyPassword, service.tls.keyPassword);
    overlay(r.tls.caBundle, service.tls.caBundle);
    overlay(r.tls.caDirectory, service.tls.caDirectory);
    // A name without a value is declared (by a configuration file) and not yet given.
    for (const auto& [name, value] : service.headers)
        if (!value.empty()) r.headerLines.push_back(name + ": " + value);
    // Pairs with a value become name=value, each part passed through vxQueryValue and joined by
    // '&'.
    for (const auto& [name, value] : service.parameters)
        if (!value.empty()) r.query += (r.query.empty() ? "" : "&") + vxQueryValue(VxString(name)) + "=" + vxQueryValue(VxString(value));
    // The cookie is the service's own; the cookie file is the process-wide one.
    r.cookie = service.cookie;
    r.cookieFile = network.cookieFile;
    return r;
}

}  // namespace vxhttp

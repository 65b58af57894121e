#pragma once
// How exchanges reach services beyond the URL itself: the HTTP version, proxies, client
// certificates, and per-service headers, query parameters and cookies (API keys, tokens).
// Everything here is off until the host application or the program sets it; a plain
// HTTP/1.1 server sees the same request as without it.
//
// Secrets (header and parameter values, cookies, passwords, key passphrases) never reach a
// log line, an exception text, the persistent cache's key or a saved file.
#include <string>
#include <utility>
#include <vector>

#include "vx/export.h"

enum class VxHttpVersion {
    Negotiated,        // HTTP/2 over TLS where the server agrees (ALPN), HTTP/1.1 otherwise
    Http1_1,           // always HTTP/1.1 (curl's --http1.1)
    Http2PriorKnowledge  // HTTP/2 also without TLS, with no upgrade (curl's --http2-prior-knowledge)
};

// TLS material: PEM files. Empty fields are unset.
struct VX_EXPORT VxHttpTls {
    std::string certificate;    // client certificate (curl's --cert)
    std::string key;            // its private key (--key); the certificate file when empty
    std::string keyPassword;    // the key's passphrase
    std::string caBundle;       // CAs to verify servers with instead of the system's (--cacert)
    std::string caDirectory;    // a hashed directory of CAs (--capath)
};

// Process-wide, set by the host application.
struct VX_EXPORT VxHttpNetwork {
    VxHttpVersion version = VxHttpVersion::Negotiated;
    // The proxy every request goes through ("http://host:3128", "https://host:443"; a bare
    // "host:port" means http). Empty: the environment's http_proxy, https_proxy, all_proxy
    // and no_proxy (and their upper-case forms), unless useEnvironment is off.
    std::string proxy;
    std::string noProxy;        // comma-separated hosts and domains never proxied, "*" for all
    std::string proxyUser;      // credentials for the proxy only, never sent to a server
    std::string proxyPassword;
    bool useEnvironment = true;
    std::string cookieFile;     // a Netscape cookie file (curl's --cookie FILE); cookies go by domain
    VxHttpTls tls;
};
VX_EXPORT void vxHttpSetNetwork(const VxHttpNetwork& network);
VX_EXPORT VxHttpNetwork vxHttpNetwork();

// What one service (scheme, host and port) gets on every request to it, and never on a
// request elsewhere, a redirect to another host included.
struct VX_EXPORT VxHttpService {
    // A pair with an empty value is not sent: its name was declared, its value not yet given.
    std::vector<std::pair<std::string, std::string>> headers;     // "Authorization", "Bearer ..."
    std::vector<std::pair<std::string, std::string>> parameters;  // added to every query: apikey=...
    std::string cookie;                                           // "name=value; name2=value2"
    std::string proxy;  // this service's proxy, over the process-wide one; "none" for none
    VxHttpTls tls;      // fields set here win over the process-wide ones
};
// Sets what requests to url's scheme, host and port carry, replacing what was set for them.
// False when url is no http(s) URL.
VX_EXPORT bool vxHttpSetService(const std::string& url, const VxHttpService& service);
// Replaces one header value (a token that expires) for url's service; an empty value stops
// it being sent. The next request takes it up, also while layers are drawing.
VX_EXPORT bool vxHttpSetServiceHeader(const std::string& url, const std::string& name, const std::string& value);
VX_EXPORT bool vxHttpSetServiceParameter(const std::string& url, const std::string& name, const std::string& value);
// What is set for url's service (a copy); empty when nothing is.
VX_EXPORT VxHttpService vxHttpServiceFor(const std::string& url);
VX_EXPORT void vxHttpForgetServices();

// Whether the last answer from url's scheme, host and port came over HTTP/2: requests to it
// run as streams on one connection, so many may be under way at once.
VX_EXPORT bool vxHttpMultiplexes(const std::string& url);

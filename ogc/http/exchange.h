#pragma once
// One synchronous HTTP exchange with a service: a GET or POST whose answer is read
// whole into memory and classified by its content type. Exchanges never throw for
// network or protocol failures; they log the cause and return false, and say why in
// vxHttpLastOutcome(). How an exchange is made: ogc/http/README.md.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ogc/http/network.h"
#include "ogc/http/settings.h"
#include "ogc/http/url.h"
#include "vx/export.h"

// The answer of an exchange.
struct VX_EXPORT VxHttpResponse {
    uint32_t xml = 0;         // 0 = image, 1 = text (XML or a service exception)
    std::string data;         // the whole body as received, zero bytes included
    std::string contentType;  // the Content-Type value as the server sent it
    // The fields caching, retrying and placing the answer go by (lower-case names): ETag,
    // Cache-Control, ..., Content-Crs and Content-Bbox.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A plain value: callers set the fields, keep it as a template and execute copies.
struct VX_EXPORT VxHttpRequest {
    std::string host;        // as written in the URL
    std::string path;        // path and query, without the leading slashes
    std::string parameters;  // GET: appended as the query; POST: the body
    uint32_t post = 0;       // 0 = GET, otherwise POST
    int port = 80;           // only the low 16 bits are used
    bool secure = false;     // https
    int timeout = 10;        // seconds: connect, and the longest stall while sending or receiving
    std::string user;        // credentials for a server that asks, when not empty
    std::string password;
    // Feature info and legends: any 200 answer is read whole, whatever its content type
    // (text/plain, text/html and JSON are answers there, not failures).
    bool anyType = false;
    // The Accept header's value; empty: images and the OGC XML types.
    std::string accept;

    // Runs the exchange. True exactly when the status was 200, the content type is an
    // image or XML type (any type with anyType) and the whole body is in response.data. Safe to call from many
    // threads at once; connections are reused across calls.
    bool execute(VxHttpResponse& response) const;
};

// The request for a URL, as httpGet makes it: credentials written into the URL taken off
// (the caller's win), then split; false, with the outcome said, when it is no http(s) URL.
VX_EXPORT bool vxHttpRequestFor(const std::string& url, int timeout, const std::string& user,
                                const std::string& password, VxHttpRequest& request);
VX_EXPORT bool httpGet(const std::string& url, VxHttpResponse& response, int timeout, const std::string& user,
             const std::string& password);
VX_EXPORT bool httpPost(const std::string& url, const std::string& body, VxHttpResponse& response, int timeout,
              const std::string& user, const std::string& password);

// Why the last exchange this thread made ended as it did, kept per thread as GDAL keeps its
// last error: a caller whose request failed can say why without reading the log.
struct VX_EXPORT VxHttpOutcome {
    enum Kind {
        Success,
        Status,         // an answer with another status than 200
        Refused,        // the connection was refused
        Unreachable,    // the host could not be resolved or reached
        TimedOut,       // connecting or a stall outlasted the time-out
        Bound,          // a bound struck: rate, deadline, size or memory
        Tls,            // the TLS handshake or the certificate check failed
        AnswerRefused,  // a 200 answer that is no image or XML, or a service exception
        Cancelled,
        InvalidUrl,
        Other,
        Proxy           // the proxy was not reached, asked for credentials or refused the tunnel
    };
    Kind kind = Success;
    long status = 0;    // the HTTP status, when one arrived
    int curlCode = 0;   // libcurl's code, when it failed
    std::string detail;  // what the kind alone does not say: the bound, the content type, libcurl's text

    // A few words for a person: "connection refused", "HTTP status 404", ...; empty on success.
    std::string text() const;
};
VX_EXPORT VxHttpOutcome vxHttpLastOutcome();

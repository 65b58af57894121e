#pragma once
// One synchronous HTTP exchange with a service: a GET or POST whose answer is read
// whole into memory and classified by its content type. Exchanges never throw for
// network or protocol failures; they log the cause and return false.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vx/log.h"

// The answer of an exchange.
struct VxHttpResponse {
    uint32_t xml = 0;         // 0 = image, 1 = text (XML or a service exception)
    std::string data;         // the whole body as received, zero bytes included
    std::string contentType;  // the Content-Type value as the server sent it
};

// A plain value: callers set the fields, keep it as a template and execute copies.
struct VxHttpRequest {
    std::string host;        // as written in the URL
    std::string path;        // path and query, without the leading slashes
    std::string parameters;  // GET: appended as the query; POST: the body
    uint32_t post = 0;       // 0 = GET, otherwise POST
    int port = 80;           // only the low 16 bits are used
    bool secure = false;     // https
    int timeout = 10;        // seconds: connect, and the longest stall while sending or receiving
    std::string user;        // credentials for a server that asks, when not empty
    std::string password;

    // Runs the exchange. True exactly when the status was 200, the content type is an
    // image or XML type and the whole body is in response.data. Safe to call from many
    // threads at once; connections are reused across calls.
    bool execute(VxHttpResponse& response) const;
};

// An exchange made ahead of its turn, on a helper thread: its log lines are held until the
// caller takes its result up, so the log reads as if the exchanges had been made in turn.
struct VxHeldExchange {
    bool ok = false;
    VxHttpResponse response;
    std::vector<VxLog::Line> log;

    template <class Exchange>
    void run(Exchange&& exchange) {
        VxLog::Held held;
        ok = exchange(response);
        log = held.take();
    }
    // Logs the held lines and hands the answer over; returns whether the exchange succeeded.
    bool takeUp(VxHttpResponse& out) {
        VxLog::replay(log);
        out = std::move(response);
        return ok;
    }
};

// Splits an absolute "http://" or "https://" URL; false for any other scheme. User
// information in its authority is skipped: host is the name after it (take the credentials
// off first with vxTakeUrlCredentials).
bool splitHttpUrl(const std::string& url, bool& secure, int& port, std::string& host, std::string& path);

// url without the user information ("user:password@") of its authority: the form that
// log lines and messages show, so credentials written into a URL never reach them.
std::string vxUrlForDisplay(const std::string& url);
inline VxString vxUrlForDisplay(const VxString& url) { return VxString(vxUrlForDisplay(url.str())); }

// The one place where credentials written into a URL ("http://user:p%40ss@host/...", as
// users paste them and GDAL and curl take them) become credentials: the user information
// of url's authority is taken off, so url is left as it goes on the wire and is shown, and
// its user name and password, percent-decoded, go to user and password unless the caller
// gave a user (explicit credentials win, as curl's -u does over the URL's; a URL holding a
// user name alone takes an explicit password). They are then used as any credentials are:
// only when a server asks with a 401 challenge, never for another host. True when url held
// user information. Every layer, dataset and service takes its URL through this, and the
// exchange itself does as a safety net, so no such URL reaches libcurl or a cache key.
bool vxTakeUrlCredentials(std::string& url, std::string& user, std::string& password);
inline bool vxTakeUrlCredentials(VxString& url, VxString& user, VxString& password) {
    std::string u = url.str(), name = user.str(), secret = password.str();
    if (!vxTakeUrlCredentials(u, name, secret)) return false;
    url = VxString(u);
    user = VxString(name);
    password = VxString(secret);
    return true;
}

bool httpGet(const std::string& url, VxHttpResponse& response, int timeout, const std::string& user,
             const std::string& password);
bool httpPost(const std::string& url, const std::string& body, VxHttpResponse& response, int timeout,
              const std::string& user, const std::string& password);

// Bounds on every exchange, process-wide, set by the host application. A zero turns a
// bound off.
struct VxHttpLimits {
    // Fewer bytes than this per second, averaged over the request's time-out window once
    // the connection is up, end the exchange: a trickling server cannot hold a caller.
    long minimumRate = 1024;
    // Seconds one exchange may take in all, redirects included.
    int deadline = 600;
    // Bytes of one answer body; a larger answer fails as soon as that is known.
    size_t maximumAnswer = size_t(100) << 20;
};
void vxHttpSetLimits(const VxHttpLimits& limits);
VxHttpLimits vxHttpLimits();

// Polite retries, off by default; process-wide. A GET whose answer is 429 or 503 with a
// Retry-After within longestWait, or whose connection failed before any byte of an answer,
// is made again up to count times, with exponential backoff and jitter. A POST never is.
struct VxHttpRetries {
    int count = 0;
    int longestWait = 30;  // seconds
};
void vxHttpSetRetries(const VxHttpRetries& retries);
VxHttpRetries vxHttpRetries();

// Credentials go out only in answer to a server's 401 challenge (Basic or Digest). Once a
// server has asked for Basic credentials, later requests at or below the same directory
// of that host send them at once, for the life of the process. This forgets them all.
void vxHttpForgetAuthenticatedHosts();

// Certificates are always verified. When the host application switches this on, an
// exchange whose first send fails on the server's certificate is sent once more with
// certificate checks off. Off by default; process-wide.
void vxHttpSetCertificateFallback(bool enabled);
bool vxHttpCertificateFallback();

// Connections are kept open and reused across exchanges (the same host and port, any
// thread). Switching this off makes every exchange open its own connection and close it
// after; process-wide, for measurements and for servers that mishandle kept connections.
void vxHttpSetConnectionReuse(bool enabled);
bool vxHttpConnectionReuse();

// application/octet-stream or binary/octet-stream: what object stores and static hosts
// label tiles with. The exchange takes such an answer as an image when its first bytes
// are an image signature, and refuses it as an unknown type otherwise.
bool vxIsGenericBinaryType(const std::string& contentType);
// The image type to decode an answer with: the subtype of an image/* content type, or the
// format a generic binary answer's signature shows; empty for anything else.
VxString vxImageAnswerType(const VxHttpResponse& response);

// Why the last exchange this thread made ended as it did, kept per thread as GDAL keeps its
// last error: a caller whose request failed can say why without reading the log.
struct VxHttpOutcome {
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
        Other
    };
    Kind kind = Success;
    long status = 0;    // the HTTP status, when one arrived
    int curlCode = 0;   // libcurl's code, when it failed
    std::string detail;  // what the kind alone does not say: the bound, the content type, libcurl's text

    // A few words for a person: "connection refused", "HTTP status 404", ...; empty on success.
    std::string text() const;
};
VxHttpOutcome vxHttpLastOutcome();

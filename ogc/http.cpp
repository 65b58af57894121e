#include "ogc/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <memory>
#include <mutex>
#include <tuple>

#include "ogc/httpcache.h"
#include "vx/imagehandler.h"
#include "vx/log.h"
#include "vx/string.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUserAgent = "Veltrano Engine OGC Reader";
const char* const kAcceptHeader =
    "Accept: image/*, application/vnd.ogc.wms_xml, application/vnd.ogc.se_xml, application/xml, text/xml";
const char* const kFormContentType = "Content-Type: application/x-www-form-urlencoded";
const long kMaxRedirects = 5;
const long kMaxPooledConnections = 32;
// Bodies of failed statuses are drained up to this size so the connection stays reusable.
const size_t kMaxDrainedBody = 64 * 1024;

std::atomic<bool> g_certificateFallback{false};
std::atomic<bool> g_connectionReuse{true};

std::mutex g_settingsMutex;
VxHttpLimits g_limits;
VxHttpRetries g_retries;

// Protection spaces that asked for Basic credentials: per (secure, host, port), the path
// prefixes (up to the last '/' of a challenged request) with the realm they named.
using HostKey = std::tuple<bool, std::string, int>;
std::map<HostKey, std::map<std::string, std::string>> g_basicSpaces;

std::string directoryOf(const std::string& path) {
    const std::string withoutQuery = path.substr(0, path.find('?'));
    const size_t slash = withoutQuery.rfind('/');
    return slash == std::string::npos ? std::string() : withoutQuery.substr(0, slash + 1);
}

// Under g_settingsMutex.
bool inBasicSpace(const HostKey& key, const std::string& path) {
    auto host = g_basicSpaces.find(key);
    if (host == g_basicSpaces.end()) return false;
    for (const auto& space : host->second)
        if (path.compare(0, space.first.size(), space.first) == 0) return true;
    return false;
}

// Process-wide share handle: connections, DNS answers and TLS sessions are reused by
// every exchange. libcurl asks for one lock per kind of data.
class CurlShare {
public:
    static CURLSH* handle() {
        static std::once_flag once;
        static CurlShare* instance = nullptr;
        // Never destroyed: connections stay pooled until the process ends, and an
        // exchange still running during static destruction never meets a dead share.
        std::call_once(once, [] {
            curl_global_init(CURL_GLOBAL_DEFAULT);
            instance = new CurlShare;
        });
        return instance->share_;
    }

private:
    CurlShare() : share_(curl_share_init()) {
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CurlShare*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CurlShare*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        int i = static_cast<int>(data);
        if (i < 0 || i >= CURL_LOCK_DATA_LAST) i = CURL_LOCK_DATA_NONE;
        return mutexes_[i];
    }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

enum class ContentClass { Image, ServiceException, Xml, Unknown };

ContentClass classify(const std::string& contentType) {
    if (contentType.size() >= 5 && VxString(contentType.substr(0, 5)).compare("image", true) == 0)
        return ContentClass::Image;
    const VxString type(contentType);
    if (type.startsWith("application/vnd.ogc.se_xml") || type.startsWith("text/html"))
        return ContentClass::ServiceException;
    if (type.startsWith("application/vnd.ogc.wms_xml") || type.startsWith("application/xml") ||
        type.startsWith("text/xml") || type.startsWith("multipart"))
        return ContentClass::Xml;
    return ContentClass::Unknown;
}

void relaxCertificateChecks(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}

bool isCertificateError(CURLcode rc) {
    return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_ISSUER_ERROR;
}

std::string replaceAll(std::string s, char what, const char* with) {
    const size_t withLen = std::strlen(with);
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + withLen))
        s.replace(pos, 1, with);
    return s;
}

// The request target without its leading '/': for GET the path with the parameters
// joined as the query.
std::string buildResource(const VxHttpRequest& req) {
    if (req.post) return req.path;
    std::string resource = req.path;
    if (!req.parameters.empty()) {
        if (resource.empty()) {
            resource = req.parameters;
        } else {
            if (resource.find('?') == std::string::npos)
                resource += '?';
            else if (resource.back() != '?' && resource.back() != '&')
                resource += '&';
            resource += req.parameters;
        }
    }
    return replaceAll(resource, ' ', "%20");
}

// Non-ASCII bytes (UTF-8 text of layer names, times, dimensions) go out percent-encoded,
// as other OGC clients send them; ASCII is left exactly as it is.
std::string encodeNonAscii(const std::string& s) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string buildUrl(const VxHttpRequest& req, const std::string& resource) {
    std::string url = req.secure ? "https://" : "http://";
    // An IPv6 literal set directly by a caller needs its brackets in a URL.
    if (req.host.find(':') != std::string::npos && req.host.front() != '[')
        url += "[" + req.host + "]";
    else
        url += req.host;
    url += ':';
    url += std::to_string(static_cast<unsigned>(req.port) & 0xFFFFu);
    url += '/';
    // libcurl treats '#' as the start of a fragment and would cut the target there, and
    // refuses a raw space (only a POST resource can still hold one).
    url += encodeNonAscii(replaceAll(replaceAll(resource, '#', "%23"), ' ', "%20"));
    return url;
}

// What is learnt about the answer while it arrives, and when anything last moved.
enum class Bound { None, Stall, Rate, Deadline, Size, Memory };

struct Exchange {
    CURL* curl = nullptr;
    long stallLimit = 0;  // seconds without progress that end the exchange; 0 = none
    VxHttpLimits limits;
    Bound struck = Bound::None;
    Clock::time_point started;
    // Bytes moved (both ways) at moments within the last rate window, oldest first.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    bool sawBasicChallenge = false;
    std::string realm;

    long status = 0;
    bool inResponse = false;
    bool hasContentType = false;
    std::string contentType;
    int completeResponses = 0;  // header blocks of non-1xx responses seen so far
    std::string body;
    size_t drained = 0;
    VxHttpHeaders headers;  // of the final response: what caching and retrying go by

    bool ready = false;  // connected (and handshaken): from now on stalls count
    curl_off_t uploaded = 0;
    Clock::time_point lastActivity;

    void begin() {
        status = 0;
        inResponse = hasContentType = false;
        contentType.clear();
        completeResponses = 0;
        body.clear();
        drained = 0;
        headers.fields.clear();
        ready = false;
        uploaded = 0;
        struck = Bound::None;
        samples.clear();
        sawBasicChallenge = false;
        realm.clear();
        started = lastActivity = Clock::now();
    }
};

// libcurl's low-speed check averages over several seconds, so a stall right after a
// burst of data would go unnoticed for too long; this watches for the stall itself, for a
// rate below the minimum over the time-out window, and for the overall deadline.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* x = static_cast<Exchange*>(user);
    const auto now = Clock::now();
    if (x->limits.deadline > 0 && now - x->started >= std::chrono::seconds(x->limits.deadline)) {
        x->struck = Bound::Deadline;
        return 1;
    }
    if (x->stallLimit <= 0) return 0;
    if (!x->ready) {
        // Until the connection is up, the connect time-out is in charge.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(x->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) {
            x->ready = true;
            x->lastActivity = now;
        }
        return 0;
    }
    if (uploaded != x->uploaded) {
        x->uploaded = uploaded;
        x->lastActivity = now;
    }
    if (now - x->lastActivity >= std::chrono::seconds(x->stallLimit)) {
        x->struck = Bound::Stall;
        return 1;
    }
    if (x->limits.minimumRate > 0) {
        const auto window = std::chrono::seconds(x->stallLimit);
        const curl_off_t moved = downloaded + uploaded;
        x->samples.emplace_back(now, moved);
        // Keep one sample at or before the start of the window.
        while (x->samples.size() > 1 && x->samples[1].first <= now - window) x->samples.pop_front();
        const auto& first = x->samples.front();
        if (first.first <= now - window &&
            moved - first.second < static_cast<curl_off_t>(x->limits.minimumRate) * x->stallLimit) {
            x->struck = Bound::Rate;
            return 1;
        }
    }
    return 0;
}

// A Basic challenge and its realm ("Basic realm=\"maps\"").
void noteChallenge(Exchange& x, const std::string& value) {
    size_t b = value.find_first_not_of(" \t");
    if (b == std::string::npos || value.size() - b < 5 || VxString(value.substr(b, 5)).compare("basic", true) != 0)
        return;
    x.sawBasicChallenge = true;
    const size_t r = value.find("realm=", b + 5);
    if (r == std::string::npos) return;
    size_t v = r + 6;
    if (v < value.size() && value[v] == '"') {
        const size_t end = value.find('"', v + 1);
        x.realm = value.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
    } else {
        x.realm = value.substr(v, value.find_first_of(", \t", v) - v);
    }
}

void keepField(Exchange& x, const std::string& line) {
    static const char* const kept[] = {"etag", "last-modified", "date", "expires", "cache-control",
                                       "age", "vary", "pragma", "retry-after"};
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string name = VxString(line.substr(0, colon)).toLower().str();
    for (const char* k : kept)
        if (name == k) {
            const size_t b = line.find_first_not_of(" \t", colon + 1);
            const size_t e = line.find_last_not_of(" \t");
            x.headers.fields.emplace_back(name, b == std::string::npos ? std::string() : line.substr(b, e - b + 1));
            return;
        }
}

size_t readHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t len = size * count;
    x->lastActivity = Clock::now();
    std::string line(buffer, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    if (x->inResponse && line.compare(0, 5, "HTTP/") != 0) keepField(*x, line);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a 1xx or a redirect): forget the previous one.
        x->status = 0;
        x->hasContentType = false;
        x->contentType.clear();
        x->inResponse = true;
        x->body.clear();
        x->drained = 0;
        x->headers.fields.clear();
        size_t sp = line.find(' ');
        if (sp != std::string::npos) x->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    } else if (line.empty()) {
        if (x->inResponse && x->status >= 200) {
            x->inResponse = false;
            ++x->completeResponses;
        }
    } else if (x->inResponse && !x->hasContentType && line.size() >= 13 &&
               VxString(line.substr(0, 13)).compare("content-type:", true) == 0) {
        size_t b = 13;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
        size_t e = line.size();
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        x->contentType = line.substr(b, e - b);
        x->hasContentType = true;
    } else if (x->inResponse && x->status == 401 && line.size() > 17 &&
               VxString(line.substr(0, 17)).compare("www-authenticate:", true) == 0) {
        noteChallenge(*x, line.substr(17));
    }
    return len;
}

// No exception may unwind through libcurl's C frames: a failed allocation fails the exchange.
size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    try {
        return readHeader(buffer, size, count, user);
    } catch (...) {
        static_cast<Exchange*>(user)->struck = Bound::Memory;
        return 0;
    }
}

// Appends within the answer limit; capacity grows by doubling but never past the limit, so
// memory stays within the limit plus a constant.
bool appendBounded(Exchange& x, const char* data, size_t len) {
    const size_t limit = x.limits.maximumAnswer;
    if (limit > 0 && x.body.size() + len > limit) {
        x.struck = Bound::Size;
        return false;
    }
    if (x.body.size() + len > x.body.capacity()) {
        size_t grown = std::max(x.body.capacity() * 2, x.body.size() + len);
        if (limit > 0) grown = std::min(grown, limit);
        x.body.reserve(grown);
    }
    x.body.append(data, len);
    return true;
}

size_t readBodyChunk(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t len = size * count;
    x->lastActivity = Clock::now();
    if (x->status != 200) {
        // A redirect's or an error's body: not wanted, but cheap ones are drained.
        if (x->drained + len > kMaxDrainedBody) return 0;
        x->drained += len;
        return len;
    }
    // Without a content type, or with one no caller can use, nothing is read; a generic
    // binary answer is read to see whether it is an image.
    if (!x->hasContentType ||
        (classify(x->contentType) == ContentClass::Unknown && !vxIsGenericBinaryType(x->contentType)))
        return 0;
    return appendBounded(*x, data, len) ? len : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    try {
        return readBodyChunk(data, size, count, user);
    } catch (...) {
        auto* x = static_cast<Exchange*>(user);
        x->struck = Bound::Memory;
        x->body = std::string();
        return 0;
    }
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

bool append(curl_slist*& list, const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) return false;
    list = grown;
    return true;
}

// Everything that does not depend on the attempt. Returns the first failing code.
CURLcode configure(EasyHandle& h, const VxHttpRequest& req, const std::string& url, const std::string& body,
                   bool preemptive, const std::vector<std::string>& extraHeaders, Exchange& x) {
    CURL* c = h.curl;
    CURLcode rc = CURLE_OK;
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) rc = r;
    };
    const long timeout = req.timeout > 0 ? req.timeout : 0;

    set(curl_easy_setopt(c, CURLOPT_SHARE, CurlShare::handle()));
    if (!g_connectionReuse.load()) {
        set(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L));
        set(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L));
    }
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent));
    set(curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));

    set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout));
    // A stall of `timeout` seconds while sending or receiving ends the exchange;
    // a slow but steady answer may take as long as it needs.
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout));
    x.curl = c;
    x.stallLimit = timeout;
    x.limits = vxHttpLimits();
    if (x.limits.deadline > 0) set(curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(x.limits.deadline) + 1));
    if (x.limits.maximumAnswer > 0)
        set(curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(x.limits.maximumAnswer)));
    set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress));
    set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x));
    // Many threads fetching tiles from one server keep their connections pooled.
    set(curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kMaxPooledConnections));

    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L));
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
#else
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif

    if (!req.user.empty()) {
        // With more than one method allowed, libcurl asks without credentials first and
        // answers the server's challenge; Basic alone sends them at once.
        set(curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(preemptive ? CURLAUTH_BASIC
                                                                                 : CURLAUTH_BASIC | CURLAUTH_DIGEST)));
        set(curl_easy_setopt(c, CURLOPT_USERNAME, req.user.c_str()));
        set(curl_easy_setopt(c, CURLOPT_PASSWORD, req.password.c_str()));
    }

    if (!append(h.headers, kAcceptHeader)) set(CURLE_OUT_OF_MEMORY);
    for (const std::string& line : extraHeaders)
        if (!append(h.headers, line.c_str())) set(CURLE_OUT_OF_MEMORY);
    if (req.post) {
        if (!append(h.headers, kFormContentType) || !append(h.headers, "Expect:")) set(CURLE_OUT_OF_MEMORY);
        set(curl_easy_setopt(c, CURLOPT_POST, 1L));
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()));
    } else {
        set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
    }
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers));

    set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader));
    set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &x));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &x));

    set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    return rc;
}

unsigned errorNumber(CURLcode rc) { return static_cast<unsigned>(rc); }

// Which bound ended an exchange, if one did.
Bound boundOf(const Exchange& x, CURLcode rc) {
    Bound bound = x.struck;
    if (bound == Bound::None && rc == CURLE_FILESIZE_EXCEEDED) bound = Bound::Size;
    if (bound == Bound::None && rc == CURLE_OPERATION_TIMEDOUT && x.limits.deadline > 0 &&
        Clock::now() - x.started >= std::chrono::seconds(x.limits.deadline))
        bound = Bound::Deadline;
    // libcurl's own low-speed check can notice a stall before the progress callback does.
    if (bound == Bound::None && rc == CURLE_OPERATION_TIMEDOUT && x.ready) bound = Bound::Stall;
    return bound;
}

// Says which bound ended an exchange, before the line of the step it ended.
void logBound(const Exchange& x, CURLcode rc) {
    switch (boundOf(x, rc)) {
    case Bound::Stall:
        VxLog::logf(VxLog::Error, "HTTP transfer stalled: no progress for %1% seconds", x.stallLimit);
        break;
    case Bound::Rate:
        VxLog::logf(VxLog::Error, "HTTP transfer too slow: below %1% bytes per second over %2% seconds",
                    x.limits.minimumRate, x.stallLimit);
        break;
    case Bound::Deadline:
        VxLog::logf(VxLog::Error, "HTTP exchange exceeded its deadline of %1% seconds", x.limits.deadline);
        break;
    case Bound::Size:
        VxLog::logf(VxLog::Error, "HTTP answer larger than the limit of %1% bytes",
                    static_cast<unsigned long long>(x.limits.maximumAnswer));
        break;
    case Bound::Memory:
        VxLog::error("HTTP answer could not be stored: out of memory");
        break;
    case Bound::None:
        break;
    }
}

// What a bound that struck is reported as: a time-out, or the size limit.
CURLcode boundCode(const Exchange& x, CURLcode rc) {
    switch (x.struck) {
    case Bound::Stall:
    case Bound::Rate:
    case Bound::Deadline: return CURLE_OPERATION_TIMEDOUT;
    case Bound::Size: return CURLE_FILESIZE_EXCEEDED;
    case Bound::Memory: return CURLE_OUT_OF_MEMORY;
    case Bound::None: break;
    }
    return rc;
}

bool readBody(CURLcode rc, Exchange& x, VxHttpResponse& response) {
    if (rc != CURLE_OK) {
        logBound(x, rc);
        VxLog::logf(VxLog::Error, "Failed to read data from server, error = %1%", errorNumber(rc));
        return false;
    }
    response.data = std::move(x.body);
    return true;
}

}  // namespace

namespace {
thread_local VxHttpOutcome t_lastOutcome;
}  // namespace

VxHttpOutcome vxHttpLastOutcome() { return t_lastOutcome; }

std::string VxHttpOutcome::text() const {
    switch (kind) {
    case Success: return std::string();
    case Status: return "HTTP status " + std::to_string(status);
    case Refused: return "connection refused";
    case Unreachable: return "host not reached: " + detail;
    case TimedOut: return "timed out";
    case Bound: return detail;
    case Tls: return "TLS: " + detail;
    case AnswerRefused: return detail;
    case Cancelled: return "cancelled";
    case InvalidUrl: return "not an http or https URL";
    case Other: break;
    }
    return detail.empty() ? std::string("failed") : detail;
}

bool vxIsGenericBinaryType(const std::string& contentType) {
    const VxString type = VxString(contentType.substr(0, contentType.find(';'))).trimmed();
    return type.compare("application/octet-stream", true) == 0 || type.compare("binary/octet-stream", true) == 0;
}

VxString vxImageAnswerType(const VxHttpResponse& response) {
    if (response.data.empty()) return VxString();
    const VxString type(response.contentType);
    if (type.startsWith("image", true)) {
        std::string subtype = response.contentType;
        const size_t semicolon = subtype.find(';');
        if (semicolon != std::string::npos && semicolon > 0) subtype.erase(semicolon);
        return VxString(subtype.size() > 6 ? subtype.substr(6) : std::string());
    }
    return vxIsGenericBinaryType(response.contentType) ? VxImageHandler::typeOfSignature(response.data) : VxString();
}

void vxHttpSetCertificateFallback(bool enabled) { g_certificateFallback.store(enabled); }
void vxHttpSetConnectionReuse(bool enabled) { g_connectionReuse.store(enabled); }
bool vxHttpConnectionReuse() { return g_connectionReuse.load(); }

void vxHttpSetLimits(const VxHttpLimits& limits) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_limits = limits;
}

VxHttpLimits vxHttpLimits() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_limits;
}

void vxHttpForgetAuthenticatedHosts() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_basicSpaces.clear();
}
bool vxHttpCertificateFallback() { return g_certificateFallback.load(); }

namespace {

// Where the user information of url's authority lies: from start up to the '@' at `at` (the
// last one before the path, query or fragment). False when the URL has none.
bool userInformation(const std::string& url, size_t& start, size_t& at) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    if (end == start) return false;
    at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    return at != std::string::npos && at >= start;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" decoded; anything else, a lone '%' included, as written ('+' is no space here).
std::string percentDecoded(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const int hi = s[i] == '%' && i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string vxUrlForDisplay(const std::string& url) {
    size_t start = 0, at = 0;
    if (!userInformation(url, start, at)) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

bool vxTakeUrlCredentials(std::string& url, std::string& user, std::string& password) {
    size_t start = 0, at = 0;
    if (!userInformation(url, start, at)) return false;
    const std::string info = url.substr(start, at - start);
    url.erase(start, at + 1 - start);
    if (!user.empty()) return true;
    const size_t colon = info.find(':');
    user = percentDecoded(info.substr(0, colon));
    if (password.empty() && colon != std::string::npos) password = percentDecoded(info.substr(colon + 1));
    return true;
}

bool splitHttpUrl(const std::string& url, bool& secure, int& port, std::string& host, std::string& path) {
    secure = false;
    port = 80;
    host.clear();
    path.clear();

    size_t pos;
    if (url.compare(0, 7, "http://") == 0) {
        pos = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        secure = true;
        port = 443;
        pos = 8;
    } else {
        return false;
    }

    // User information is no part of the host (nor its ':' the port's).
    size_t infoStart = 0, at = 0;
    if (userInformation(url, infoStart, at)) pos = at + 1;

    const size_t end = url.find_first_of("/:", pos);
    host = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (end == std::string::npos) return true;
    pos = end;

    if (url[pos] == ':') {
        const size_t slash = url.find('/', pos + 1);
        const std::string digits = url.substr(pos + 1, slash == std::string::npos ? std::string::npos : slash - pos - 1);
        // A port that is no number, or out of range, would connect somewhere unintended.
        // An empty one means the scheme's default.
        if (!digits.empty()) {
            if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
            port = std::atoi(digits.c_str());
            if (port < 1 || port > 65535) return false;
        }
        if (slash == std::string::npos) return true;
        pos = slash;
    }

    while (pos < url.size() && url[pos] == '/') ++pos;
    if (pos < url.size()) path = url.substr(pos);
    return true;
}

namespace {

// The request for a URL: credentials written into it taken off (the caller's win), then
// split; false, with the outcome said, when it is no http or https URL.
bool requestFor(const std::string& url, int timeout, const std::string& user, const std::string& password,
                VxHttpRequest& req) {
    std::string target = url;
    req.user = user;
    req.password = password;
    req.timeout = timeout;
    vxTakeUrlCredentials(target, req.user, req.password);
    if (splitHttpUrl(target, req.secure, req.port, req.host, req.path)) return true;
    t_lastOutcome = VxHttpOutcome();
    t_lastOutcome.kind = VxHttpOutcome::InvalidUrl;
    return false;
}

}  // namespace

bool httpGet(const std::string& url, VxHttpResponse& response, int timeout, const std::string& user,
             const std::string& password) {
    VxHttpRequest req;
    if (!requestFor(url, timeout, user, password, req)) return false;
    req.post = 0;
    return req.execute(response);
}

bool httpPost(const std::string& url, const std::string& body, VxHttpResponse& response, int timeout,
              const std::string& user, const std::string& password) {
    VxHttpRequest req;
    if (!requestFor(url, timeout, user, password, req)) return false;
    req.post = 1;
    req.parameters = body;
    return req.execute(response);
}

namespace {

// How one attempt ended, beyond its log lines: what retrying and caching decide by.
struct Attempt {
    CURLcode rc = CURLE_OK;
    long status = 0;         // 0: no answer's status line arrived
    bool received = false;   // any byte of an answer arrived
    bool notModified = false;
    VxHttpHeaders headers;
    Bound bound = Bound::None;     // the bound that ended it
    std::string refused;           // why a 200 answer was refused
};

bool exchangeOnce(const VxHttpRequest& self, const std::string& url, const std::string& body,
                  const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a) {
    CurlShare::handle();  // global initialisation before the first easy handle
    const HostKey hostKey(self.secure, self.host, self.port);
    bool preemptive = false;
    if (!self.user.empty()) {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        preemptive = inBasicSpace(hostKey, self.path);
    }
    std::unique_ptr<EasyHandle> h;
    Exchange x;
    auto open = [&]() {
        h.reset(new EasyHandle);
        if (!h->curl) {
            VxLog::logf(VxLog::Error, "InternetOpen() failed, error = %1%", errorNumber(CURLE_FAILED_INIT));
            return false;
        }
        const CURLcode setupRc = configure(*h, self, url, body, preemptive, extraHeaders, x);
        if (setupRc != CURLE_OK) {
            VxLog::logf(VxLog::Error, "HttpOpenRequest() failed, error = %1%", errorNumber(setupRc));
            return false;
        }
        return true;
    };
    if (!open()) return false;

    CURLcode rc = CURLE_OK;
    bool certificateRelaxed = false;
    for (;;) {
        x.begin();
        rc = boundCode(x, curl_easy_perform(h->curl));
        // The last request curl made got a complete header block unless it went on
        // to follow a redirect that never answered.
        long followed = 0;
        curl_easy_getinfo(h->curl, CURLINFO_REDIRECT_COUNT, &followed);
        if (x.completeResponses > followed) {
            if (x.status == 401 && preemptive) {
                // The space no longer takes Basic credentials unasked: ask the server again.
                {
                    std::lock_guard<std::mutex> lock(g_settingsMutex);
                    g_basicSpaces.erase(hostKey);
                }
                preemptive = false;
                if (!open()) return false;
                if (certificateRelaxed) relaxCertificateChecks(h->curl);
                continue;
            }
            break;
        }

        a.rc = rc;
        a.status = x.status;
        a.received = x.status != 0 || !x.body.empty();
        a.bound = boundOf(x, rc);
        logBound(x, rc);
        VxLog::logf(VxLog::Warning, "HttpSendRequest() failed, error = %1%", errorNumber(rc));
        if (!certificateRelaxed && isCertificateError(rc) && vxHttpCertificateFallback()) {
            certificateRelaxed = true;
            relaxCertificateChecks(h->curl);
            continue;
        }
        return false;
    }

    if (x.status == 200 && !preemptive && x.sawBasicChallenge) {
        long offered = 0;
        curl_easy_getinfo(h->curl, CURLINFO_HTTPAUTH_AVAIL, &offered);
        // Digest needs a fresh challenge every time; only Basic can be sent unasked.
        if (offered == static_cast<long>(CURLAUTH_BASIC)) {
            std::lock_guard<std::mutex> lock(g_settingsMutex);
            g_basicSpaces[hostKey][directoryOf(self.path)] = x.realm;
        }
    }
    a.rc = rc;
    a.status = x.status;
    a.received = true;
    a.headers = std::move(x.headers);
    if (x.status == 304 && !extraHeaders.empty()) {
        a.notModified = true;
        return false;
    }
    if (x.status != 200) {
        VxLog::logf(VxLog::Error, "HTTP error, status = %1%", static_cast<unsigned long>(x.status));
        return false;
    }
    if (!x.hasContentType) {
        a.refused = "no content type";
        // No libcurl failure stands for a missing header; this is the nearest.
        VxLog::logf(VxLog::Error, "Failed to get content type, error = %1%", errorNumber(CURLE_WEIRD_SERVER_REPLY));
        return false;
    }
    response.contentType = x.contentType;
    auto read = [&] {
        if (rc != CURLE_OK) a.bound = boundOf(x, rc);
        return readBody(rc, x, response);
    };

    switch (classify(x.contentType)) {
    case ContentClass::Image:
        response.xml = 0;
        return read();
    case ContentClass::ServiceException:
        response.xml = 1;
        a.refused = "the server sent a service exception";
        if (read())
            VxLog::logf(VxLog::Error, "WMS server returned an exception: %1%", std::string(response.data.c_str()));
        else
            VxLog::error("WMS server signaled an error");
        return false;
    case ContentClass::Xml:
        response.xml = 1;
        return read();
    case ContentClass::Unknown:
        // Object stores and static hosts label tiles as generic binary: an image all the same
        // when its first bytes say so.
        if (vxIsGenericBinaryType(x.contentType) && rc == CURLE_OK &&
            !VxImageHandler::typeOfSignature(x.body).isEmpty()) {
            response.xml = 0;
            return read();
        }
        break;
    }
    a.refused = "unexpected content type " + x.contentType;
    VxLog::logf(VxLog::Error, "Unknown content type returned from server: %1%", x.contentType);
    return false;
}

// Seconds a Retry-After value asks for (delta-seconds or an HTTP date); -1 when unreadable.
double retryAfterSeconds(const VxHttpHeaders& headers) {
    const std::string value = headers.get("retry-after");
    if (value.empty()) return -1;
    if (value.find_first_not_of("0123456789") == std::string::npos)
        return value.size() > 9 ? 1e9 : std::strtod(value.c_str(), nullptr);
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

// Whether a failed attempt may be made again, and after how long: an overloaded server that
// said when to come back, or a connection that failed before any byte of an answer.
bool retryWait(const Attempt& a, int round, const VxHttpRetries& retries, double& wait) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const double longest = std::max(0, retries.longestWait);
    double backoff = 0.5 * std::pow(2.0, round) * std::uniform_real_distribution<double>(0.5, 1.5)(random);
    if (a.status == 429 || a.status == 503) {
        const double asked = retryAfterSeconds(a.headers);
        if (asked < 0 || asked > longest) return false;
        wait = std::min(longest, std::max(asked, backoff));
        return true;
    }
    const bool refused = a.rc == CURLE_COULDNT_CONNECT || a.rc == CURLE_SEND_ERROR || a.rc == CURLE_RECV_ERROR ||
                         a.rc == CURLE_GOT_NOTHING;
    if (a.received || !refused) return false;
    wait = std::min(longest, backoff);
    return true;
}

bool exchangeWithRetries(const VxHttpRequest& self, const std::string& url, const std::string& body,
                         const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a) {
    const VxHttpRetries retries = self.post ? VxHttpRetries() : vxHttpRetries();
    for (int round = 0;; ++round) {
        if (round >= retries.count) return exchangeOnce(self, url, body, extraHeaders, response, a);
        // The lines of an attempt that is made again are not the exchange's outcome.
        std::vector<VxLog::Line> lines;
        bool ok;
        {
            VxLog::Held held;
            a = Attempt();
            ok = exchangeOnce(self, url, body, extraHeaders, response, a);
            lines = held.take();
        }
        double wait = 0;
        if (ok || a.notModified || !retryWait(a, round, retries, wait)) {
            VxLog::replay(lines);
            return ok;
        }
        const std::string cause = a.status ? "status " + std::to_string(a.status)
                                            : "error " + std::to_string(errorNumber(a.rc));
        VxLog::logf(VxLog::Info, "HTTP request to %1% failed (%2%), retry %3% of %4% in %5$.1f seconds",
                    vxUrlForDisplay(url), cause, round + 1, retries.count, wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(wait * 1000)));
    }
}

void serve(const VxHttpCacheEntry& entry, VxHttpResponse& response) {
    response.xml = entry.xml;
    response.contentType = entry.contentType;
    response.data = entry.body;
}

}  // namespace

void vxHttpSetRetries(const VxHttpRetries& retries) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_retries = retries;
}

VxHttpRetries vxHttpRetries() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_retries;
}

namespace {

bool isTlsError(CURLcode rc) {
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CRL_BADFILE: return true;
    default: return false;
    }
}

// libcurl's text for a code, as part of a sentence: "Unsupported protocol" reads
// "unsupported protocol", "SSL connect error" stays as it is.
std::string curlText(CURLcode rc) {
    if (rc == CURLE_TOO_MANY_REDIRECTS) return "too many redirects";
    std::string t = curl_easy_strerror(rc);
    if (t.size() > 1 && std::isupper(static_cast<unsigned char>(t[0])) && std::islower(static_cast<unsigned char>(t[1])))
        t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    return t;
}

VxHttpOutcome outcomeOf(bool ok, const Attempt& a) {
    VxHttpOutcome o;
    o.status = a.status;
    o.curlCode = static_cast<int>(a.rc);
    if (ok) return o;
    const char* bounds[] = {"", "no progress within the time-out", "transfer too slow", "deadline exceeded",
                            "answer larger than the limit", "out of memory"};
    if (a.bound != Bound::None) {
        o.kind = a.bound == Bound::Stall ? VxHttpOutcome::TimedOut : VxHttpOutcome::Bound;
        o.detail = bounds[static_cast<int>(a.bound)];
    } else if (a.status != 0 && a.status != 200 && a.rc == CURLE_OK) {
        o.kind = VxHttpOutcome::Status;
    } else if (!a.refused.empty()) {
        o.kind = VxHttpOutcome::AnswerRefused;
        o.detail = a.refused;
    } else if (a.rc == CURLE_COULDNT_CONNECT) {
        o.kind = VxHttpOutcome::Refused;
    } else if (a.rc == CURLE_COULDNT_RESOLVE_HOST || a.rc == CURLE_COULDNT_RESOLVE_PROXY) {
        o.kind = VxHttpOutcome::Unreachable;
        o.detail = curlText(a.rc);
    } else if (a.rc == CURLE_OPERATION_TIMEDOUT) {
        o.kind = VxHttpOutcome::TimedOut;
    } else if (isTlsError(a.rc)) {
        o.kind = VxHttpOutcome::Tls;
        o.detail = curlText(a.rc);
    } else if (a.rc == CURLE_ABORTED_BY_CALLBACK) {
        o.kind = VxHttpOutcome::Cancelled;
    } else {
        o.kind = VxHttpOutcome::Other;
        if (a.rc != CURLE_OK) o.detail = curlText(a.rc);
    }
    return o;
}

bool executeWith(const VxHttpRequest& self, VxHttpResponse& response, Attempt& a);

}  // namespace

bool VxHttpRequest::execute(VxHttpResponse& response) const {
    Attempt a;
    const bool ok = executeWith(*this, response, a);
    t_lastOutcome = outcomeOf(ok, a);
    return ok;
}

namespace {

bool executeWith(const VxHttpRequest& self, VxHttpResponse& response, Attempt& a) {
    const std::string& host = self.host;
    const std::string& user = self.user;
    const bool post = self.post != 0;
    // A host set as "user:password@host" gives its credentials as a URL would: libcurl would
    // send them unasked, and they would stand in the cache key and in log lines.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) {
        VxHttpRequest clean = self;
        std::string authority = "http://" + host + "/";
        vxTakeUrlCredentials(authority, clean.user, clean.password);
        clean.host = host.substr(at + 1);
        return executeWith(clean, response, a);
    }
    const std::string resource = buildResource(self);
    const std::string body = post ? replaceAll(self.parameters, ' ', "+") : std::string();
    const std::string url = buildUrl(self, resource);

    std::shared_ptr<VxHttpCache> cache = post ? nullptr : vxHttpCache();
    const VxHttpCacheSettings settings = cache ? vxHttpCacheSettings() : VxHttpCacheSettings();
    if (cache && !user.empty() && !settings.storeWithCredentials) cache.reset();
    if (!cache) return exchangeWithRetries(self, url, body, {}, response, a);

    // The whole request: its URL and the user it is made as (never the password).
    const std::string key = "GET " + url + "\n" + user;
    VxHttpCacheEntry entry;
    const bool stored = cache->lookup(key, entry);
    if (stored && entry.fresh(std::time(nullptr))) {
        cache->countHit();
        serve(entry, response);
        return true;
    }
    std::vector<std::string> conditional;
    if (stored && entry.headers.has("etag")) conditional.push_back("If-None-Match: " + entry.headers.get("etag"));
    if (stored && entry.headers.has("last-modified"))
        conditional.push_back("If-Modified-Since: " + entry.headers.get("last-modified"));

    const int64_t requested = std::time(nullptr);
    const bool ok = exchangeWithRetries(self, url, body, conditional, response, a);
    const int64_t received = std::time(nullptr);
    if (a.notModified) {
        entry.refresh(a.headers, requested, received);
        cache->store(key, entry);
        cache->countHit();
        serve(entry, response);
        return true;
    }
    if (!ok && stored && a.status == 0 && settings.staleWhenUnreachable && !entry.mustRevalidate()) {
        VxLog::logf(VxLog::Warning, "HTTP server not reached; a stale stored answer is used for %1%",
                    vxUrlForDisplay(url));
        cache->countHit();
        serve(entry, response);
        return true;
    }
    cache->countMiss();
    if (ok && vxHttpStorable(a.headers)) {
        VxHttpCacheEntry answer;
        answer.xml = response.xml;
        answer.contentType = response.contentType;
        answer.body = response.data;
        answer.headers = a.headers;
        answer.requestTime = requested;
        answer.responseTime = received;
        cache->store(key, answer);
    } else if (stored && a.status != 0) {
        // The server answered otherwise: what was stored no longer stands for it.
        cache->forget(key);
    }
    return ok;
}

}  // namespace

#include "ogc/http/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "ogc/http/answer.h"
#include "ogc/http/route.h"
#include "ogc/http/settings.h"
#include "vx/log.h"
#include "vx/string.h"

namespace vxhttp {

namespace {

const char* const kUserAgent = "Veltrano Engine OGC Reader";
const char* const kAcceptHeader =
    "Accept: image/*, application/vnd.ogc.wms_xml, application/vnd.ogc.se_xml, application/xml, text/xml";
const char* const kFormContentType = "Content-Type: application/x-www-form-urlencoded";
// Bodies of failed statuses are drained up to this size so the connection stays reusable.
const size_t kMaxDrainedBody = 64 * 1024;

}  // namespace

CURLSH* CurlShare::handle() {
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

CurlShare::CurlShare() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexFor(data).lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexFor(data).unlock();
}

std::mutex& CurlShare::mutexFor(curl_lock_data data) {
    int i = static_cast<int>(data);
    if (i < 0 || i >= CURL_LOCK_DATA_LAST) i = CURL_LOCK_DATA_NONE;
    return mutexes_[i];
}

void Exchange::begin() {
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

namespace {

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
                                       "age", "vary", "pragma", "retry-after", "content-crs", "content-bbox"};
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
    if (!x->hasContentType || (!x->anyType && classify(x->contentType) == ContentClass::Unknown &&
                               !vxIsGenericBinaryType(x->contentType)))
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

bool append(curl_slist*& list, const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) return false;
    list = grown;
    return true;
}

long curlVersion(VxHttpVersion v) {
    switch (v) {
    case VxHttpVersion::Http1_1: return CURL_HTTP_VERSION_1_1;
    case VxHttpVersion::Http2PriorKnowledge: return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    case VxHttpVersion::Negotiated: break;
    }
    return CURL_HTTP_VERSION_2TLS;
}

std::string withQuery(const std::string& url, const std::string& query) {
    if (query.empty()) return url;
    if (url.find('?') == std::string::npos) return url + "?" + query;
    const char last = url.back();
    return url + (last == '?' || last == '&' ? "" : "&") + query;
}

void setText(CURL* c, CURLoption option, const std::string& value, CURLcode& rc) {
    if (value.empty()) return;
    const CURLcode r = curl_easy_setopt(c, option, value.c_str());
    if (rc == CURLE_OK) rc = r;
}

}  // namespace

CURLcode configure(EasyHandle& h, const VxHttpRequest& req, const std::string& url, const std::string& body,
                   bool preemptive, const std::vector<std::string>& extraHeaders, Exchange& x) {
    CURL* c = h.curl;
    CURLcode rc = CURLE_OK;
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) rc = r;
    };
    const long timeout = req.timeout > 0 ? req.timeout : 0;

    set(curl_easy_setopt(c, CURLOPT_SHARE, CurlShare::handle()));
    if (!vxHttpConnectionReuse()) {
        set(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L));
        set(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L));
    }
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent));
    const Route route = routeFor(req.secure, req.host, req.port);
    x.proxied = !route.proxy.empty();
    set(curl_easy_setopt(c, CURLOPT_HTTP_VERSION, curlVersion(route.version)));
    // Concurrent requests to a server that may speak HTTP/2 wait for its first connection to
    // say so, and then become streams on it; a cleartext HTTP/1.1 server never makes them wait.
    if ((req.secure && route.version == VxHttpVersion::Negotiated) ||
        route.version == VxHttpVersion::Http2PriorKnowledge)
        set(curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L));
    // The proxy is decided here (setting, then environment), so libcurl reads no environment.
    set(curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str()));
    if (!route.proxy.empty()) {
        setText(c, CURLOPT_PROXYUSERNAME, route.proxyUser, rc);
        setText(c, CURLOPT_PROXYPASSWORD, route.proxyPassword, rc);
        setText(c, CURLOPT_PROXY_CAINFO, route.tls.caBundle, rc);
        setText(c, CURLOPT_PROXY_CAPATH, route.tls.caDirectory, rc);
    }
    setText(c, CURLOPT_SSLCERT, route.tls.certificate, rc);
    setText(c, CURLOPT_SSLKEY, route.tls.key, rc);
    setText(c, CURLOPT_KEYPASSWD, route.tls.keyPassword, rc);
    setText(c, CURLOPT_CAINFO, route.tls.caBundle, rc);
    setText(c, CURLOPT_CAPATH, route.tls.caDirectory, rc);
    setText(c, CURLOPT_COOKIE, route.cookie, rc);
    setText(c, CURLOPT_COOKIEFILE, route.cookieFile, rc);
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

    // With service headers or parameters set, redirects are followed one hop at a time by
    // the attempt, so that no hop carries another host's.
    x.followsRedirects = !servicesSet();
    if (x.followsRedirects) {
        set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
    }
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

    const std::string accept = req.accept.empty() ? std::string(kAcceptHeader) : "Accept: " + req.accept;
    if (!append(h.headers, accept.c_str())) set(CURLE_OUT_OF_MEMORY);
    for (const std::string& line : extraHeaders)
        if (!append(h.headers, line.c_str())) set(CURLE_OUT_OF_MEMORY);
    for (const std::string& line : route.headerLines)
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

    set(curl_easy_setopt(c, CURLOPT_URL, withQuery(url, route.query).c_str()));
    return rc;
}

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

}  // namespace vxhttp

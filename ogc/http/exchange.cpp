/*
 * Turns URLs into requests and runs them, putting a stored-answer cache in front of GETs. execute
 * starts each call with a fresh Attempt and cleared headers, runs executeWith, and records the
 * thread's outcome from the attempt. executeWith moves credentials out of a host written as
 * user:password@host by calling itself once. It then builds the URL and body and sends POSTs and
 * uncached GETs straight to exchangeWithRetries. Other GETs are served from a fresh entry,
 * revalidated with conditional headers, served stale when the server was not reached, or stored or
 * forgotten after the answer.
 */
#include "ogc/http/exchange.h"

#include <ctime>
#include <memory>

#include "ogc/http/attempt.h"
#include "ogc/http/cache.h"
#include "ogc/http/outcome.h"
#include "ogc/http/retry.h"
#include "ogc/http/route.h"
#include "ogc/http/target.h"
#include "vx/log.h"

using namespace vxhttp;

// On success the thread's last outcome is left untouched; only a URL that splitHttpUrl rejects
// resets it to InvalidUrl.
bool vxHttpRequestFor(const std::string& url, int timeout, const std::string& user, const std::string& password,
                      VxHttpRequest& req) {
    std::string target = url;
    req.user = user;
    req.password = password;
    req.timeout = timeout;
    vxTakeUrlCredentials(target, req.user, req.password);
    if (splitHttpUrl(target, req.secure, req.port, req.host, req.path)) return true;
    // Starts from a default outcome, so status and codes from an earlier exchange do not carry
    // over.
    t_lastOutcome = VxHttpOutcome();
    t_lastOutcome.kind = VxHttpOutcome::InvalidUrl;
    return false;
}

namespace {

// The stored headers are handed over with the body, so a cached answer looks like the live one it
// was stored from.
void serve(const VxHttpCacheEntry& entry, VxHttpResponse& response) {
    response.xml = entry.xml;
    response.contentType = entry.contentType;
    response.data = entry.body;
    response.headers = entry.headers.fields;
}

// Declared ahead because execute, defined between, calls it.
bool executeWith(const VxHttpRequest& self, VxHttpResponse& response, Attempt& a);

}  // namespace

bool httpGet(const std::string& url, VxHttpResponse& response, int timeout, const std::string& user,
             const std::string& password) {
    VxHttpRequest req;
    if (!vxHttpRequestFor(url, timeout, user, password, req)) return false;
    req.post = 0;
    return req.execute(response);
}

bool httpPost(const std::string& url, const std::string& body, VxHttpResponse& response, int timeout,
              const std::string& user, const std::string& password) {
    VxHttpRequest req;
    if (!vxHttpRequestFor(url, timeout, user, password, req)) return false;
    req.post = 1;
    req.parameters = body;
    return req.execute(response);
}

bool VxHttpRequest::execute(VxHttpResponse& response) const {
    Attempt a;
    response.headers.clear();
    const bool ok = executeWith(*this, response, a);
    // A cached answer brings its own headers through serve; only when executeWith left them empty
    // are the attempt's headers given.
    if (ok && response.headers.empty()) response.headers = a.headers.fields;
    // Set after every call, success included, so vxHttpLastOutcome always speaks of this call.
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
    // In a POST body, spaces are sent as '+'.
    const std::string body = post ? replaceAll(self.parameters, ' ', "+") : std::string();
    const std::string url = buildUrl(self, resource);

    // POSTs are never cached; a null cache from vxHttpCache also sends the request straight
    // through.
    std::shared_ptr<VxHttpCache> cache = post ? nullptr : vxHttpCache();
    const VxHttpCacheSettings settings = cache ? vxHttpCacheSettings() : VxHttpCacheSettings();
    // A service's headers, parameters and cookie are credentials as much as a user name is.
    if (cache && !settings.storeWithCredentials &&
        (!user.empty() || routeFor(self.secure, self.host, self.port).carriesSecrets()))
        cache.reset();
    if (!cache) return exchangeWithRetries(self, url, body, {}, response, a);

    // The whole request: its URL and the user it is made as (never the password).
    const std::string key = "GET " + url + "\n" + user;
    VxHttpCacheEntry entry;
    const bool stored = cache->lookup(key, entry);
    // A fresh entry answers without touching the network.
    if (stored && entry.fresh(std::time(nullptr))) {
        cache->countHit();
        serve(entry, response);
        return true;
    }
    // A stale entry's validators go out, so the server can answer 304 instead of the whole body.
    std::vector<std::string> conditional;
    if (stored && entry.headers.has("etag")) conditional.push_back("If-None-Match: " + entry.headers.get("etag"));
    if (stored && entry.headers.has("last-modified"))
        conditional.push_back("If-Modified-Since: " + entry.headers.get("last-modified"));

    // These two times bracket the exchange and become the entry's request and response times, from
    // which freshness is later judged.
    const int64_t requested = std::time(nullptr);
    const bool ok = exchangeWithRetries(self, url, body, conditional, response, a);
    const int64_t received = std::time(nullptr);
    // On a 304 the stored entry takes the new headers, is stored again and is served as a hit,
    // whatever ok says.
    if (a.notModified) {
        entry.refresh(a.headers, requested, received);
        cache->store(key, entry);
        cache->countHit();
        serve(entry, response);
        return true;
    }
    // The stale fallback needs no status at all (no server answered) and no cancellation. The
    // settings must allow it, and the entry must not demand revalidation.
    if (!ok && stored && a.status == 0 && a.rc != CURLE_ABORTED_BY_CALLBACK && settings.staleWhenUnreachable &&
        !entry.mustRevalidate()) {
        VxLog::logf(VxLog::Warning, "HTTP server not reached; a stale stored answer is used for %1%",
                    vxUrlForDisplay(url));
        cache->countHit();
        serve(entry, response);
        return true;
    }
    cache->countMiss();
    // Only a successful answer whose headers vxHttpStorable accepts is stored, with the times
    // measured around the exchange.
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

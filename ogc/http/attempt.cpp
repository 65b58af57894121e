#include "ogc/http/attempt.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "ogc/http/answer.h"
#include "ogc/http/driver.h"
#include "ogc/http/route.h"
#include "ogc/http/settings.h"
#include "vx/imagehandler.h"
#include "vx/log.h"

namespace vxhttp {

namespace {

std::mutex g_spacesMutex;

// Protection spaces that asked for Basic credentials: per (secure, host, port), the path
// prefixes (up to the last '/' of a challenged request) with the realm they named.
using HostKey = std::tuple<bool, std::string, int>;
std::map<HostKey, std::map<std::string, std::string>> g_basicSpaces;

std::string directoryOf(const std::string& path) {
    const std::string withoutQuery = path.substr(0, path.find('?'));
    const size_t slash = withoutQuery.rfind('/');
    return slash == std::string::npos ? std::string() : withoutQuery.substr(0, slash + 1);
}

// Under g_spacesMutex.
bool inBasicSpace(const HostKey& key, const std::string& path) {
    auto host = g_basicSpaces.find(key);
    if (host == g_basicSpaces.end()) return false;
    for (const auto& space : host->second)
        if (path.compare(0, space.first.size(), space.first) == 0) return true;
    return false;
}

void relaxCertificateChecks(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}

bool isCertificateError(CURLcode rc) {
    return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_ISSUER_ERROR;
}

// url without the "name=value" pairs of query (as the route added them).
std::string withoutParameters(const std::string& url, const std::string& query) {
    const size_t q = url.find('?');
    if (q == std::string::npos || query.empty()) return url;
    std::vector<std::string> added;
    for (size_t p = 0; p <= query.size();) {
        const size_t e = std::min(query.find('&', p), query.size());
        added.push_back(query.substr(p, e - p));
        p = e + 1;
    }
    std::string kept;
    const std::string rest = url.substr(q + 1);
    for (size_t p = 0; p <= rest.size();) {
        const size_t e = std::min(rest.find('&', p), rest.size());
        const std::string pair = rest.substr(p, e - p);
        if (!pair.empty() && std::find(added.begin(), added.end(), pair) == added.end())
            kept += (kept.empty() ? "" : "&") + pair;
        p = e + 1;
    }
    return url.substr(0, q) + (kept.empty() ? "" : "?" + kept);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next hop of a redirect the attempt follows itself, as libcurl would: credentials only
// for the same scheme, host and port; 301, 302 and 303 turn a POST into a GET.
bool nextHop(CURL* curl, long status, VxHttpRequest& hop, std::string& url, std::string& body) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return false;
    VxHttpRequest next = hop;
    std::string target = location;
    std::string user, password;
    vxTakeUrlCredentials(target, user, password);
    if (!splitHttpUrl(target, next.secure, next.port, next.host, next.path)) return false;
    if (next.secure != hop.secure || next.port != hop.port || next.host != hop.host) {
        next.user.clear();
        next.password.clear();
        // A server that copies the query into its Location would hand its key to the next host.
        target = withoutParameters(target, routeFor(hop.secure, hop.host, hop.port).query);
    }
    if (next.post && status != 307 && status != 308) {
        next.post = 0;
        body.clear();
    }
    next.parameters.clear();
    hop = next;
    url = target;
    return true;
}

}  // namespace

bool exchangeOnce(const VxHttpRequest& self, const std::string& url, const std::string& body,
                  const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a) {
    CurlShare::handle();  // global initialisation before the first easy handle
    // A cancelled exchange ends quietly: its caller no longer wants it, nothing failed.
    const VxHttpCancelWatch watch = VxHttpCancelScope::current();
    if (watch.cancelled()) {
        a.rc = CURLE_ABORTED_BY_CALLBACK;
        return false;
    }
    const HostKey hostKey(self.secure, self.host, self.port);
    bool preemptive = false;
    if (!self.user.empty()) {
        std::lock_guard<std::mutex> lock(g_spacesMutex);
        preemptive = inBasicSpace(hostKey, self.path);
    }
    std::unique_ptr<EasyHandle> h;
    Exchange x;
    x.anyType = self.anyType;
    // The request as it stands after the redirects the attempt followed itself.
    VxHttpRequest hop = self;
    std::string hopUrl = url, hopBody = body;
    int hops = 0;
    auto open = [&]() {
        h.reset(new EasyHandle);
        if (!h->curl) {
            VxLog::logf(VxLog::Error, "InternetOpen() failed, error = %1%", errorNumber(CURLE_FAILED_INIT));
            return false;
        }
        const CURLcode setupRc = configure(*h, hop, hopUrl, hopBody, preemptive, extraHeaders, x);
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
        rc = boundCode(x, perform(h->curl, watch));
        if (rc == CURLE_ABORTED_BY_CALLBACK && watch.cancelled()) {
            a.rc = rc;
            a.proxied = x.proxied;
            return false;
        }
        // The last request curl made got a complete header block unless it went on
        // to follow a redirect that never answered.
        long followed = 0;
        curl_easy_getinfo(h->curl, CURLINFO_REDIRECT_COUNT, &followed);
        if (x.completeResponses > followed) {
            if (x.status == 401 && preemptive) {
                // The space no longer takes Basic credentials unasked: ask the server again.
                {
                    std::lock_guard<std::mutex> lock(g_spacesMutex);
                    g_basicSpaces.erase(hostKey);
                }
                preemptive = false;
                if (!open()) return false;
                if (certificateRelaxed) relaxCertificateChecks(h->curl);
                continue;
            }
            if (!x.followsRedirects && isRedirect(x.status) && hops < kMaxRedirects &&
                nextHop(h->curl, x.status, hop, hopUrl, hopBody)) {
                ++hops;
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
        a.proxied = x.proxied;
        curl_easy_getinfo(h->curl, CURLINFO_HTTP_CONNECTCODE, &a.proxyStatus);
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

    if (x.status == 200 && !preemptive && hops == 0 && x.sawBasicChallenge) {
        long offered = 0;
        curl_easy_getinfo(h->curl, CURLINFO_HTTPAUTH_AVAIL, &offered);
        // Digest needs a fresh challenge every time; only Basic can be sent unasked.
        if (offered == static_cast<long>(CURLAUTH_BASIC)) {
            std::lock_guard<std::mutex> lock(g_spacesMutex);
            g_basicSpaces[hostKey][directoryOf(self.path)] = x.realm;
        }
    }
    a.rc = rc;
    a.status = x.status;
    a.received = true;
    a.proxied = x.proxied;
    long version = 0;
    curl_easy_getinfo(h->curl, CURLINFO_HTTP_VERSION, &version);
    noteMultiplexing(hop.secure, hop.host, hop.port, version == CURL_HTTP_VERSION_2_0);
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

    if (self.anyType) {
        response.xml = classify(x.contentType) == ContentClass::Image ? 0 : 1;
        return read();
    }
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

}  // namespace vxhttp

void vxHttpForgetAuthenticatedHosts() {
    std::lock_guard<std::mutex> lock(vxhttp::g_spacesMutex);
    vxhttp::g_basicSpaces.clear();
}

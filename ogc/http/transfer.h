#pragma once
// One libcurl transfer: the easy handle on the process-wide share, its callbacks, and the
// bounds (stall, rate, deadline, size, memory) that may end it.
#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ogc/http/cache.h"
#include "ogc/http/exchange.h"

namespace vxhttp {

using Clock = std::chrono::steady_clock;

// Process-wide share handle: DNS answers and TLS sessions are reused by every exchange
// (connections are pooled by the multi handle every transfer runs on, ogc/http/driver.h).
// libcurl asks for one lock per kind of data.
class CurlShare {
public:
    static CURLSH* handle();

private:
    CurlShare();
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    std::mutex& mutexFor(curl_lock_data data);

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// What is learnt about the answer while it arrives, and when anything last moved.
enum class Bound { None, Stall, Rate, Deadline, Size, Memory };

// Redirects one exchange follows, whether libcurl or the attempt follows them.
const long kMaxRedirects = 5;

struct Exchange {
    CURL* curl = nullptr;
    bool proxied = false;           // the transfer goes through a proxy
    bool followsRedirects = true;   // libcurl follows redirects itself
    long stallLimit = 0;  // seconds without progress that end the exchange; 0 = none
    VxHttpLimits limits;
    Bound struck = Bound::None;
    Clock::time_point started;
    // Bytes moved (both ways) at moments within the last rate window, oldest first.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    bool anyType = false;  // read every answer's body, whatever its content type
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

    void begin();
};

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

// Everything that does not depend on the attempt. Returns the first failing code.
CURLcode configure(EasyHandle& h, const VxHttpRequest& req, const std::string& url, const std::string& body,
                   bool preemptive, const std::vector<std::string>& extraHeaders, Exchange& x);

inline unsigned errorNumber(CURLcode rc) { return static_cast<unsigned>(rc); }

// Which bound ended an exchange, if one did.
Bound boundOf(const Exchange& x, CURLcode rc);
// Says which bound ended an exchange, before the line of the step it ended.
void logBound(const Exchange& x, CURLcode rc);
// What a bound that struck is reported as: a time-out, or the size limit.
CURLcode boundCode(const Exchange& x, CURLcode rc);
// Moves the body into response; false, logged, when the transfer failed.
bool readBody(CURLcode rc, Exchange& x, VxHttpResponse& response);

}  // namespace vxhttp

/*
 * Decides whether a failed exchange is sent again, and when, and runs the attempts.
 * exchangeWithRetries calls exchangeOnce in a loop and holds each attempt's log lines. retryWait
 * judges the attempt by its status, its curl code and its Retry-After header, which
 * retryAfterSeconds reads. A retried attempt's lines are dropped in favour of one Info line, and
 * the wait is slept in short slices that stop early on cancellation.
 */
#include "ogc/http/retry.h"

#include "ogc/http/cancel.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "ogc/http/url.h"
#include "vx/log.h"

namespace vxhttp {

double retryAfterSeconds(const VxHttpHeaders& headers, std::time_t now) {
    const std::string value = headers.get("retry-after");
    if (value.empty()) return -1;
    if (value.find_first_not_of("0123456789") == std::string::npos)
        return value.size() > 9 ? 1e9 : std::strtod(value.c_str(), nullptr);
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    return std::max(0.0, std::difftime(when, now));
}

bool retryWait(const Attempt& a, int round, const VxHttpRetries& retries, double jitter, std::time_t now,
               double& wait) {
    const double longest = std::max(0, retries.longestWait);
    // Example: with jitter 1.0, round 2 gives 0.5 * 4 = 2 seconds; round 0 gives between 0.25 and
    // 0.75 seconds.
    const double backoff = 0.5 * std::pow(2.0, round) * jitter;
    if (a.status == 429 || a.status == 503) {
        const double asked = retryAfterSeconds(a.headers, now);
        // Without a readable Retry-After, or with one over longestWait, there is no retry.
        // Example: asked 5, backoff 2, longest 30 gives a wait of 5.
        if (asked < 0 || asked > longest) return false;
        wait = std::min(longest, std::max(asked, backoff));
        return true;
    }
    const bool refused = a.rc == CURLE_COULDNT_CONNECT || a.rc == CURLE_SEND_ERROR || a.rc == CURLE_RECV_ERROR ||
                         a.rc == CURLE_GOT_NOTHING;
    // Once any byte of an answer has arrived, the attempt is not sent again.
    if (a.received || !refused) return false;
    wait = std::min(longest, backoff);
    return true;
}

bool exchangeWithRetries(const VxHttpRequest& self, const std::string& url, const std::string& body,
                         const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a) {
    static thread_local std::mt19937 random{std::random_device{}()};
    // A POST gets the default VxHttpRetries, whose count is 0, so it makes a single exchangeOnce
    // call.
    const VxHttpRetries retries = self.post ? VxHttpRetries() : vxHttpRetries();
    for (int round = 0;; ++round) {
        // The last allowed attempt runs unheld, so its log lines go out directly and its result is
        // final.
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
        // Success, a not-modified answer or a refusal from retryWait ends the loop and replays the
        // held lines.
        if (ok || a.notModified || !retryWait(a, round, retries, std::uniform_real_distribution<double>(0.5, 1.5)(random),
                                                         std::time(nullptr), wait)) {
            VxLog::replay(lines);
            return ok;
        }
        const std::string cause = a.status ? "status " + std::to_string(a.status)
                                            : "error " + std::to_string(errorNumber(a.rc));
        VxLog::logf(VxLog::Info, "HTTP request to %1% failed (%2%), retry %3% of %4% in %5$.1f seconds",
                    vxUrlForDisplay(url), cause, round + 1, retries.count, wait);
        // In slices, so that a cancelled caller is not held for the rest of the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(wait * 1000));
        while (std::chrono::steady_clock::now() < until && !VxHttpCancelScope::cancelled())
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
}

}  // namespace vxhttp

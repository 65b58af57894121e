#pragma once
// Polite retries of a failed attempt (VxHttpRetries).
#include <ctime>
#include <string>
#include <vector>

#include "ogc/http/attempt.h"

namespace vxhttp {

// Seconds a Retry-After value asks for (delta-seconds or an HTTP date, counted from now);
// -1 when there is none or it is unreadable.
double retryAfterSeconds(const VxHttpHeaders& headers, std::time_t now);

// Whether a failed attempt may be made again, and after how long (wait, seconds): an
// overloaded server that said when to come back, or a connection that failed before any byte
// of an answer. round counts from 0; jitter, in [0.5, 1.5), spreads the exponential backoff.
bool retryWait(const Attempt& a, int round, const VxHttpRetries& retries, double jitter, std::time_t now,
               double& wait);

// Attempts until one succeeds or retryWait says no; the lines of attempts made again are
// replaced by one line saying why and when.
bool exchangeWithRetries(const VxHttpRequest& self, const std::string& url, const std::string& body,
                         const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a);

}  // namespace vxhttp

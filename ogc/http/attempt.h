#pragma once
// One attempt at an exchange: credentials sent unasked where the server has asked for Basic
// ones before (and asked for again when it no longer takes them), the certificate fallback,
// and the answer classified as one a caller can use or refused.
#include <string>
#include <vector>

#include "ogc/http/cache.h"
#include "ogc/http/transfer.h"

namespace vxhttp {

// How one attempt ended, beyond its log lines: what retrying and caching decide by.
struct Attempt {
    CURLcode rc = CURLE_OK;
    long status = 0;         // 0: no answer's status line arrived
    bool received = false;   // any byte of an answer arrived
    bool notModified = false;
    VxHttpHeaders headers;
    Bound bound = Bound::None;     // the bound that ended it
    std::string refused;           // why a 200 answer was refused
    bool proxied = false;          // it went through a proxy
    long proxyStatus = 0;          // the proxy's answer to CONNECT, when it tunnelled
};

// extraHeaders are the conditional fields of a revalidation: a 304 then counts as notModified.
bool exchangeOnce(const VxHttpRequest& self, const std::string& url, const std::string& body,
                  const std::vector<std::string>& extraHeaders, VxHttpResponse& response, Attempt& a);

}  // namespace vxhttp

#pragma once
// The request target and the URL libcurl is given for a request.
#include <string>

#include "ogc/http/exchange.h"

namespace vxhttp {

std::string replaceAll(std::string s, char what, const char* with);
// The request target without its leading '/': for GET the path with the parameters
// joined as the query.
std::string buildResource(const VxHttpRequest& req);
// The absolute URL of resource on req's host, escaped as libcurl needs it.
std::string buildUrl(const VxHttpRequest& req, const std::string& resource);

}  // namespace vxhttp

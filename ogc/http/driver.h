#pragma once
// Every transfer runs on one libcurl multi handle driven by one thread, so that transfers to
// an HTTP/2 server from many threads at once go out as streams on one connection (libcurl
// multiplexes only within a multi handle). Callers still wait for their own transfer.
#include <curl/curl.h>

#include "ogc/http/cancel.h"

namespace vxhttp {

// Runs a configured easy handle to its end, as curl_easy_perform would; its callbacks run on
// the driving thread while the caller waits. A transfer whose watch is cancelled is taken off
// at once and ends as CURLE_ABORTED_BY_CALLBACK.
CURLcode perform(CURL* easy, const VxHttpCancelWatch& watch = VxHttpCancelWatch());
// Makes the driver look at the transfers' watches now.
void wake();

}  // namespace vxhttp

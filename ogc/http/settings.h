#pragma once
// The exchange's process-wide settings, set by the host application.
#include <cstddef>

#include "vx/export.h"


// Bounds on every exchange, process-wide, set by the host application. A zero turns a
// bound off.
struct VX_EXPORT VxHttpLimits {
    // Fewer bytes than this per second, averaged over the request's time-out window once
    // the connection is up, end the exchange: a trickling server cannot hold a caller.
    long minimumRate = 1024;
    // Seconds one exchange may take in all, redirects included.
    int deadline = 600;
    // Bytes of one answer body; a larger answer fails as soon as that is known.
    size_t maximumAnswer = size_t(100) << 20;
};
VX_EXPORT void vxHttpSetLimits(const VxHttpLimits& limits);
VX_EXPORT VxHttpLimits vxHttpLimits();

// Polite retries, off by default; process-wide. A GET whose answer is 429 or 503 with a
// Retry-After within longestWait, or whose connection failed before any byte of an answer,
// is made again up to count times, with exponential backoff and jitter. A POST never is.
struct VX_EXPORT VxHttpRetries {
    int count = 0;
    int longestWait = 30;  // seconds
};
VX_EXPORT void vxHttpSetRetries(const VxHttpRetries& retries);
VX_EXPORT VxHttpRetries vxHttpRetries();

// Credentials go out only in answer to a server's 401 challenge (Basic or Digest). Once a
// server has asked for Basic credentials, later requests at or below the same directory
// of that host send them at once, for the life of the process. This forgets them all.
VX_EXPORT void vxHttpForgetAuthenticatedHosts();

// Certificates are always verified. When the host application switches this on, an
// exchange whose first send fails on the server's certificate is sent once more with
// certificate checks off. Off by default; process-wide.
VX_EXPORT void vxHttpSetCertificateFallback(bool enabled);
VX_EXPORT bool vxHttpCertificateFallback();

// Connections are kept open and reused across exchanges (the same host and port, any
// thread). Switching this off makes every exchange open its own connection and close it
// after; process-wide, for measurements and for servers that mishandle kept connections.
VX_EXPORT void vxHttpSetConnectionReuse(bool enabled);
VX_EXPORT bool vxHttpConnectionReuse();

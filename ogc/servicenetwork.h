#pragma once
// The parts of how a service is reached that a configuration file keeps, none of them secret:
// the proxy, the names of the headers and query parameters it wants (their values come from
// the host application, ogc/http/network.h) and the certificate files.
#include <vector>

#include "vx/export.h"
#include "vx/string.h"

struct VX_EXPORT VxOgcServiceNetwork {
    VxString proxy;  // without credentials
    std::vector<VxString> headerNames;
    std::vector<VxString> parameterNames;
    VxString clientCertificate, clientKey, caCertificate;

    bool empty() const;
    // What is set for url's service now: names only, whether or not a value was given.
    static VxOgcServiceNetwork of(const VxString& url);
    // Sets this for url's service; header and parameter values already given there stay.
    void applyTo(const VxString& url) const;
};

// libFuzzer target: any text through splitHttpUrl and the URL preparation helpers, each
// checked against what its callers rely on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzcommon.h"
#include "ogc/http/exchange.h"
#include "ogc/ogcservice.h"
#include "ogc/wmsservice.h"
#include "ogc/wmtsservice.h"

namespace {

void fail(const char* what, const std::string& url, const std::string& got) {
    std::fprintf(stderr, "%s: '%s' gave '%s'\n", what, url.c_str(), got.c_str());
    std::abort();
}

bool readyForMore(const VxString& s) { return s.endsWith("?") || s.endsWith("&"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    const std::string url = vxFuzzText(data, size);
    bool secure = true;
    int port = 0;
    std::string host, path;
    const bool http = url.compare(0, 7, "http://") == 0;
    const bool https = url.compare(0, 8, "https://") == 0;
    if (splitHttpUrl(url, secure, port, host, path)) {
        if (!http && !https) fail("accepted another scheme", url, host);
        if (secure != https) fail("secure flag", url, host);
        if (port < 1 || port > 65535) fail("port", url, std::to_string(port));
        if (host.find_first_of("/:") != std::string::npos) fail("host", url, host);
        if (!path.empty() && path[0] == '/') fail("path", url, path);
        // Nothing is invented or lost but the separators and the user information: scheme,
        // host, then the port, slashes, and the path as its tail.
        const size_t hostAt = https ? 8 : 7;
        if (vxUrlForDisplay(url).compare(hostAt, host.size(), host) != 0) fail("host not from the URL", url, host);
        if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0)
            fail("path not the URL's tail", url, path);
    } else if ((http || https) && url.find_first_of(":", https ? 8 : 7) == std::string::npos) {
        fail("refused an http URL without a port", url, "");
    }

    // Credentials taken off a URL leave exactly what is shown, with none left to take.
    std::string taken = url, user, password;
    const bool hadUserInformation = vxTakeUrlCredentials(taken, user, password);
    if (taken != vxUrlForDisplay(url)) fail("vxTakeUrlCredentials", url, taken);
    if (hadUserInformation == (taken == url)) fail("user information taken but the URL unchanged", url, taken);
    if (vxTakeUrlCredentials(taken, user, password)) fail("user information left", url, taken);

    const VxString v(url);
    const VxString ready = VxOgcService::readyForParameters(v);
    if (!ready.startsWith(v) || !readyForMore(ready) || !ready.contains("?")) fail("readyForParameters", url, ready.str());
    const VxString wms = normalizeServiceUrl(v);
    if (!readyForMore(wms)) fail("normalizeServiceUrl", url, wms.str());
    const VxString wmts = VxWmtsService::prepareUrl(v);
    if (!readyForMore(wmts)) fail("prepareUrl", url, wmts.str());
    const VxString removed = VxOgcService::removeParameter(v, "request=getcapabilities");
    if (removed.str().size() > url.size()) fail("removeParameter grew", url, removed.str());
    return 0;
}

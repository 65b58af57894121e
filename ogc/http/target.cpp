#include "ogc/http/target.h"

#include <cstring>

namespace vxhttp {

std::string replaceAll(std::string s, char what, const char* with) {
    const size_t withLen = std::strlen(with);
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + withLen))
        s.replace(pos, 1, with);
    return s;
}

// The request target without its leading '/': for GET the path with the parameters
// joined as the query.
std::string buildResource(const VxHttpRequest& req) {
    if (req.post) return req.path;
    std::string resource = req.path;
    if (!req.parameters.empty()) {
        if (resource.empty()) {
            resource = req.parameters;
        } else {
            if (resource.find('?') == std::string::npos)
                resource += '?';
            else if (resource.back() != '?' && resource.back() != '&')
                resource += '&';
            resource += req.parameters;
        }
    }
    return replaceAll(resource, ' ', "%20");
}

// Non-ASCII bytes (UTF-8 text of layer names, times, dimensions) go out percent-encoded,
// as other OGC clients send them; ASCII is left exactly as it is.
std::string encodeNonAscii(const std::string& s) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string buildUrl(const VxHttpRequest& req, const std::string& resource) {
    std::string url = req.secure ? "https://" : "http://";
    // An IPv6 literal set directly by a caller needs its brackets in a URL.
    if (req.host.find(':') != std::string::npos && req.host.front() != '[')
        url += "[" + req.host + "]";
    else
        url += req.host;
    url += ':';
    url += std::to_string(static_cast<unsigned>(req.port) & 0xFFFFu);
    url += '/';
    // libcurl treats '#' as the start of a fragment and would cut the target there, and
    // refuses a raw space (only a POST resource can still hold one).
    url += encodeNonAscii(replaceAll(replaceAll(resource, '#', "%23"), ' ', "%20"));
    return url;
}

}  // namespace vxhttp

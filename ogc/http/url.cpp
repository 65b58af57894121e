#include "ogc/http/url.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <curl/curl.h>

namespace {

// Where the user information of url's authority lies: from start up to the '@' at `at` (the
// last one before the path, query or fragment). False when the URL has none.
bool userInformation(const std::string& url, size_t& start, size_t& at) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    if (end == start) return false;
    at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    return at != std::string::npos && at >= start;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" decoded; anything else, a lone '%' included, as written ('+' is no space here).
std::string percentDecoded(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const int hi = s[i] == '%' && i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string vxUrlForDisplay(const std::string& url) {
    size_t start = 0, at = 0;
    if (!userInformation(url, start, at)) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

bool vxTakeUrlCredentials(std::string& url, std::string& user, std::string& password) {
    size_t start = 0, at = 0;
    if (!userInformation(url, start, at)) return false;
    const std::string info = url.substr(start, at - start);
    url.erase(start, at + 1 - start);
    if (!user.empty()) return true;
    const size_t colon = info.find(':');
    user = percentDecoded(info.substr(0, colon));
    if (password.empty() && colon != std::string::npos) password = percentDecoded(info.substr(colon + 1));
    return true;
}

bool splitHttpUrl(const std::string& url, bool& secure, int& port, std::string& host, std::string& path) {
    secure = false;
    port = 80;
    host.clear();
    path.clear();

    size_t pos;
    if (url.compare(0, 7, "http://") == 0) {
        pos = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        secure = true;
        port = 443;
        pos = 8;
    } else {
        return false;
    }

    // User information is no part of the host (nor its ':' the port's).
    size_t infoStart = 0, at = 0;
    if (userInformation(url, infoStart, at)) pos = at + 1;

    const size_t end = url.find_first_of("/:", pos);
    host = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (end == std::string::npos) return true;
    pos = end;

    if (url[pos] == ':') {
        const size_t slash = url.find('/', pos + 1);
        const std::string digits = url.substr(pos + 1, slash == std::string::npos ? std::string::npos : slash - pos - 1);
        // A port that is no number, or out of range, would connect somewhere unintended.
        // An empty one means the scheme's default.
        if (!digits.empty()) {
            if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
            port = std::atoi(digits.c_str());
            if (port < 1 || port > 65535) return false;
        }
        if (slash == std::string::npos) return true;
        pos = slash;
    }

    while (pos < url.size() && url[pos] == '/') ++pos;
    if (pos < url.size()) path = url.substr(pos);
    return true;
}

std::string vxQueryValue(const VxString& value) {
    std::string out;
    for (unsigned char c : value.str()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/' || c == ',' || c == ':') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

VxString vxFillPlaceholder(const VxString& text, const VxString& placeholder, const VxString& value) {
    std::string out = text.str();
    const std::string key = placeholder.toLower().str();
    if (key.empty()) return text;
    for (size_t at = 0; (at = VxString(out).toLower().str().find(key, at)) != std::string::npos;) {
        out.replace(at, key.size(), value.str());
        at += value.str().size();
    }
    return VxString(out);
}

std::string vxResolveUrl(const std::string& base, const std::string& ref) {
    if (ref.empty()) return base;
    CURLU* u = curl_url();
    if (!u) return ref;
    std::string out = ref;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        out = text;
    curl_free(text);
    curl_url_cleanup(u);
    return out;
}

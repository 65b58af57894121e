#pragma once
// The URLs services are given as: split for an exchange, shown without credentials, and the
// credentials written into them taken off.
#include <string>

#include "vx/export.h"
#include "vx/string.h"

// Splits an absolute "http://" or "https://" URL; false for any other scheme. User
// information in its authority is skipped: host is the name after it (take the credentials
// off first with vxTakeUrlCredentials).
VX_EXPORT bool splitHttpUrl(const std::string& url, bool& secure, int& port, std::string& host, std::string& path);

// url without the user information ("user:password@") of its authority: the form that
// log lines and messages show, so credentials written into a URL never reach them.
VX_EXPORT std::string vxUrlForDisplay(const std::string& url);
inline VxString vxUrlForDisplay(const VxString& url) { return VxString(vxUrlForDisplay(url.str())); }

// The one place where credentials written into a URL ("http://user:p%40ss@host/...", as
// users paste them and GDAL and curl take them) become credentials: the user information
// of url's authority is taken off, so url is left as it goes on the wire and is shown, and
// its user name and password, percent-decoded, go to user and password unless the caller
// gave a user (explicit credentials win, as curl's -u does over the URL's; a URL holding a
// user name alone takes an explicit password). They are then used as any credentials are:
// only when a server asks with a 401 challenge, never for another host. True when url held
// user information. Every layer, dataset and service takes its URL through this, and the
// exchange itself does as a safety net, so no such URL reaches libcurl or a cache key.
VX_EXPORT bool vxTakeUrlCredentials(std::string& url, std::string& user, std::string& password);
inline bool vxTakeUrlCredentials(VxString& url, VxString& user, VxString& password) {
    std::string u = url.str(), name = user.str(), secret = password.str();
    if (!vxTakeUrlCredentials(u, name, secret)) return false;
    url = VxString(u);
    user = VxString(name);
    password = VxString(secret);
    return true;
}

// Percent-encodes what may not stand in a query value as it is.
std::string vxQueryValue(const VxString& value);
// text with every "{Name}" placeholder replaced by value, the name compared without regard to
// case, as servers write template placeholders both ways.
VxString vxFillPlaceholder(const VxString& text, const VxString& placeholder, const VxString& value);

// ref resolved against base as RFC 3986 says (libcurl's URL parser does the merge): an
// absolute ref stays as it is, "tiles/x" and "../x" follow base's path. Template braces and
// percent escapes are kept. ref itself when base is no URL the parser takes.
std::string vxResolveUrl(const std::string& base, const std::string& ref);

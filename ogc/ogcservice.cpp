/*
 * Small URL and axis-order helpers: normalizeServiceUrl strips pasted capability parameters with
 * removeParameter, then readyForParameters decides whether a "?" or "&" must follow before
 * key-value pairs are appended.
 */
#include "ogc/ogcservice.h"

bool VxOgcService::switchXY(const VxRef<VxCrs>& crs) {
    if (!crs) return true;
    return !(VxCrs::authoritativeAxisDirection(0, crs->authority(), crs->code()) == VxCrsAxisEast &&
             VxCrs::authoritativeAxisDirection(1, crs->authority(), crs->code()) == VxCrsAxisNorth);
}

VxString VxOgcService::readyForParameters(const VxString& url, Join how) {
    const bool query = url.contains("?");
    // Example: "a?" under AfterBareQuestionMark is not ready and, having a query, becomes "a?&";
    // "a&" without any "?" is ready only under KeepTrailingSeparator.
    const bool ready = url.endsWith("&") ? query || how == Join::KeepTrailingSeparator
                                         : url.endsWith("?") && how != Join::AfterBareQuestionMark;
    if (ready) return url;
    return url + (query ? "&" : "?");
}

VxString VxOgcService::normalizeServiceUrl(const VxString& url, const std::string& service) {
    const VxString r = removeParameter(removeParameter(url, "request=getcapabilities"), "service=" + service);
    return readyForParameters(r, Join::KeepTrailingSeparator);
}

VxString VxOgcService::removeParameter(const VxString& text, const std::string& param) {
    const size_t at = text.toLower().str().find(param);
    if (at == std::string::npos) return text;
    const std::string front = text.str().substr(0, at);
    const std::string behind = text.str().substr(at + param.size());
    // Dropping one character after the match removes its "&"; when the match ends the text, a
    // preceding "&" stays on the front.
    if (behind.empty() || behind == "&") return VxString(front);
    return VxString(front + behind.substr(1));
}

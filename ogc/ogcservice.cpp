#include "ogc/ogcservice.h"

bool VxOgcService::switchXY(const VxRef<VxCrs>& crs) {
    if (!crs) return true;
    return !(VxCrs::authoritativeAxisDirection(0, crs->authority(), crs->code()) == VxCrsAxisEast &&
             VxCrs::authoritativeAxisDirection(1, crs->authority(), crs->code()) == VxCrsAxisNorth);
}

VxString VxOgcService::readyForParameters(const VxString& url) {
    if (!url.contains("?")) return url + "?";
    if (url.endsWith("?") || url.endsWith("&")) return url;
    return url + "&";
}

VxString VxOgcService::removeParameter(const VxString& text, const std::string& param) {
    const size_t at = text.toLower().str().find(param);
    if (at == std::string::npos) return text;
    const std::string front = text.str().substr(0, at);
    const std::string behind = text.str().substr(at + param.size());
    if (behind.empty() || behind == "&") return VxString(front);
    return VxString(front + behind.substr(1));
}

// VxOgcWmsLayer::identify: GetFeatureInfo about the picture the layer asked for last.
#include <algorithm>

#include "ogc/featureinfo/ask.h"
#include "ogc/ogcservice.h"
#include "ogc/ogcwmslayer.h"
#include "vx/stringutils.h"

namespace {

// Depth-first, parents before their children, over server layers only; the first layer with the
// exact name wins.
const VxOgcWmsServerLayer* findByName(const VxRefVec<VxLayer>& layers, const VxString& name) {
    for (size_t i = 0; i < layers.size(); ++i) {
        auto* l = dynamic_cast<const VxOgcWmsServerLayer*>(layers.get(i).get());
        if (!l) continue;
        if (l->name() == name) return l;
        if (const VxOgcWmsServerLayer* found = findByName(*l->childLayers(), name)) return found;
    }
    return nullptr;
}

// A drawn layer that answers queries stands for itself; a group that does not, for its
// enabled members that do.
void queryable(const VxOgcWmsServerLayer& l, std::vector<VxString>& out) {
    // A named queryable layer is added once; otherwise its enabled children are searched, so a
    // queryable layer without a name still stands for its members.
    if (l.queryable && !l.name().isEmpty()) {
        if (std::find(out.begin(), out.end(), l.name()) == out.end()) out.push_back(l.name());
        return;
    }
    const auto& kids = l.childLayers();
    for (size_t i = 0; i < kids->size(); ++i)
        if (auto* c = dynamic_cast<const VxOgcWmsServerLayer*>(kids->get(i).get()))
            if (c->enabled()) queryable(*c, out);
}

VxFeatureInfo notAsked(const char* reason) {
    VxFeatureInfo info;
    info.reason = reason;
    return info;
}

}  // namespace

VxRef<VxOgcWmsServerLayer> VxOgcWmsLayer::findLayerByName(const VxString& name) const {
    VxRef<VxRefVec<VxLayer>> top = layers();
    return VxRef<VxOgcWmsServerLayer>(const_cast<VxOgcWmsServerLayer*>(findByName(*top, name)));
}

std::vector<VxString> VxOgcWmsLayer::layersAsked(const std::string& query) {
    // The 8 characters of "&LAYERS=" are skipped and the value runs to the next "&" or the end;
    // "...&LAYERS=a,b&STYLES=" gives a and b. The match needs the leading "&" and upper case, as
    // buildRequest writes it.
    const size_t at = query.find("&LAYERS=");
    if (at == std::string::npos) return {};
    const size_t begin = at + 8, end = query.find('&', begin);
    return VxStringUtils::split(VxString(query.substr(begin, end == std::string::npos ? end : end - begin)), ",");
}

std::vector<VxFeatureInfo> VxOgcWmsLayer::identifyAtPixel(int column, int row, const VxIdentifyOptions& options) const {
    double x = 0, y = 0;
    // The pixel's centre is taken in the view that was last drawn, then identified like a point.
    vxViewPixelCentre(lastDrawn().view, column, row, x, y);
    return identify(x, y, options);
}

std::vector<VxFeatureInfo> VxOgcWmsLayer::identify(double x, double y, const VxIdentifyOptions& options) const {
    const VxRef<VxOgcWmsCapabilities> caps = capabilities();
    const Drawn drawn = lastDrawn();
    // Checked in this order, each failure gives one answer that carries only the reason.
    if (!caps) return {notAsked("The layer has no capabilities of its service")};
    if (caps->getFeatureInfoUrl.isEmpty()) return {notAsked("The WMS service offers no GetFeatureInfo")};
    if (drawn.pieces.empty()) return {notAsked("The layer has asked for no picture to identify in")};

    for (const DrawnPiece& piece : drawn.pieces) {
        int i = 0, j = 0;
        // Pieces that do not contain the point are skipped; the first that does decides, and the
        // loop returns from it in every case.
        if (!vxPixelOf(drawn.view.crs, x, y, piece.crs, piece.bounds, piece.width, piece.height, i, j)) continue;
        std::vector<VxString> names;
        for (const VxString& name : layersAsked(piece.parameters))
            if (VxRef<VxOgcWmsServerLayer> l = findLayerByName(name)) queryable(*l, names);
        if (names.empty()) return {notAsked("No layer drawn there answers queries")};
        const bool v130 = caps->version != 0;
        std::string query = piece.parameters;
        const std::string getMap = "REQUEST=GetMap";
        // The GetMap query of that piece is reused, so bounds, size, CRS and dimensions match the
        // picture the pixel lies in.
        query.replace(query.find(getMap), getMap.size(), "REQUEST=GetFeatureInfo");
        std::string layers;
        for (const VxString& n : names) layers += (layers.empty() ? "" : ",") + n.str();
        query += "&QUERY_LAYERS=" + layers;
        const VxString format = vxChooseInfoFormat(caps->featureInfoFormats, options.formats);
        if (!format.isEmpty()) query += "&INFO_FORMAT=" + vxQueryValue(format);
        // At least one feature is asked for, even when options ask for zero or fewer.
        query += "&FEATURE_COUNT=" + std::to_string(std::max(1, options.featureCount));
        query += (v130 ? "&I=" : "&X=") + std::to_string(i) + (v130 ? "&J=" : "&Y=") + std::to_string(j);
        const std::string url = VxOgcService::readyForParameters(caps->getFeatureInfoUrl).str() + query;
        VxHttpRequest credentials;
        // Timeout and credentials come from the layer's request template.
        initializeHttpRequest(credentials);
        return {vxAskFeatureInfo(url, credentials.timeout, credentials.user, credentials.password)};
    }
    return {notAsked("The point is outside everything the layer drew")};
}

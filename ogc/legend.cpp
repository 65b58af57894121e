// Legends: the style's LegendURL where the service gives one, else GetLegendGraphic where
// offered (WMS), each picture decoded and stacked in drawing order.
#include "ogc/legend.h"

#include <algorithm>

#include "ogc/errors.h"
#include "ogc/featureinfo/ask.h"
#include "ogc/imageanswer.h"
#include "ogc/ogcservice.h"
#include "ogc/ogcwmslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "vx/log.h"
#include "vx/stringutils.h"

namespace {

// Builds "host:port" from the URL, or "" when splitHttpUrl rejects it. Comparing these strings
// decides whether credentials travel with a request, so the same host on another port counts as
// another host.
std::string hostOf(const std::string& url) {
    bool secure = false;
    int port = 0;
    std::string host, path;
    return splitHttpUrl(url, secure, port, host, path) ? host + ":" + std::to_string(port) : std::string();
}

// Gathers the pictures and the failure lines of one legend call. fetch appends to requests and
// then to either pictures or reason, and finish stacks the pictures once every layer was tried.
// The caller fills timeout, credentials and serviceHost before the first fetch.
struct Collect {
    VxLegend legend;
    std::vector<VxRef<VxRaster>> pictures;
    int timeout = 10;
    std::string user, password;
    std::string serviceHost;  // credentials go to the service's own host only

    // Lines are joined with newlines, and the first gets no leading one, so reason stays "" until
    // some layer fails.
    void missing(const VxString& line) {
        legend.reason += (legend.reason.isEmpty() ? "" : "\n") + line;
    }

    // Fetches and decodes one legend picture; a failure is a reason, not an exception, so
    // the other layers' legends still show.
    void fetch(const VxString& layer, const VxString& url) {
        const VxString shown = vxUrlForDisplay(url);
        legend.requests.push_back(shown);
        VxLog::logf(VxLog::Info, "Requesting legend: %1%", shown);
        // A legend URL may name any host; the service's credentials are not for another one.
        const bool own = hostOf(url.str()) == serviceHost;
        VxHttpResponse response;
        // A URL on any other host is asked for with an empty user and password.
        if (!httpGet(url.str(), response, timeout, own ? user : std::string(), own ? password : std::string())) {
            missing(layer + ": the legend request failed (" + VxString(vxHttpLastOutcome().text()) + ")");
            return;
        }
        const VxImageAnswer answer = vxDecodeImageAnswer(response);
        if (answer.outcome != VxImageAnswer::Decoded || !answer.raster || !answer.raster->raster()) {
            missing(layer + ": the legend answer is no picture (" + VxString(response.contentType) + ")");
            return;
        }
        // Every picture is converted to RGBA so finish can paste them all into one RGBA8 raster.
        pictures.push_back(answer.raster->raster()->toRGBA());
    }

    VxLegend finish() {
        int width = 0;
        // The height is summed as long long so that many tall pictures cannot overflow int before
        // fitsImageLimits rejects the total; the cast to int comes only after that check.
        long long height = 0;
        for (const auto& p : pictures) {
            width = std::max(width, p->width());
            height += p->height();
        }
        // Pictures of 100x40 and 80x60 give a 100x100 raster. The second one is pasted at y=40,
        // and the 20 pixels to its right stay transparent from clear.
        if (!pictures.empty() && VxRaster::fitsImageLimits(width, height, 4)) {
            VxRef<VxRaster> out(new VxRaster(width, static_cast<int>(height), VxRasterFormat::RGBA8));
            out->clear(0, 0, 0, 0);
            int y = 0;
            for (const auto& p : pictures) {
                out->paste(*p, 0, y);
                y += p->height();
            }
            legend.raster = out;
        } else if (!pictures.empty()) {
            missing("the legends together are larger than a picture may be");
        }
        return legend;
    }
};

// The LegendURL in the most common picture format, else the first.
const VxLegendUrl* pick(const std::vector<VxLegendUrl>& urls, double scale) {
    // With scale 0 both bound checks are skipped. Otherwise a URL fits when the scale is at least
    // its min and below its max: 50000 fits min 10000 and max 100000, while 100000 does not. Among
    // the URLs that fit, the first is kept unless a later one is PNG and the kept one is not.
    const VxLegendUrl* best = nullptr;
    for (const VxLegendUrl& u : urls) {
        if (scale > 0 && u.minScaleDenominator > 0 && scale < u.minScaleDenominator) continue;
        if (scale > 0 && u.maxScaleDenominator > 0 && scale >= u.maxScaleDenominator) continue;
        if (!best || (u.format.startsWith("image/png", true) && !best->format.startsWith("image/png", true))) best = &u;
    }
    return best;
}

// The named layers a map would draw when none was drawn yet: enabled leaves, in order.
void enabledNames(const VxOgcWmsServerLayer& l, std::vector<VxString>& out) {
    // A disabled group hides all its descendants, and a leaf without a name cannot be asked for,
    // so it is skipped.
    if (!l.enabled()) return;
    const auto& kids = l.childLayers();
    if (kids->size() == 0) {
        if (!l.name().isEmpty()) out.push_back(l.name());
        return;
    }
    for (size_t i = 0; i < kids->size(); ++i)
        if (auto* c = dynamic_cast<const VxOgcWmsServerLayer*>(kids->get(i).get())) enabledNames(*c, out);
}

}  // namespace

// Asks for the layers named by the last map request, or else the enabled named leaves, one picture
// each. A layer's style is its set style or, when none is set, its first named style. That style's
// LegendURL is used when it has one; otherwise GetLegendGraphic is used.
VxLegend VxOgcWmsLayer::legend(double scale) const {
    Collect c;
    const VxRef<VxOgcWmsCapabilities> caps = capabilities();
    if (!caps) {
        c.missing("The layer has no capabilities of its service");
        return c.legend;
    }
    VxHttpRequest credentials;
    // The timeout and credentials come from the same request setup the map uses, and fetch sends
    // the credentials only to the service's host.
    initializeHttpRequest(credentials);
    c.timeout = credentials.timeout;
    c.user = credentials.user;
    c.password = credentials.password;
    c.serviceHost = hostOf(serviceUrl().str());
    const Drawn drawn = lastDrawn();
    // A non-positive scale falls back to the last drawn view's scale, which only affects the SCALE
    // parameter of GetLegendGraphic.
    if (scale <= 0) scale = drawn.view.scale;

    std::vector<VxString> names;
    const VxRef<VxRefVec<VxLayer>> top = layers();
    if (!drawn.pieces.empty()) {
        // Only the first drawn piece is read for its list of layers.
        names = layersAsked(drawn.pieces.front().parameters);
    } else {
        for (size_t i = 0; i < top->size(); ++i)
            if (auto* l = dynamic_cast<const VxOgcWmsServerLayer*>(top->get(i).get())) enabledNames(*l, names);
    }
    if (names.empty()) c.missing("No layer is drawn");

    for (const VxString& name : names) {
        const VxRef<VxOgcWmsServerLayer> l = findLayerByName(name);
        const VxString style = l ? l->style() : VxString();
        const VxOgcWmsNamedStyle* s = nullptr;
        if (l) {
            const auto styles = l->namedStyles();
            for (size_t i = 0; i < styles->size(); ++i)
                if (styles->get(i) && (style.isEmpty() || styles->get(i)->name == style)) {
                    s = styles->get(i).get();
                    break;
                }
        }
        // Scale 0 is passed here, so LegendURLs of WMS styles are never filtered by scale.
        if (const VxLegendUrl* u = s ? pick(s->legendUrls, 0) : nullptr) {
            c.fetch(name, u->href);
        } else if (!caps->getLegendGraphicUrl.isEmpty()) {
            const VxString format = vxChooseInfoFormat(caps->legendGraphicFormats, {"image/png"});
            VxString url = VxOgcService::readyForParameters(caps->getLegendGraphicUrl);
            // A nonzero caps->version selects the 1.3.0 parameter set with SLD_VERSION, and zero
            // selects 1.1.1. FORMAT is the offered format that vxChooseInfoFormat picks with
            // image/png preferred, or image/png itself when it picks none.
            url += VxString(caps->version ? "SERVICE=WMS&VERSION=1.3.0&SLD_VERSION=1.1.0" : "SERVICE=WMS&VERSION=1.1.1") +
                   "&REQUEST=GetLegendGraphic&LAYER=" + name + "&STYLE=" + style + "&FORMAT=" +
                   vxQueryValue(format.isEmpty() ? VxString("image/png") : format);
            // For example, scale 25000 is sent as SCALE=25000.00.
            if (scale > 0) url += "&SCALE=" + VxStringBuilder::fixed(scale, 2);
            c.fetch(name, url);
        } else {
            c.missing(name + ": the service gives no legend URL and offers no GetLegendGraphic");
        }
    }
    return c.finish();
}

// Copies the layer list, view scale and credentials under lock_ so they are read consistently,
// then fetches without holding the lock. Each enabled child gets the LegendURL of its style that
// fits the scale.
VxLegend VxOgcWmtsLayer::legend(double scale) const {
    Collect c;
    VxRef<VxRefVec<VxLayer>> children;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        children = readOnlyLayers_;
        if (scale <= 0) scale = drawnView_.scale;
        c.user = user_.toUtf8();
        c.password = password_.toUtf8();
    }
    c.timeout = timeout_;
    c.serviceHost = hostOf(url_.str());
    for (size_t i = 0; children && i < children->size(); ++i) {
        auto* l = dynamic_cast<VxOgcWmtsServerLayer*>(children->get(i).get());
        if (!l || !l->enabled()) continue;
        const VxString name = l->cap().identifier;
        VxString style = l->style();
        const auto& styles = l->cap().styles;
        // With no style set, the capabilities' default style index is used, or the first style
        // when that index is negative.
        if (style.isEmpty() && !styles.empty()) style = styles[l->cap().defaultStyle >= 0 ? l->cap().defaultStyle : 0]->identifier;
        const VxLegendUrl* u = nullptr;
        // The loop does not stop at a match, so when several styles share the identifier the last
        // one decides.
        for (const auto& s : styles)
            if (s && s->identifier == style) u = pick(s->legendUrls, scale);
        if (u) c.fetch(name, u->href);
        else c.missing(name + ": the service gives no legend URL for style " + style + " at this scale");
    }
    // Added only when no layer was even tried, so a reason given by a layer is never joined by
    // this line.
    if (c.legend.requests.empty() && c.legend.reason.isEmpty()) c.missing("No layer is drawn");
    return c.finish();
}

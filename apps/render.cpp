// `vxogc render`: draws a WMS map for one view into a PNG file.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>

#include "interrupt.h"
#include "commands.h"
#include "ogc/errors.h"
#include "ogc/ogcwmslayer.h"
#include "ogc/ogcapimapslayer.h"
#include "ogc/ogcapitileslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "ogc/xyzlayer.h"
#include "drawwatch.h"
#include "progress.h"
#include "vx/log.h"
#include "vx/mapview.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"
#include "vx/tilelayer.h"

namespace {

// Splits at commas and needs exactly count numbers: each piece must parse, and "1,2,3" with a
// count of 4 fails with "needs 4 numbers".
std::vector<double> numbers(const std::string& text, size_t count, const char* what) {
    std::vector<double> out;
    for (const VxString& piece : VxStringUtils::split(text, ",")) {
        bool ok = false;
        out.push_back(VxStringUtils::atof(piece, ok));
        if (!ok) throw UsageError(std::string("--") + what + ": '" + piece.str() + "' is not a number");
    }
    if (out.size() != count)
        throw UsageError(std::string("--") + what + " needs " + std::to_string(count) + " numbers");
    return out;
}

// WIDTHxHEIGHT, each from least to 16384.
std::pair<int, int> widthByHeight(const std::string& text, const char* what, int least) {
    // Rewrites "800x600" as "800,600" so that numbers does the parsing; text without an 'x' gives
    // an empty list, which fails the size test with the same message.
    const size_t x = text.find('x');
    const std::vector<double> wh =
        x == std::string::npos ? std::vector<double>{} : numbers(text.substr(0, x) + "," + text.substr(x + 1), 2, what);
    if (wh.size() != 2 || wh[0] < least || wh[1] < least || wh[0] > 16384 || wh[1] > 16384)
        throw UsageError(std::string("--") + what + " needs WIDTHxHEIGHT, each " + std::to_string(least) +
                         " to 16384");
    return {static_cast<int>(wh[0]), static_cast<int>(wh[1])};
}

int formatOption(const std::string& f) {
    if (f == "auto") return Auto;
    if (f == "png") return Png;
    if (f == "png8") return Png8;
    // "jpg" is accepted as another spelling of jpeg.
    if (f == "jpeg" || f == "jpg") return Jpeg;
    if (f == "gif") return Gif;
    throw UsageError("--format must be auto, png, png8, jpeg or gif");
}

VxColor colourOption(const std::string& hex) {
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw UsageError("--background needs RRGGBB in hexadecimal");
    // Exactly six hex digits were checked, so stoul cannot fail here: "ff8000" gives red 255,
    // green 128, blue 0, alpha 255.
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return VxColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255);
}

// The settings every service layer takes from the options; urlOption names the service.
template <class Params>
Params connectionParams(const CliOptions& o, const char* urlOption) {
    Params params;
    params.url = VxString(o.value(urlOption));
    params.timeout = o.timeout;
    params.user = VxString(o.user);
    params.password = VxString(o.password);
    // The format defaults to auto, and throwExceptions follows --throw.
    params.format = formatOption(o.value("format", "auto"));
    params.throwExceptions = o.flag("throw");
    return params;
}

// ... and those of services with named layers (WMS, WMTS).
template <class Params>
Params serviceParams(const CliOptions& o, const char* urlOption) {
    Params params = connectionParams<Params>(o, urlOption);
    // Layer names are split at commas and kept in order.
    if (o.has("layers")) params.explicitLayers = VxStringUtils::split(o.value("layers"), ",");
    return params;
}

// --dim NAME=VALUE[&NAME=VALUE...]: checked here so a typo is a usage error.
std::vector<std::pair<std::string, std::string>> dimOption(const CliOptions& o) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!o.has("dim")) return out;
    // Split at '&' and then at each pair's first '=', so "elevation=10&run=a=b" gives (elevation,
    // 10) and (run, a=b); an empty name or an empty value is refused.
    for (const VxString& pair : VxStringUtils::split(o.value("dim"), "&")) {
        const size_t eq = pair.str().find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == pair.str().size())
            throw UsageError("--dim needs NAME=VALUE (several joined by &)");
        out.emplace_back(pair.str().substr(0, eq), pair.str().substr(eq + 1));
    }
    return out;
}

}  // namespace

bool reportErrors(const std::vector<std::string>& errors, const std::string& prefix) {
    // Prints one line per error and returns whether there were any, so callers can return 1 in one
    // step.
    for (const std::string& e : errors) std::cerr << "vxogc: " << prefix << e << "\n";
    return !errors.empty();
}

void writePicture(const VxCanvas& canvas, const std::string& path) {
    // A failed write is a runtime error, not a usage error.
    if (!canvas.writePng(path)) throw std::runtime_error("cannot write " + path);
}

VxRef<VxOgcWmtsLayer> wmtsLayerFromOptions(const CliOptions& o) {
    VxOgcWmtsLayerParams params = serviceParams<VxOgcWmtsLayerParams>(o, "wmts");
    if (o.has("styles")) params.explicitStyles = VxStringUtils::split(o.value("styles"), ",");
    if (o.has("time")) params.time = VxString(o.value("time"));
    if (o.has("dim")) {
        // Called only to refuse a malformed --dim; the WMTS layer takes the raw text as given,
        // while WMS rewrites the names.
        dimOption(o);
        params.dimensionValues = VxString(o.value("dim"));
    }
    try {
        return VxRef<VxOgcWmtsLayer>(new VxOgcWmtsLayer(params));
    } catch (const VxXOgcWmtsError& e) {
        // An error while building the layer from its parameters becomes a usage error, so main
        // treats it as a command-line mistake.
        throw UsageError(e.asString().str());
    }
}

// The layer of a tiled source: WMTS, OGC API tiles or XYZ, all drawn by the same machinery.
VxRef<VxOgcWmtsLayer> tiledSourceFromOptions(const CliOptions& o) {
    // --xyz is checked first, then --ogcapi, and with neither the WMTS options apply; cmdRender
    // has already made sure that only one is given.
    if (o.has("xyz")) return VxRef<VxOgcWmtsLayer>(new VxXyzLayer(serviceParams<VxXyzLayerParams>(o, "xyz")));
    if (!o.has("ogcapi")) return wmtsLayerFromOptions(o);
    // OGC API tiles take no named layers or styles, so the connection settings alone are enough.
    VxOgcApiTilesLayerParams params = connectionParams<VxOgcApiTilesLayerParams>(o, "ogcapi");
    if (o.has("collection")) params.collection = VxString(o.value("collection"));
    if (o.has("tile-matrix-set")) params.tileMatrixSet = VxString(o.value("tile-matrix-set"));
    return VxRef<VxOgcWmtsLayer>(new VxOgcApiTilesLayer(params));
}

VxRef<VxOgcWmsLayer> wmsLayerFromOptions(const CliOptions& o) {
    VxOgcWmsLayerParams params = serviceParams<VxOgcWmsLayerParams>(o, "wms");
    if (o.has("time")) params.time = VxString(o.value("time"));
    // WMS names its own two dimensions plainly and every other one DIM_NAME.
    std::string dims;
    // With --dim "time=now&Elevation=5&band=red", time becomes "now" and the other values become
    // "ELEVATION=5&DIM_BAND=red"; a TIME given here replaces --time, because it is set later.
    for (const auto& [name, value] : dimOption(o)) {
        const std::string upper = VxString(name).toUpper().str();
        if (upper == "TIME") params.time = VxString(value);
        else dims += (dims.empty() ? "" : "&") + (upper == "ELEVATION" ? upper : "DIM_" + upper) + "=" + value;
    }
    if (!dims.empty()) params.dimensionValues = VxString(dims);
    // Transparent unless --opaque is given.
    params.transparent = !o.flag("opaque");
    if (o.has("background")) params.background = colourOption(o.value("background"));
    return VxRef<VxOgcWmsLayer>(new VxOgcWmsLayer(params));
}

ViewOptions viewFromOptions(const CliOptions& o) {
    ViewOptions v;
    try {
        // EPSG:3857 is the default; a CRS that cannot be parsed becomes a usage error.
        v.crs = VxCrs::fromUrn(o.value("crs", "EPSG:3857"));
    } catch (const VxException& e) {
        throw UsageError("--crs: " + e.asString().str());
    }
    // The order is minx, miny, maxx, maxy, as the usage message gives it.
    const std::vector<double> b = numbers(o.value("bbox"), 4, "bbox");
    v.area = VxRect(b[0], b[1], b[2], b[3]);
    if (!v.area.isValid()) throw UsageError("--bbox needs minx < maxx and miny < maxy");
    // The default is 1024x768, and each side must be at least 1 before scaling.
    const std::pair<int, int> wh = widthByHeight(o.value("size", "1024x768"), "size", 1);
    if (o.has("scale-factor")) {
        v.ratio = numbers(o.value("scale-factor"), 1, "scale-factor")[0];
        if (!(v.ratio >= 0.25 && v.ratio <= 8)) throw UsageError("--scale-factor needs 0.25 to 8");
    }
    // A hi-DPI or print picture: the view's map scale, ratio times the pixels.
    const double w = std::round(wh.first * v.ratio), h = std::round(wh.second * v.ratio);
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
        throw UsageError("--size times --scale-factor needs 1 to 16384 pixels each way");
    v.width = static_cast<int>(w);
    v.height = static_cast<int>(h);
    return v;
}

namespace {

// A name the service does not offer would only give an empty picture; the layers skip
// such names, so the run fails here, before anything is drawn or written.
[[noreturn]] void notOffered(const std::string& what, const std::string& service, const std::vector<VxString>& offered) {
    // The message lists what the service does have, so a misspelt name can be corrected.
    throw std::runtime_error("no " + what + " in the " + service + " service; it has " +
                             VxStringUtils::someOf(offered).str());
}

void collectWmsNames(const VxOgcWmsServerLayer& layer, std::vector<VxString>& out) {
    // The root is listed first and then its children depth first; only children that are WMS
    // server layers are followed.
    out.push_back(layer.name());
    const VxRef<VxRefVec<VxLayer>> children = layer.layers();
    for (size_t i = 0; i < children->size(); ++i)
        if (auto* c = dynamic_cast<const VxOgcWmsServerLayer*>(children->get(i).get())) collectWmsNames(*c, out);
}

// Looked up as the layer looks its explicit layers up.
void checkWmsNames(const VxOgcWmsLayer& layer) {
    const VxRef<VxOgcWmsCapabilities> caps = layer.capabilities();
    const VxRef<VxOgcWmsServerLayer> root = caps ? caps->layer() : nullptr;
    // Without capabilities or a root layer nothing can be checked, and the run goes on.
    if (!root) return;
    for (const VxString& name : *layer.explicitLayers()) {
        // A name passes when it is the root's name or findChildObject(name, 1) finds a WMS server
        // layer; the full list of names is built only when a name fails.
        if (name == root->name() || dynamic_cast<VxOgcWmsServerLayer*>(root->findChildObject(name, 1).get()))
            continue;
        std::vector<VxString> offered;
        collectWmsNames(*root, offered);
        notOffered("layer '" + name.str() + "'", "WMS", offered);
    }
}

void checkWmtsNames(const VxOgcWmtsLayer& layer) {
    const VxRef<VxWmtsCapabilities> caps = layer.capabilities();
    if (!caps) return;
    const std::vector<VxString>& names = layer.explicitLayers();
    const std::vector<VxString>& styles = layer.explicitStyles();
    // Styles pair with layers by position, so the j-th style is checked against the j-th layer's
    // styles, and layers beyond the style list get no style check.
    for (size_t j = 0; j < names.size(); ++j) {
        const auto found = std::find_if(caps->layers.begin(), caps->layers.end(),
                                        [&](const VxWmtsCapabilities::Layer& l) { return l.identifier == names[j]; });
        if (found == caps->layers.end()) {
            std::vector<VxString> offered;
            for (const auto& l : caps->layers) offered.push_back(l.identifier);
            notOffered("layer '" + names[j].str() + "'", "WMTS", offered);
        }
        if (j >= styles.size()) continue;
        std::vector<VxString> offered;
        for (const auto& s : found->styles)
            if (s) offered.push_back(s->identifier);
        if (std::find(offered.begin(), offered.end(), styles[j]) == offered.end())
            notOffered("style '" + styles[j].str() + "' for layer '" + names[j].str() + "'", "WMTS", offered);
    }
}

// --tile-size WxH, or with --tiled alone sub-views of kTiledSize at most.
constexpr int kTiledSize = 1024;

// --tiled, --tile-size and --gutter, read before anything is asked of the service: a
// mistyped option is a usage error, whatever the service would have answered.
struct TiledOptions {
    // asked is set by --tiled or --tile-size, and hasGutter by --gutter.
    bool asked = false, hasGutter = false;
    std::pair<int, int> size{kTiledSize, kTiledSize};
    int gutter = 0;
};

TiledOptions tiledOptions(const CliOptions& o) {
    TiledOptions t;
    t.asked = o.flag("tiled") || o.has("tile-size");
    // Each side of a tile must be from 16 to 16384.
    if (o.has("tile-size")) t.size = widthByHeight(o.value("tile-size"), "tile-size", 16);
    if ((t.hasGutter = o.has("gutter"))) {
        const std::vector<double> g = numbers(o.value("gutter"), 1, "gutter");
        // Whole pixels only: 2.5 fails the comparison with its int cast.
        if (g[0] < 0 || g[0] > 256 || g[0] != static_cast<int>(g[0])) throw UsageError("--gutter needs 0 to 256 pixels");
        t.gutter = static_cast<int>(g[0]);
    }
    return t;
}

// The WMS layer itself, or a tile layer around it when the view is larger than the service
// draws in one picture, or when asked for.
VxRef<VxLayer> tiledIfNeeded(const TiledOptions& t, const VxRef<VxLayer>& layer, int width, int height) {
    int maxW = 0, maxH = 0;
    const bool limited = layer->largestPicture(maxW, maxH);
    // largestPicture reports whether the service limits a picture and fills in its bounds: with a
    // limit of 2048x2048, a 4000x3000 view is tiled, while a 1024x768 view with no tiling options
    // is drawn directly.
    if (!t.asked && !(limited && (width > maxW || height > maxH)) && !t.hasGutter) return VxRef<VxLayer>(layer.get());
    VxTileLayerParams p;
    p.layer = VxRef<VxLayer>(layer.get());
    // The tile size is set only when it was asked for; otherwise the tile layer keeps its own
    // default.
    if (t.asked) std::tie(p.tileWidth, p.tileHeight) = t.size;
    if (t.hasGutter) p.gutter = t.gutter;
    return VxRef<VxLayer>(new VxTileLayer(p));
}

// A WMTS view: every tile through the tile layer, one status line per tile on a terminal.
int renderWmts(const CliOptions& o, const VxRef<VxCrs>& crs, const VxRect& area, int width, int height,
               double ratio) {
    VxRef<VxOgcWmtsLayer> layer = tiledSourceFromOptions(o);

    size_t tiles = 0;
    Progress progress;
    // Tile requests are logged at DEBUG: counted only where a status line shows them.
    DrawWatch watch(progress, progress.enabled() ? static_cast<int>(VxLog::Debug) : VxLog::logLevel(),
                    [&](const std::string& text) {
                        // Each tile request line raises the count by one.
                        if (text.find(": Requesting WMTS tile ") != std::string::npos)
                            progress.show("render: tile " + std::to_string(++tiles) + "...");
                    });

    // The canvas starts fully transparent, so areas without tiles stay clear.
    VxRef<VxCanvas> canvas(new VxCanvas(width, height, VxColor(0, 0, 0, 0)));
    VxMapView view(crs, area, width, height, ratio);
    layer->initialize(false);
    // Checked after initialize, against the capabilities the layer then holds, and before drawing,
    // so a wrong name writes no file.
    checkWmtsNames(*layer);
    view.drawImmediate({VxRef<VxLayer>(layer.get())}, *canvas);
    stopIfInterrupted();
    progress.finish();
    // Any error ends the run with status 1, and no file is written.
    if (reportErrors(watch.errors())) return 1;
    writePicture(*canvas, o.value("o"));
    std::cout << "wrote " << o.value("o") << " (" << width << "x" << height << ", " << crs->id() << ", scale 1:"
              << static_cast<long long>(view.scale() + 0.5) << ", " << layer->gcCount() << " tile(s) cached)\n";
    return 0;
}

// A view drawn as one picture per piece (WMS, OGC API - Maps): the requests it made printed,
// sub-views where the view is larger than the service draws at once.
int renderMap(const CliOptions& o, const ViewOptions& v, const VxRef<VxHttpClientLayer>& layer, VxColor background,
              const std::function<void()>& initialize, const std::function<VxString()>& endpointOf) {
    const bool opaque = o.flag("opaque");
    // The tiling options are read first, so a mistyped option fails before the service is asked
    // anything.
    const TiledOptions tiled = tiledOptions(o);
    const int width = v.width, height = v.height;
    const VxRef<VxCrs>& crs = v.crs;

    // Report what went over the wire, and every error the layer signals. A request is
    // logged as it starts, so on a terminal the one before it has completed by then.
    std::vector<std::string> requests;
    Progress progress;
    // The level is lowered to Info when the current one is higher, e.g. with --log-level none; the
    // watch is held in a unique_ptr so it can be destroyed before the summary is shown.
    std::unique_ptr<DrawWatch> watch(new DrawWatch(
        progress, std::min(VxLog::logLevel(), static_cast<int>(VxLog::Info)), [&](const std::string& text) {
            // With kind() "WMS", only lines starting "WMS getting map: " count, and their rest is
            // printed later after the endpoint.
            const std::string marker = std::string(layer->kind()) + " getting map: ";
            if (text.rfind(marker, 0) != 0) return;
            requests.push_back(text.substr(marker.size()));
            const size_t n = requests.size();
            progress.show("render: map request " + std::to_string(n) + "..." +
                          (n > 1 ? " (" + std::to_string(n - 1) + " done)" : std::string()));
        }));

    // Transparent unless --opaque is given; only then is the service's background used.
    const VxColor bg = opaque ? background : VxColor(0, 0, 0, 0);
    VxRef<VxCanvas> canvas(new VxCanvas(width, height, bg));
    VxMapView view(crs, v.area, width, height, v.ratio);
    // initialize runs before tiledIfNeeded asks the layer for its largest picture.
    initialize();
    const VxRef<VxLayer> drawn = tiledIfNeeded(tiled, VxRef<VxLayer>(layer.get()), width, height);
    // The sub-views are fetched on threads of their own, which an interruption reaches here.
    const InterruptHook cancelling([&drawn] { drawn->cancelUpdate(); });
    view.drawImmediate({drawn}, *canvas);
    stopIfInterrupted();
    // The errors are copied out first because the watch is destroyed on the next line.
    const std::vector<std::string> errors = watch->errors();
    watch.reset();
    if (!requests.empty())
        progress.show("render: " + std::to_string(requests.size()) +
                      (requests.size() == 1 ? " map request done" : " map requests done"));
    progress.finish();

    // Asked for after drawing, once initialize has loaded what it needs; each recorded request is
    // appended to it.
    const VxString endpoint = endpointOf();
    for (const std::string& r : requests) std::cout << "requested: " << endpoint << r << "\n";
    // No request means no layer was visible in the view; the picture is still written.
    if (requests.empty()) std::cout << "requested: nothing (no visible layer in this view)\n";
    if (reportErrors(errors)) return 1;
    writePicture(*canvas, o.value("o"));
    std::cout << "wrote " << o.value("o") << " (" << width << "x" << height << ", " << crs->id() << ", scale 1:"
              << static_cast<long long>(view.scale() + 0.5) << ")\n";
    return 0;
}

}  // namespace

int cmdRender(const CliOptions& o) {
    if (!o.positional.empty()) throw UsageError("render takes no argument '" + o.positional[0] + "'");
    if (!o.has("o")) throw UsageError("render needs -o FILE");
    // --config takes the view and the layers from its file, so those options are refused alongside
    // it.
    if (o.has("config")) {
        if (o.has("wms") || o.has("wmts") || o.has("ogcapi") || o.has("xyz") || o.has("bbox"))
            throw UsageError("render --config takes the view and the layers from the file");
        return renderConfig(o);
    }
    // Each has() adds 0 or 1, so this counts the services given.
    const int sources = o.has("wms") + o.has("wmts") + o.has("ogcapi") + o.has("xyz");
    if (sources != 1)
        throw UsageError("render needs --wms URL, --wmts URL, --ogcapi URL, --xyz TEMPLATE or --config FILE");
    if (!o.has("bbox")) throw UsageError("render needs --bbox minx,miny,maxx,maxy");
    // Frames are handled before the view is parsed here; --animate is checked only when --times is
    // absent.
    if (o.has("times")) return renderFrames(o);
    if (o.has("animate")) throw UsageError("--animate needs --times");
    const ViewOptions v = viewFromOptions(o);
    const VxRef<VxCrs>& crs = v.crs;
    const int width = v.width, height = v.height;

    // OGC API without --maps is drawn as tiles.
    if (o.has("wmts") || o.has("xyz") || (o.has("ogcapi") && !o.flag("maps")))
        return renderWmts(o, crs, v.area, width, height, v.ratio);

    if (o.has("ogcapi")) {
        VxOgcApiMapsLayerParams params = connectionParams<VxOgcApiMapsLayerParams>(o, "ogcapi");
        if (o.has("collection")) params.collection = VxString(o.value("collection"));
        params.transparent = !o.flag("opaque");
        VxRef<VxOgcApiMapsLayer> layer(new VxOgcApiMapsLayer(params));
        // The canvas is white when --opaque is given; the endpoint ends in '?' or '&' so the
        // printed request text can follow it directly.
        return renderMap(o, v, VxRef<VxHttpClientLayer>(layer.get()), VxColor(255, 255, 255, 255),
                         [layer] { layer->initialize(false); },
                         [layer] { return layer->mapUrl() + (layer->mapUrl().contains("?") ? "&" : "?"); });
    }
    VxRef<VxOgcWmsLayer> layer = wmsLayerFromOptions(o);
    // The background comes from the layer, which --background may have set.
    return renderMap(o, v, VxRef<VxHttpClientLayer>(layer.get()), layer->background(),
                     [layer] {
                         layer->initialize(false);
                         checkWmsNames(*layer);
                     },
                     [layer] {
                         const VxRef<VxOgcWmsCapabilities> caps = layer->capabilities();
                         // The GET URL is preferred, the POST URL is used when it is empty, and
                         // without capabilities the endpoint is empty.
                         return caps ? (caps->getMapGetUrl.isEmpty() ? caps->getMapPostUrl : caps->getMapGetUrl)
                                     : VxString();
                     });
}

// `vxogc info`: what a WMS or WMTS service says is at one pixel of a view; `vxogc legend`:
// the legend of the layers a view shows, as a PNG.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "interrupt.h"
#include "commands.h"
#include "drawwatch.h"
#include "progress.h"
#include "vx/mapview.h"
#include "vx/stringutils.h"

namespace {

// --at PX,PY: a pixel of the picture render draws, from its top-left corner.
void pixelOption(const CliOptions& o, const ViewOptions& v, int& column, int& row) {
    // Anything other than exactly two comma-separated parts leaves both ok flags false and is
    // refused below.
    const std::vector<VxString> parts = VxStringUtils::split(o.value("at"), ",");
    bool okX = false, okY = false;
    const double x = parts.size() == 2 ? VxStringUtils::atof(parts[0], okX) : 0;
    const double y = parts.size() == 2 ? VxStringUtils::atof(parts[1], okY) : 0;
    // Whole numbers only: "10.5,3" is refused here, as is any part that does not parse.
    if (!okX || !okY || x != std::floor(x) || y != std::floor(y))
        throw UsageError("--at needs PX,PY: a pixel of the view, in whole numbers");
    // Pixels count from 0, so an 800x600 view accepts columns 0 to 799 and rows 0 to 599.
    if (x < 0 || y < 0 || x >= v.width || y >= v.height)
        throw UsageError("--at " + o.value("at") + " is outside the " + std::to_string(v.width) + "x" +
                         std::to_string(v.height) + " view");
    column = static_cast<int>(x);
    row = static_cast<int>(y);
}

// Fields go into the JSON in a fixed order. The object stops at the first stage that did not
// happen: an answer that was not asked holds only "asked" and "reason", and one asked but not
// parsed holds the request, format, "parsed" and the raw text.
nlohmann::ordered_json answerJson(const VxFeatureInfo& a) {
    nlohmann::ordered_json j;
    j["asked"] = a.asked;
    if (!a.asked) {
        j["reason"] = a.reason.str();
        return j;
    }
    j["request"] = a.request.str();
    j["format"] = a.format.str();
    j["parsed"] = a.parsed;
    if (!a.parsed) {
        j["text"] = a.text.str();
        return j;
    }
    nlohmann::ordered_json features = nlohmann::ordered_json::array();
    for (const VxFeatureInfoFeature& f : a.features) {
        nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
        // Attributes become a JSON object keyed by name, so a name that appears twice keeps only
        // its last value.
        for (const auto& [name, value] : f.attributes) attributes[name.str()] = value.str();
        nlohmann::ordered_json one = {{"layer", f.layer.str()}, {"id", f.id.str()}, {"attributes", attributes}};
        // A "geometry" member is added only when there is WKT; its "crs" may be an empty string.
        if (!f.geometryWkt.isEmpty()) one["geometry"] = {{"wkt", f.geometryWkt.str()}, {"crs", f.geometryCrs.str()}};
        features.push_back(one);
    }
    j["features"] = features;
    return j;
}

void printAnswer(const VxFeatureInfo& a) {
    if (!a.asked) {
        std::cout << "nothing asked: " << a.reason << "\n";
        return;
    }
    std::cout << "asked: " << a.request << "\nanswer: " << a.format << "\n";
    if (!a.parsed) {
        // A newline is added only when the raw text does not already end in one, so empty text or
        // newline-terminated text gets no blank line after it.
        std::cout << a.text << (a.text.str().empty() || a.text.str().back() == '\n' ? "" : "\n");
        return;
    }
    if (a.features.empty()) std::cout << "no feature at this point\n";
    for (const VxFeatureInfoFeature& f : a.features) {
        std::cout << "\n" << (f.layer.isEmpty() ? "feature" : f.layer.str()) << (f.id.isEmpty() ? "" : " " + f.id.str())
                  << "\n";
        // The name column is at least 8 wide, which is the length of "geometry". With names "id"
        // and "population" the width is 10: "id" is followed by 10 spaces and "population" by 2.
        size_t width = 8;
        for (const auto& kv : f.attributes) width = std::max(width, kv.first.str().size());
        auto line = [&](const std::string& name, const std::string& value) {
            std::cout << "  " << name << std::string(width - name.size() + 2, ' ') << value << "\n";
        };
        for (const auto& [name, value] : f.attributes) line(name.str(), value.str());
        if (!f.geometryWkt.isEmpty())
            line("geometry", f.geometryWkt.str() + (f.geometryCrs.isEmpty() ? "" : "  (" + f.geometryCrs.str() + ")"));
    }
}

}  // namespace

int cmdInfo(const CliOptions& o) {
    // Checks run in order and the first failure is reported; comparing has("wms") with has("wmts")
    // refuses both "neither given" and "both given".
    if (!o.positional.empty()) throw UsageError("info takes no argument '" + o.positional[0] + "'");
    if (o.has("wms") == o.has("wmts")) throw UsageError("info needs --wms URL or --wmts URL");
    if (!o.has("bbox")) throw UsageError("info needs --bbox minx,miny,maxx,maxy");
    if (!o.has("at")) throw UsageError("info needs --at PX,PY");
    const ViewOptions v = viewFromOptions(o);
    int column = 0, row = 0;
    // The pixel is checked against the view before anything is fetched from the service.
    pixelOption(o, v, column, row);
    VxIdentifyOptions options;
    // A requested format goes to the front of the format list, ahead of the formats already there.
    if (o.has("info-format")) options.formats.insert(options.formats.begin(), VxString(o.value("info-format")));
    // Accepts 1 to 10000, default 10.
    options.featureCount = wholeOption(o, "feature-count", 1, 10000, 10);

    // The view is drawn as render draws it, so the question is about the very pictures shown.
    VxRef<VxOgcWmsLayer> wms = o.has("wms") ? wmsLayerFromOptions(o) : nullptr;
    VxRef<VxOgcWmtsLayer> wmts = o.has("wmts") ? wmtsLayerFromOptions(o) : nullptr;
    VxRef<VxLayer> layer = wms ? VxRef<VxLayer>(wms.get()) : VxRef<VxLayer>(wmts.get());
    if (wms) wms->initialize(false);
    else wmts->initialize(false);
    std::vector<VxFeatureInfo> answers;
    {
        Progress progress;
        DrawWatch watch(progress, VxLog::logLevel(), [](const std::string&) {});
        VxRef<VxCanvas> canvas(new VxCanvas(v.width, v.height));
        VxMapView(v.crs, v.area, v.width, v.height).drawImmediate({layer}, *canvas);
        stopIfInterrupted();
        progress.finish();
        for (const std::string& e : watch.errors()) std::cerr << "vxogc: " << e << "\n";
    }
    // Identification runs only after the view is drawn, on the same layer object that drew it.
    answers = wms ? wms->identifyAtPixel(column, row, options) : wmts->identifyAtPixel(column, row, options);
    if (o.flag("json")) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (const VxFeatureInfo& a : answers) j.push_back(answerJson(a));
        // Answers in Latin-1 are shown with replacement characters rather than refused.
        std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else {
        for (size_t i = 0; i < answers.size(); ++i) {
            // A blank line separates consecutive answers in the text output.
            if (i) std::cout << "\n";
            printAnswer(answers[i]);
        }
    }
    return 0;
}

int cmdLegend(const CliOptions& o) {
    if (!o.positional.empty()) throw UsageError("legend takes no argument '" + o.positional[0] + "'");
    if (o.has("wms") == o.has("wmts")) throw UsageError("legend needs --wms URL or --wmts URL");
    if (!o.has("o")) throw UsageError("legend needs -o FILE");
    // A scale of 0 means none was given.
    double scale = 0;
    if (o.has("scale")) {
        bool ok = false;
        scale = VxStringUtils::atof(o.value("scale"), ok);
        // Written as !(scale > 0) so that NaN is refused as well as zero and negative values.
        if (!ok || !(scale > 0)) throw UsageError("--scale needs a scale denominator above 0");
    }
    VxLegend legend;
    if (o.has("wms")) {
        VxRef<VxOgcWmsLayer> wms = wmsLayerFromOptions(o);
        wms->initialize(false);
        legend = wms->legend(scale);
    } else {
        VxRef<VxOgcWmtsLayer> wmts = wmtsLayerFromOptions(o);
        wmts->initialize(false);
        legend = wmts->legend(scale);
    }
    // The reason text is printed line by line even when a raster exists, for example to name
    // layers that have no legend.
    for (const VxString& line : VxStringUtils::split(legend.reason, "\n")) std::cerr << "vxogc: " << line << "\n";
    // With no raster at all, nothing is written and the exit status is 1.
    if (!legend.raster) return 1;
    // The legend raster is pasted at the origin of a canvas of the same size, so the canvas's PNG
    // writer can write it.
    VxCanvas canvas(legend.raster->width(), legend.raster->height());
    canvas.raster()->paste(*legend.raster, 0, 0);
    if (!canvas.writePng(o.value("o"))) throw std::runtime_error("cannot write " + o.value("o"));
    std::cout << "wrote " << o.value("o") << " (" << legend.raster->width() << "x" << legend.raster->height()
              << ", " << legend.requests.size() << " legend request(s))\n";
    return 0;
}

// `vxogc render --times T1,T2,...|all`: one PNG per time value, and with --animate an
// animated GIF of the frames. Tiles and maps of each value are cached apart, so a second
// pass over the same values asks nothing of a WMTS service.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "interrupt.h"
#include "commands.h"
#include "drawwatch.h"
#include "progress.h"
#include "vx/codecs/gifhandler.h"
#include "vx/mapview.h"
#include "vx/stringutils.h"

namespace {

// The time dimension of the first layer drawn that has one.
VxDimension timeDimension(const VxRef<VxOgcWmsLayer>& wms, const VxRef<VxOgcWmtsLayer>& wmts) {
    // Only WMTS layer dimensions go through this test; the match ignores case, so "time", "Time"
    // and "TIME" all count.
    auto isTime = [](const VxDimension& d) { return VxStringUtils::isEqualIgnoreCase(d.name, "time"); };
    // When a WMS layer is given, only its own time dimension is consulted and the WMTS branch is
    // never tried; an empty dimension name means the layer has none, and control falls through to
    // the throw.
    if (wms) {
        const VxDimension d = wms->timeDimension();
        if (!d.name.isEmpty()) return d;
    } else if (const VxRef<VxWmtsCapabilities> caps = wmts->capabilities()) {
        // The layer identifiers asked for on the command line; an empty list means every layer in
        // the capabilities may be searched.
        const std::vector<VxString>& names = wmts->explicitLayers();
        for (const auto& l : caps->layers) {
            // Layers are searched in capabilities order, so the first listed layer that is drawn
            // and has a time dimension supplies the values.
            if (!names.empty() && std::find(names.begin(), names.end(), l.identifier) == names.end()) continue;
            for (const VxDimension& d : l.dimensions)
                if (isTime(d)) return d;
        }
    }
    // Also reached when the WMTS layer has no capabilities.
    throw std::runtime_error("--times all: no layer drawn has a time dimension");
}

// "map.png" and "2024-01-01T00:00:00Z" give "map-2024-01-01T00-00-00Z.png".
std::string frameFile(const std::string& out, const std::string& value) {
    std::string safe;
    // Each character that is not a letter, digit, '-' or '.' becomes '-', so ':' turns into '-'
    // while '.' is kept. The cast keeps std::isalnum defined for bytes above 127.
    for (char c : value) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '-';
    const size_t dot = out.rfind('.');
    // A dot counts as an extension only when no '/' follows it: "out.d/map" has its dot in a
    // directory name, so the result is "out.d/map-T.png", with ".png" added.
    const bool ext = dot != std::string::npos && out.find('/', dot) == std::string::npos;
    return (ext ? out.substr(0, dot) : out) + "-" + safe + (ext ? out.substr(dot) : std::string(".png"));
}

}  // namespace

int renderFrames(const CliOptions& o) {
    const ViewOptions v = viewFromOptions(o);
    // Accepts 1 to 100000, default 100. It caps both "all" and an explicit list.
    const size_t maxFrames = static_cast<size_t>(wholeOption(o, "max-frames", 1, 100000, 100));
    // Accepts 1 to 65535 hundredths of a second, default 50. It is later shown as delay * 10
    // milliseconds, so 50 gives 500 ms.
    const int delay = wholeOption(o, "frame-delay", 1, 65535, 50, " (1/100 s)");
    VxRef<VxOgcWmsLayer> wms = o.has("wms") ? wmsLayerFromOptions(o) : nullptr;
    VxRef<VxOgcWmtsLayer> wmts = o.has("wmts") ? wmtsLayerFromOptions(o) : nullptr;
    // The layer is initialized before its time dimension is read or any frame is drawn.
    if (wms) wms->initialize(false);
    else wmts->initialize(false);

    std::vector<VxString> values;
    if (o.value("times") == "all") {
        const VxDimension d = timeDimension(wms, wmts);
        // Stops at maxFrames. With 250 times offered and the default of 100, the first 100 values
        // are drawn and the warning below is printed.
        for (uint64_t i = 0; i < d.count() && values.size() < maxFrames; ++i) values.push_back(d.value(i));
        if (d.count() > maxFrames)
            std::cerr << "vxogc: the layer offers " << d.count() << " times; drawing the first " << maxFrames
                      << " (--max-frames)\n";
    } else {
        // Unlike "all", an explicit list that is too long is refused outright rather than cut
        // short.
        values = VxStringUtils::split(o.value("times"), ",");
        if (values.size() > maxFrames)
            throw UsageError("--times lists " + std::to_string(values.size()) + " values, more than --max-frames " +
                             std::to_string(maxFrames));
    }
    // Also catches a time dimension with no values.
    if (values.empty()) throw UsageError("--times needs at least one value");

    Progress progress;
    std::vector<VxRef<VxRaster>> frames;
    int rc = 0;
    // One layer list is reused for every frame. Only the time value set on the layer changes
    // between draws.
    VxRef<VxLayer> layer = wms ? VxRef<VxLayer>(wms.get()) : VxRef<VxLayer>(wmts.get());
    for (size_t i = 0; i < values.size(); ++i) {
        progress.show("render: frame " + std::to_string(i + 1) + "/" + std::to_string(values.size()) + " (" +
                      values[i].str() + ")...");
        if (wms) wms->time(values[i]);
        else wmts->dimension("Time", values[i]);
        // A new watch for each frame, so errors() holds only this frame's errors. Its destructor
        // at the end of the iteration restores the log level and removes the handlers.
        DrawWatch watch(progress, VxLog::logLevel(), [](const std::string&) {});
        VxRef<VxCanvas> canvas(new VxCanvas(v.width, v.height));
        VxMapView(v.crs, v.area, v.width, v.height, v.ratio).drawImmediate({layer}, *canvas);
        // Checked after drawing and before writing, so a frame cut short by a signal is never
        // written.
        stopIfInterrupted();
        const std::string file = frameFile(o.value("o"), values[i].str());
        progress.clear();
        // A frame that failed is neither written nor animated.
        if (reportErrors(watch.errors(), values[i].str() + ": ")) {
            rc = 1;
            continue;
        }
        writePicture(*canvas, file);
        std::cout << "wrote " << file << " (" << values[i] << ")\n";
        if (o.has("animate")) frames.push_back(canvas->raster());
    }
    progress.finish();
    // The GIF is written only when every frame succeeded, so an animation never has a frame
    // missing.
    if (o.has("animate") && rc == 0) {
        if (!VxGifHandler::writeAnimation(frames, delay, o.value("animate")))
            throw std::runtime_error("cannot write " + o.value("animate"));
        std::cout << "wrote " << o.value("animate") << " (" << frames.size() << " frames, " << delay * 10
                  << " ms each)\n";
    }
    return rc;
}

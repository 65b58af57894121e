// `vxogc render --config FILE`: draws every layer of a configuration file, the module
// loaded as a plug-in; `vxogc save`: writes the configuration a render's options describe.
#include <dlfcn.h>

#include <fstream>
#include <iostream>
#include <stdexcept>

#include "interrupt.h"
#include "commands.h"
#include "drawwatch.h"
#include "ogc/errors.h"
#include "ogc/ogcwcsdataset.h"
#include "ogc/ogcwmtslayer.h"
#include "ogc/ogcxmlplugin.h"
#include "vx/configloader.h"
#include "vx/mapview.h"
#include "vx/rasterlayer.h"

namespace {

// Each problem of the file on standard error, prefixed with the file's name.
class FileErrorHandler : public ErrorHandler {
public:
    FileErrorHandler(const std::string& file, Policy policy) : ErrorHandler(policy), file_(file) {}
    int problems() const { return problems_; }

protected:
    void report(const VxString& message) override {
        ++problems_;
        std::cerr << "vxogc: " << file_ << ": " << message << "\n";
    }

private:
    std::string file_;
    int problems_ = 0;
};

// The module library: the one this program runs with, unless --plugin names another.
std::string modulePath(const CliOptions& o) {
    if (o.has("plugin")) return o.value("plugin");
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CreatePluginInstance), &info) && info.dli_fname) return info.dli_fname;
    throw std::runtime_error("cannot find the module library; name it with --plugin PATH");
}

}  // namespace

int renderConfig(const CliOptions& o) {
    const std::string file = o.value("config");
    VxXmlParserContext ctx;
    auto* handler = new FileErrorHandler(file, o.flag("strict") ? ErrorHandler::Policy::Throw
                                                                : ErrorHandler::Policy::Report);
    ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(handler));
    VxConfigLoader loader(ctx);
    VxString error;
    if (!loader.loadPlugin(modulePath(o), error)) throw std::runtime_error(error.str());
    VxMapConfig map;
    try {
        map = loader.readFile(file);
    } catch (const VxXConfigurationError& e) {
        std::cerr << "vxogc: " << file << ": " << e.asString() << "\n";
        return 2;
    }

    // Credentials on the command line go to the file's WMS and WMTS layers and WCS
    // datasets, over the file's own (files are saved without passwords).
    for (const VxRef<VxLayer>& l : map.layers) {
        if (auto* wms = dynamic_cast<VxOgcWmsLayer*>(l.get())) {
            if (!o.user.empty()) wms->user(VxString(o.user));
            if (!o.password.empty()) wms->password(VxString(o.password));
        } else if (auto* wmts = dynamic_cast<VxOgcWmtsLayer*>(l.get())) {
            wmts->credentials(o.user.empty() ? wmts->user() : VxString(o.user),
                              o.password.empty() ? wmts->password() : VxString(o.password));
        } else if (auto* raster = dynamic_cast<VxRasterLayer*>(l.get())) {
            if (auto* wcs = dynamic_cast<VxOgcWcsDataSet*>(raster->dataSet().get())) {
                if (!o.user.empty()) wcs->user(VxString(o.user));
                if (!o.password.empty()) wcs->password(VxString(o.password));
            }
        }
    }

    Progress progress;
    DrawWatch watch(progress, VxLog::logLevel(), [](const std::string&) {});
    VxRef<VxCanvas> canvas(new VxCanvas(map.width, map.height, map.background));
    VxMapView view(map.crs, map.extent, map.width, map.height);
    view.drawImmediate(map.layers, *canvas);
    stopIfInterrupted();
    const size_t layers = map.layers.size();
    map.layers.clear();  // before the loader lets the plug-in go
    int rc = 0;
    if (reportErrors(watch.errors())) {
        rc = 1;
    } else {
        writePicture(*canvas, o.value("o"));
        std::cout << "wrote " << o.value("o") << " (" << map.width << "x" << map.height << ", " << map.crs->id()
                  << ", scale 1:" << static_cast<long long>(view.scale() + 0.5) << ", " << layers
                  << (layers == 1 ? " layer" : " layers") << " from " << file << ")\n";
    }
    // A map drawn from a file read only in part is not a success.
    if (handler->problems() > 0) {
        std::cerr << "vxogc: " << file << ": " << handler->problems() << " part(s) of the file were skipped\n";
        rc = 2;
    }
    return rc;
}

int cmdSave(const CliOptions& o) {
    if (!o.positional.empty()) throw UsageError("save takes no argument '" + o.positional[0] + "'");
    if (o.has("wms") == o.has("wmts")) throw UsageError("save needs --wms URL or --wmts URL");
    if (!o.has("bbox")) throw UsageError("save needs --bbox minx,miny,maxx,maxy");
    if (!o.has("o")) throw UsageError("save needs -o FILE");
    const ViewOptions v = viewFromOptions(o);
    // A file outlives the command and may be shared: the password stays out of it.
    CliOptions kept = o;
    kept.password.clear();
    VxMapConfig map;
    map.crs = v.crs;
    map.extent = v.area;
    map.width = v.width;
    map.height = v.height;
    if (o.has("wmts")) {
        map.layers.push_back(VxRef<VxLayer>(wmtsLayerFromOptions(kept).get()));
    } else {
        VxRef<VxOgcWmsLayer> layer = wmsLayerFromOptions(kept);
        if (o.flag("opaque")) map.background = layer->background();
        map.layers.push_back(VxRef<VxLayer>(layer.get()));
    }
    std::ofstream out(o.value("o"), std::ios::binary);
    if (!(out << VxConfigLoader::write(map)) || !out.flush()) throw std::runtime_error("cannot write " + o.value("o"));
    std::cout << "wrote " << o.value("o") << " (" << v.width << "x" << v.height << ", " << v.crs->id()
              << ", 1 layer); draw it with: vxogc render --config " << o.value("o") << " -o map.png\n";
    if (!o.password.empty())
        std::cout << "the password is not written to the file; give it to render with --password\n";
    return 0;
}

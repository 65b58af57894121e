// libFuzzer target: any bytes as a map configuration, read with this module's classes
// registered, under the reporting policy or (first byte odd) the throwing one. What was
// read is written out and must read back, under the same policy, as the same number of
// layers: nothing the writer produces may be refused or lost. Reading never contacts a
// service.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzzcommon.h"
#include "ogc/ogcxmlplugin.h"
#include "vx/configloader.h"
#include "vx/errorhandler.h"
#include "vx/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxFuzzSetUp();
    if (size < 1) return 0;
    const ErrorHandler::Policy policy = data[0] & 1 ? ErrorHandler::Policy::Throw : ErrorHandler::Policy::Report;
    VxXmlParserContext ctx;
    ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(new ErrorHandler(policy)));
    std::unique_ptr<XmlInterfacePlugin> plugin(CreatePluginInstance());
    plugin->registerClasses(ctx);
    std::string written;
    size_t layers = 0;
    try {
        VxConfigLoader loader(ctx);
        VxMapConfig map = loader.read(vxFuzzText(data + 1, size - 1));
        layers = map.layers.size();
        written = VxConfigLoader::write(map);
    } catch (const VxException&) {
    }
    if (!written.empty()) {
        try {
            VxConfigLoader loader(ctx);
            const VxMapConfig again = loader.read(written);
            if (again.layers.size() != layers) {
                std::fprintf(stderr, "%zu layers read back as %zu:\n%s\n", layers, again.layers.size(), written.c_str());
                std::abort();
            }
        } catch (const VxException& e) {
            std::fprintf(stderr, "written configuration refused: %s\n%s\n", e.asString().str().c_str(), written.c_str());
            std::abort();
        }
    }
    plugin->unregisterClasses(ctx);
    return 0;
}

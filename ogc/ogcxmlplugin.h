#pragma once
// The module's plug-in object: it owns the class descriptions of the module's
// configuration elements and registers them, then the image-format converter, with a
// configuration reader's context.
#include <memory>
#include <vector>

#include "vx/classmetadata.h"
#include "vx/export.h"
#include "vx/xmlinterfaceplugin.h"

class VX_EXPORT OgcXmlPlugin : public XmlInterfacePlugin {
public:
    // OgcWmsLayer, OgcWmtsLayer, OgcWcsDataSet, OgcImageFormat, in that order.
    OgcXmlPlugin();
    // Frees the descriptions without unregistering them: the engine unregisters first.
    ~OgcXmlPlugin() override;
    void registerClasses(VxXmlParserContext& ctx) override;
    void unregisterClasses(VxXmlParserContext& ctx) override;

private:
    std::vector<std::unique_ptr<ClassMetaData>> classes_;
};

// The plug-in entry the engine looks up by this plain name; the caller owns the result.
extern "C" VX_EXPORT VX_EXPORT XmlInterfacePlugin* CreatePluginInstance();

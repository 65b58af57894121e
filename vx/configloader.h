#pragma once
// Reads and writes map configuration files and loads the plug-ins whose classes they use.
//
//   <Configuration Version="5.3.0.0">
//     <Resources> shared objects, each with a Name that references use </Resources>
//     <MapView Crs="EPSG:3857" Extent="minx,miny,maxx,maxy" Width="1024" Height="768">
//       <MapView.Layers> layer elements, drawn in this order </MapView.Layers>
//     </MapView>
//   </Configuration>
//
// A file without Version is read as the current format.
#include <string>
#include <vector>

#include "vx/crs.h"
#include "vx/export.h"
#include "vx/layer.h"
#include "vx/palette.h"
#include "vx/rect.h"
#include "vx/xmlinterfaceplugin.h"
#include "vx/xmlparsercontext.h"

struct VX_EXPORT VxMapConfig {
    VxRef<VxCrs> crs;
    VxRect extent;
    int width = 0, height = 0;
    VxColor background{0, 0, 0, 0};
    std::vector<VxRef<VxLayer>> layers;
};

class VX_EXPORT VxConfigLoader {
public:
    explicit VxConfigLoader(VxXmlParserContext& ctx);
    // Unregisters and deletes every plug-in, in reverse order of loading. Objects made
    // from a plug-in's classes must be gone by then, or the library is kept loaded by
    // whoever else linked it.
    ~VxConfigLoader();
    VxConfigLoader(const VxConfigLoader&) = delete;
    VxConfigLoader& operator=(const VxConfigLoader&) = delete;

    // Opens the library, calls its CreatePluginInstance and registers its classes; on
    // failure error says why and nothing stays loaded.
    bool loadPlugin(const std::string& path, VxString& error);
    size_t pluginCount() const { return plugins_.size(); }

    // Throws VxXConfigurationError for what no error policy can go past: text that is
    // not XML, another root element, a bad version, no MapView or a view without a
    // coordinate system, extent or size. Everything else goes through the context's
    // error handler.
    VxMapConfig read(const std::string& text);
    VxMapConfig readFile(const std::string& path);

    // The document for a map: layers that are shared resources are written once into
    // Resources and referenced from the view.
    static std::string write(const VxMapConfig& map);

private:
    struct Plugin {
        void* handle;
        XmlInterfacePlugin* instance;
    };
    VxXmlParserContext& ctx_;
    std::vector<Plugin> plugins_;
};

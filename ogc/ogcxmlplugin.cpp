/*
 * Creates the description objects for the module's configuration elements once, hands them to a
 * reader's context in registerClasses, and withdraws them together with the image-format converter
 * in unregisterClasses.
 */
#include "ogc/ogcxmlplugin.h"

#include <new>

#include "ogc/ogcimageformat.h"
#include "ogc/xml/OgcApiMapsLayer.h"
#include "ogc/xml/OgcApiTilesLayer.h"
#include "ogc/xml/OgcImageFormat.h"
#include "ogc/xml/OgcWcsDataSet.h"
#include "ogc/xml/OgcWmsLayer.h"
#include "ogc/xml/OgcWmtsLayer.h"
#include "ogc/xml/XyzLayer.h"
#include "vx/xmlparsercontext.h"

OgcXmlPlugin::OgcXmlPlugin() {
    classes_.emplace_back(new OgcWmsLayerMetaData);
    classes_.emplace_back(new OgcWmtsLayerMetaData);
    classes_.emplace_back(new OgcWcsDataSetMetaData);
    classes_.emplace_back(new OgcImageFormatMetaData);
    classes_.emplace_back(new OgcApiTilesLayerMetaData);
    classes_.emplace_back(new OgcApiMapsLayerMetaData);
    classes_.emplace_back(new XyzLayerMetaData);
}

OgcXmlPlugin::~OgcXmlPlugin() {
    for (auto& c : classes_) c.reset();
}

void OgcXmlPlugin::registerClasses(VxXmlParserContext& ctx) {
    for (const auto& c : classes_) ctx.registerClass(c.get());
    // The converter is keyed by this type name, which unregisterClasses must repeat exactly.
    ctx.registerTypeConverter("OgcImageFormat", &convertOgcImageFormat);
}

void OgcXmlPlugin::unregisterClasses(VxXmlParserContext& ctx) {
    for (const auto& c : classes_) ctx.unregisterClass(c.get());
    ctx.unregisterTypeConverter("OgcImageFormat");
}

extern "C" __attribute__((visibility("default"))) XmlInterfacePlugin* CreatePluginInstance() {
    // Because of nothrow, an allocation failure returns null to the engine instead of throwing
    // across the C entry point.
    return new (std::nothrow) OgcXmlPlugin;
}

#pragma once
// What a plug-in library hands the configuration reader: it registers its class
// descriptions and value converters with a parser context and takes them back.
// A library exports `extern "C" XmlInterfacePlugin* CreatePluginInstance()`; the loader
// owns the object and deletes it after unregisterClasses.
#include "vx/export.h"
class VxXmlParserContext;

class VX_EXPORT XmlInterfacePlugin {
public:
    XmlInterfacePlugin() = default;
    XmlInterfacePlugin(const XmlInterfacePlugin&) = delete;
    XmlInterfacePlugin& operator=(const XmlInterfacePlugin&) = delete;
    virtual ~XmlInterfacePlugin();
    virtual void registerClasses(VxXmlParserContext& ctx) = 0;
    virtual void unregisterClasses(VxXmlParserContext& ctx) = 0;
};

using CreatePluginInstanceFunction = XmlInterfacePlugin* (*)();

/*
 * Defines the plug-in interface's virtual destructor out of line.
 */
#include "vx/xmlinterfaceplugin.h"

XmlInterfacePlugin::~XmlInterfacePlugin() = default;

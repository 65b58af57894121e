/*
 * Reads an OgcWmtsLayer configuration element into a params struct and builds the layer from it,
 * and writes a layer back out as such an element. readOgcWmtsLayerParams fills the core layer
 * properties, then the WMTS ones, then the service network settings, and XyzLayer's reader reuses
 * it. toXml writes most properties only when they differ from the value it leaves out (empty,
 * Auto, false, Timeout 10), always writes Url, and lets a subclass add its own through
 * writeProperties before handing the element to the serializer.
 */
#include "ogc/xml/OgcWmtsLayer.h"

#include <tinyxml.h>

#include "ogc/ogcwmtslayer.h"
#include "vx/stringutils.h"
#include "ogc/xml/ServiceNetwork.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

OgcWmtsLayerMetaData::~OgcWmtsLayerMetaData() = default;

// Url is the only property read as required (the true argument); every other one may be absent and
// leaves its field untouched.
void readOgcWmtsLayerParams(VxXmlParserContext& ctx, const TiXmlElement* e, VxOgcWmtsLayerParams& p) {
    VxLayer::readCoreProperties(ctx, e, p);
    VxXmlParser::readProperty(ctx, e, "ExplicitLayers", "Strings", p.explicitLayers, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ExplicitStyles", "Strings", p.explicitStyles, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Format", "OgcImageFormat", p.format, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Password", "String", p.password, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ThrowExceptions", "bool", p.throwExceptions, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Timeout", "int", p.timeout, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Url", "String", p.url, true, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "User", "String", p.user, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Time", "String", p.time, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "DimensionValues", "String", p.dimensionValues, false, __FILE__, __LINE__);
    readServiceNetwork(ctx, e, p.network);
}

VxRef<VxRefCnt> OgcWmtsLayerMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    // The error handler's result is returned in place of a layer when the element has another
    // name.
    if (e->ValueStr() != "OgcWmtsLayer")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "OgcWmtsLayer");
    VxOgcWmtsLayerParams p;
    readOgcWmtsLayerParams(ctx, e, p);
    return VxRef<VxRefCnt>(new VxOgcWmtsLayer(p));
}

void VxOgcWmtsLayer::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                           const char* propertyName, const char*, bool isPublic) const {
    // When predefinedToXml reports it has handled this layer, nothing else is written.
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    // kind() gives the element name, so a subclass such as VxXyzLayer writes its own element
    // ("XyzLayer") with this same code.
    auto* e = new TiXmlElement(kind());
    if (isPublic) e->SetAttribute("Public", "true");
    s.writeAsResource(resources, parent, propertyName, e);
    writeCoreProperties(s, resources, e);
    if (!explicitLayers_.empty()) s.saveStringsProperty(e, "ExplicitLayers", explicitLayers_);
    if (!explicitStyles_.empty()) s.saveStringsProperty(e, "ExplicitStyles", explicitStyles_);
    if (format_ != Auto) e->SetAttribute("Format", ogcImageFormatName(format_));
    if (!password_.isEmpty()) s.saveStringProperty(e, "Password", password_);
    if (throwExceptions_) e->SetAttribute("ThrowExceptions", "true");
    if (timeout_ != 10) e->SetAttribute("Timeout", timeout_);
    s.saveStringProperty(e, "Url", url_);
    if (!user_.isEmpty()) s.saveStringProperty(e, "User", user_);
    // Dimension values only when set, so files without them stay as they were.
    VxString others;
    // A dimension named Time, in any case, goes to its own Time property; every other pair joins
    // others as name=value with & between. Example: {"TIME":"t1","elev":"500","band":"3"} gives
    // Time "t1" and DimensionValues "elev=500&band=3".
    for (const auto& [name, value] : dimensionValues()) {
        if (VxStringUtils::isEqualIgnoreCase(name, "Time")) s.saveStringProperty(e, "Time", value);
        else others += (others.isEmpty() ? "" : "&") + name + "=" + value;
    }
    if (!others.isEmpty()) s.saveStringProperty(e, "DimensionValues", others);
    // The network settings are looked up by url_ rather than stored on the layer.
    writeServiceNetwork(s, e, url_);
    // Runs after all WMTS properties, so a subclass's properties such as MinZoom and MaxZoom come
    // last.
    writeProperties(s, e);
    s.addObject(this, e);
}

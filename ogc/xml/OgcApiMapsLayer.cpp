/*
 * Reads and writes the OgcApiMapsLayer configuration element. parseElement checks the element name
 * and fills a VxOgcApiMapsLayerParams from the core layer properties, the named properties and the
 * service network settings, then builds the layer from it. toXml writes the same properties back,
 * leaving out optional ones that are empty or at the values it checks. Url is the only named
 * property read as required and the only one toXml always writes.
 */
#include "ogc/xml/OgcApiMapsLayer.h"

#include <tinyxml.h>

#include "ogc/ogcapimapslayer.h"
#include "ogc/xml/ServiceNetwork.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

OgcApiMapsLayerMetaData::~OgcApiMapsLayerMetaData() = default;

// A wrong element name goes to the error handler and its result is returned, so no layer is built.
VxRef<VxRefCnt> OgcApiMapsLayerMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    if (e->ValueStr() != "OgcApiMapsLayer")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "OgcApiMapsLayer");
    VxOgcApiMapsLayerParams p;
    VxLayer::readCoreProperties(ctx, e, p);
    VxXmlParser::readProperty(ctx, e, "Url", "String", p.url, true, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Collection", "String", p.collection, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Format", "OgcImageFormat", p.format, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Timeout", "int", p.timeout, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "User", "String", p.user, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Password", "String", p.password, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ThrowExceptions", "bool", p.throwExceptions, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Transparent", "bool", p.transparent, false, __FILE__, __LINE__);
    readServiceNetwork(ctx, e, p.network);
    return VxRef<VxRefCnt>(new VxOgcApiMapsLayer(p));
}

void VxOgcApiMapsLayer::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                              const char* propertyName, const char*, bool isPublic) const {
    // When predefinedToXml reports that it handled the object, nothing else is written for it.
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("OgcApiMapsLayer");
    if (isPublic) e->SetAttribute("Public", "true");
    s.writeAsResource(resources, parent, propertyName, e);
    writeCoreProperties(s, resources, e);
    s.saveStringProperty(e, "Url", url_);
    if (!collection_.isEmpty()) s.saveStringProperty(e, "Collection", collection_);
    // Optional values are written only when they differ from these: Format other than Auto,
    // Timeout other than 10, ThrowExceptions true, Transparent false.
    if (format_ != Auto) e->SetAttribute("Format", ogcImageFormatName(format_));
    if (timeout_ != 10) e->SetAttribute("Timeout", timeout_);
    if (!user_.isEmpty()) s.saveStringProperty(e, "User", user_);
    if (!password_.isEmpty()) s.saveStringProperty(e, "Password", password_);
    if (throwExceptions_) e->SetAttribute("ThrowExceptions", "true");
    if (!transparent_) e->SetAttribute("Transparent", "false");
    writeServiceNetwork(s, e, url_);
    s.addObject(this, e);
}

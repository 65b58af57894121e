/*
 * Reads and writes the OgcWmsLayer configuration element and upgrades older files while reading.
 * parseElement checks the element name. For files whose format version is below
 * kRenamedListsVersion, it renames the old list children in place before any property is read. It
 * then fills VxOgcWmsLayerParams from the core layer properties, the optional named properties and
 * the service network settings, and builds the layer. toXml writes each optional property only
 * when it differs from the value it checks.
 */
#include "ogc/xml/OgcWmsLayer.h"

#include <tinyxml.h>

#include "ogc/ogcwmslayer.h"
#include "ogc/xml/ServiceNetwork.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

OgcWmsLayerMetaData::~OgcWmsLayerMetaData() = default;

namespace {
// Files before 5.3.0.0 named the explicit lists after the WMS parameters.
constexpr uint32_t kRenamedListsVersion = 0x05030000;

// Renames every direct child element named from; grandchildren are not visited. If a child named
// to already exists, both carry that name afterwards.
void renameChildren(const TiXmlElement* element, const char* from, const char* to) {
    // The element belongs to the document the reader loaded; renaming there keeps each
    // child's line for the messages.
    auto* e = const_cast<TiXmlElement*>(element);
    for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (c->ValueStr() == from) c->SetValue(to);
}
}  // namespace

VxRef<VxRefCnt> OgcWmsLayerMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    if (e->ValueStr() != "OgcWmsLayer")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "OgcWmsLayer");
    // Example: a file at version 0x05020000 compares below 0x05030000 and counts as old. The
    // renaming must come before the reads below so that ExplicitLayers and ExplicitStyles find the
    // renamed children. In a current file, children with the old names stay as they are.
    const bool oldFile = ctx.formatVersion() < kRenamedListsVersion;
    if (oldFile) {
        renameChildren(e, "OgcWmsLayer.Layers", "OgcWmsLayer.ExplicitLayers");
        renameChildren(e, "OgcWmsLayer.Styles", "OgcWmsLayer.ExplicitStyles");
    }
    VxOgcWmsLayerParams p;
    VxLayer::readCoreProperties(ctx, e, p);
    VxXmlParser::readProperty(ctx, e, "Background", "Color", p.background, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Buffered", "bool", p.buffered, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "DimensionValues", "String", p.dimensionValues, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Elevation", "String", p.elevation, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ExplicitLayers", "Strings", p.explicitLayers, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ExplicitStyles", "Strings", p.explicitStyles, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Format", "OgcImageFormat", p.format, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Password", "String", p.password, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ThrowExceptions", "bool", p.throwExceptions, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Time", "String", p.time, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Timeout", "int", p.timeout, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Transparent", "bool", p.transparent, false, __FILE__, __LINE__);
    // Url is optional here, unlike in the OgcApiMapsLayer and OgcWcsDataSet readers, and toXml
    // writes it only when it is non-empty.
    VxXmlParser::readProperty(ctx, e, "Url", "String", p.url, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "User", "String", p.user, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "VendorSpecificParameters", "String", p.vendorSpecificParameters, false,
                              __FILE__, __LINE__);
    readServiceNetwork(ctx, e, p.network);
    // Old files meant an opaque image unless they said otherwise; transparency is fixed
    // at creation, so it is decided before the layer is made.
    if (oldFile && !p.transparent) p.transparent = false;
    return VxRef<VxRefCnt>(new VxOgcWmsLayer(p));
}

void VxOgcWmsLayer::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                          const char* propertyName, const char*, bool isPublic) const {
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("OgcWmsLayer");
    if (isPublic) e->SetAttribute("Public", "true");
    // The element is placed directly instead of through writeAsResource: under parent when one is
    // given, otherwise under resources.
    VxXmlSerializer::placeElement(parent ? parent : resources, propertyName, e);
    writeCoreProperties(s, resources, e);
    // Defaults left out: opaque white background (255, 255, 255, 255), unbuffered, Format Auto and
    // Timeout 10.
    if (background_ != VxColor(255, 255, 255, 255)) s.saveColorProperty(e, "Background", background_);
    if (buffered()) e->SetAttribute("Buffered", "true");
    if (!dimensionValues_.isEmpty()) s.saveStringProperty(e, "DimensionValues", dimensionValues_);
    if (!elevation_.isEmpty()) s.saveStringProperty(e, "Elevation", elevation_);
    // Both list pointers are dereferenced unchecked, so they must exist; each list is written only
    // when it holds names.
    if (!explicitLayers_->empty()) s.saveStringsProperty(e, "ExplicitLayers", *explicitLayers_);
    if (!explicitStyles_->empty()) s.saveStringsProperty(e, "ExplicitStyles", *explicitStyles_);
    if (format_ != Auto) e->SetAttribute("Format", ogcImageFormatName(format_));
    const VxString pw = password();
    if (!pw.isEmpty()) s.saveStringProperty(e, "Password", pw);
    if (throwExceptions()) e->SetAttribute("ThrowExceptions", "true");
    if (const VxString t = time(); !t.isEmpty()) s.saveStringProperty(e, "Time", t);
    if (timeout() != 10) e->SetAttribute("Timeout", timeout());
    if (!transparent_) e->SetAttribute("Transparent", "false");
    if (!url_.isEmpty()) s.saveStringProperty(e, "Url", url_);
    const VxString u = user();
    if (!u.isEmpty()) s.saveStringProperty(e, "User", u);
    if (!vendorSpecificParameters_.isEmpty())
        s.saveStringProperty(e, "VendorSpecificParameters", vendorSpecificParameters_);
    writeServiceNetwork(s, e, url_);
    s.addObject(this, e);
}

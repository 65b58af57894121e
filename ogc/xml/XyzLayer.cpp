/*
 * Reads an XyzLayer element with the same properties as an OgcWmtsLayer plus MinZoom and MaxZoom,
 * and writes those two back only when they differ from 0 and 24, the constructor's values for a
 * missing one.
 */
#include "ogc/xml/XyzLayer.h"

#include <tinyxml.h>

#include "ogc/xml/OgcWmtsLayer.h"
#include "ogc/xyzlayer.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

XyzLayerMetaData::~XyzLayerMetaData() = default;

VxRef<VxRefCnt> XyzLayerMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    if (e->ValueStr() != "XyzLayer") return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "XyzLayer");
    VxXyzLayerParams p;
    readOgcWmtsLayerParams(ctx, e, p);
    VxXmlParser::readProperty(ctx, e, "MinZoom", "int", p.minZoom, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "MaxZoom", "int", p.maxZoom, false, __FILE__, __LINE__);
    return VxRef<VxRefCnt>(new VxXyzLayer(p));
}

// Called from VxOgcWmtsLayer::toXml after the inherited properties are written.
void VxXyzLayer::writeProperties(VxXmlSerializer&, TiXmlElement* e) const {
    if (minZoom_ != 0) e->SetAttribute("MinZoom", minZoom_);
    if (maxZoom_ != 24) e->SetAttribute("MaxZoom", maxZoom_);
}

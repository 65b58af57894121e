/*
 * Reads the OgcApiTilesLayer configuration element and writes its own two properties. parseElement
 * fills p with readOgcWmtsLayerParams first, then adds the optional Collection and TileMatrixSet.
 * writeProperties writes each of those two only when it is non-empty, so an empty value never
 * appears in the file.
 */
#include "ogc/xml/OgcApiTilesLayer.h"

#include <tinyxml.h>

#include "ogc/ogcapitileslayer.h"
#include "ogc/xml/OgcWmtsLayer.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

OgcApiTilesLayerMetaData::~OgcApiTilesLayerMetaData() = default;

VxRef<VxRefCnt> OgcApiTilesLayerMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    if (e->ValueStr() != "OgcApiTilesLayer")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "OgcApiTilesLayer");
    VxOgcApiTilesLayerParams p;
    readOgcWmtsLayerParams(ctx, e, p);
    VxXmlParser::readProperty(ctx, e, "Collection", "String", p.collection, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "TileMatrixSet", "String", p.tileMatrixSet, false, __FILE__, __LINE__);
    return VxRef<VxRefCnt>(new VxOgcApiTilesLayer(p));
}

void VxOgcApiTilesLayer::writeProperties(VxXmlSerializer& s, TiXmlElement* e) const {
    if (!collection_.isEmpty()) s.saveStringProperty(e, "Collection", collection_);
    if (!tileMatrixSet_.isEmpty()) s.saveStringProperty(e, "TileMatrixSet", tileMatrixSet_);
}

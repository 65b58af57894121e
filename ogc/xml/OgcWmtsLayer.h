#pragma once
// The class description that reads the configuration element OgcWmtsLayer.
#include "vx/classmetadata.h"

struct VxOgcWmtsLayerParams;

// The properties every layer drawn by the WMTS tile machinery reads (Url is required).
void readOgcWmtsLayerParams(VxXmlParserContext& ctx, const TiXmlElement* e, VxOgcWmtsLayerParams& p);

class OgcWmtsLayerMetaData : public ConcreteClassMetaData {
public:
    OgcWmtsLayerMetaData() : ConcreteClassMetaData("OgcWmtsLayer") {}
    ~OgcWmtsLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

#pragma once
// The class description that reads the configuration element OgcWmtsLayer.
#include "vx/classmetadata.h"

class OgcWmtsLayerMetaData : public ConcreteClassMetaData {
public:
    OgcWmtsLayerMetaData() : ConcreteClassMetaData("OgcWmtsLayer") {}
    ~OgcWmtsLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

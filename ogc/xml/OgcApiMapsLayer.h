#pragma once
// The class description that reads the configuration element OgcApiMapsLayer.
#include "vx/classmetadata.h"

class OgcApiMapsLayerMetaData : public ConcreteClassMetaData {
public:
    OgcApiMapsLayerMetaData() : ConcreteClassMetaData("OgcApiMapsLayer") {}
    ~OgcApiMapsLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

#pragma once
// The class description that reads the configuration element OgcApiTilesLayer.
#include "vx/classmetadata.h"

class OgcApiTilesLayerMetaData : public ConcreteClassMetaData {
public:
    OgcApiTilesLayerMetaData() : ConcreteClassMetaData("OgcApiTilesLayer") {}
    ~OgcApiTilesLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

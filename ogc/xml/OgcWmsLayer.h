#pragma once
// The class description that reads the configuration element OgcWmsLayer.
#include "vx/classmetadata.h"

class OgcWmsLayerMetaData : public ConcreteClassMetaData {
public:
    OgcWmsLayerMetaData() : ConcreteClassMetaData("OgcWmsLayer") {}
    ~OgcWmsLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

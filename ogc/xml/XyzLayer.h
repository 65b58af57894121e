#pragma once
// The class description that reads the configuration element XyzLayer.
#include "vx/classmetadata.h"

class XyzLayerMetaData : public ConcreteClassMetaData {
public:
    XyzLayerMetaData() : ConcreteClassMetaData("XyzLayer") {}
    ~XyzLayerMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

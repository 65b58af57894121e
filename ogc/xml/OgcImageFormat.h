#pragma once
// The class description that reads the configuration element OgcImageFormat.
#include "vx/classmetadata.h"

class OgcImageFormatMetaData : public ConcreteClassMetaData {
public:
    OgcImageFormatMetaData() : ConcreteClassMetaData("OgcImageFormat") {}
    ~OgcImageFormatMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

#pragma once
// The class description that reads the configuration element OgcWcsDataSet.
#include "vx/classmetadata.h"

class OgcWcsDataSetMetaData : public ConcreteClassMetaData {
public:
    OgcWcsDataSetMetaData() : ConcreteClassMetaData("OgcWcsDataSet") {}
    ~OgcWcsDataSetMetaData() override;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) override;
};

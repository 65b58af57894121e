#pragma once
// The description of a configurable class: its configuration name and the reader that
// builds an object from the class's element.
#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"

class TiXmlElement;
class VxXmlParserContext;

class VX_EXPORT ClassMetaData {
public:
    explicit ClassMetaData(const VxString& className) : className_(className) {}
    ClassMetaData(const ClassMetaData&) = delete;
    ClassMetaData& operator=(const ClassMetaData&) = delete;
    virtual ~ClassMetaData();

    const VxString& className() const { return className_; }
    virtual VxRef<VxRefCnt> parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) = 0;

private:
    VxString className_;
};

// The description of a class that configurations can instantiate.
class VX_EXPORT ConcreteClassMetaData : public ClassMetaData {
public:
    explicit ConcreteClassMetaData(const VxString& className) : ClassMetaData(className) {}
    ~ConcreteClassMetaData() override;
};

/*
 * Turns the required Value of an OgcImageFormat element into an integer wrapped in
 * ValueTypeAdapt<int>.
 */
#include "ogc/xml/OgcImageFormat.h"

#include <tinyxml.h>

#include "ogc/errors.h"
#include "ogc/ogcimageformat.h"
#include "vx/stringutils.h"
#include "vx/xmlparser.h"

OgcImageFormatMetaData::~OgcImageFormatMetaData() = default;

// <OgcImageFormat Value="Png8"/>
VxRef<VxRefCnt> OgcImageFormatMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* element) {
    if (element->ValueStr() != "OgcImageFormat")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, element, "OgcImageFormat");
    try {
        // The parsed value may come back as an int or as text, and text goes through atoi64 and a
        // cast, so Value="3" yields 3. A value that is neither triggers the throw below, which the
        // catch turns into an incompatible-type report.
        VxRef<VxRefCnt> v = VxXmlParser::parsePropertyGeneric(ctx, element, "Value", "OgcImageFormat", true);
        int value = 0;
        if (VxXmlParser::extract(v, value)) return VxRef<VxRefCnt>(new ValueTypeAdapt<int>(value));
        VxString text;
        if (VxXmlParser::extract(v, text))
            return VxRef<VxRefCnt>(new ValueTypeAdapt<int>(static_cast<int>(VxStringUtils::atoi64(text))));
        // Null: the converter's error handler has already spoken.
        if (v) VX_THROW(VxXXmlTypeConversionFailed);
        return nullptr;
    } catch (const VxXXmlRequiredValueMissing&) {
        return ctx.errorHandler().requiredPropertyValueMissing(__FILE__, __LINE__, ctx, element, "Value");
    } catch (const VxXXmlTypeConversionFailed&) {
        return ctx.errorHandler().propertyValueOfIncompatibleType(__FILE__, __LINE__, ctx, element, "Value",
                                                                  "OgcImageFormat");
    }
}

/*
 * Maps OgcImageFormat values to and from their names, and to the media types requests ask for.
 */
#include "ogc/ogcimageformat.h"

#include "ogc/errors.h"
#include "vx/stringutils.h"
#include "vx/valuetypeadapt.h"
#include "vx/xmlparsercontext.h"

namespace {
// The index is the value the functions below convert to and from.
const char* const kNames[] = {"Png", "Jpeg", "Gif", "Auto", "Png8"};
constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
}

const char* ogcImageFormatName(int value) {
    if (value < 0 || value >= kCount)
        throw VxXIllegalValue("ogcimageformat", __LINE__, VxStringUtils::itoa(value), "OgcImageFormat");
    return kNames[value];
}

VxRef<VxRefCnt> convertOgcImageFormat(const VxString& text, VxXmlParserContext& ctx) {
    // Exact, case-sensitive match; other text goes to the error handler.
    for (int i = 0; i < kCount; ++i)
        if (text == kNames[i]) return VxRef<VxRefCnt>(new ValueTypeAdapt<int>(i));
    return ctx.errorHandler().unknownEnumValue("OgcImageFormat", text);
}

// Auto and any unlisted value fall back to PNG.
const char* ogcImageFormatMime(int value) {
    switch (value) {
    case Jpeg: return "image/jpeg";
    case Gif: return "image/gif";
    case Png8: return "image/png; mode=8bit";
    default: return "image/png";
    }
}

/*
 * Checks conversion between OgcImageFormat values and their names. Every value from Png to Png8
 * turns into a name and back unchanged, and a value outside that range throws. Text that matches
 * no name goes to the parser context's error handler: the default one warns and yields null, and a
 * replacement can supply a value of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ogc/errors.h"
#include "ogc/ogcimageformat.h"
#include "support/logcapture.h"
#include "vx/valuetypeadapt.h"
#include "vx/xmlparsercontext.h"

namespace {
// Reads the int from a converted value, or -1 when the result is null or holds no int.
int valueOf(const VxRef<VxRefCnt>& r) {
    auto* v = dynamic_cast<ValueTypeAdapt<int>*>(r.get());
    return v ? v->value() : -1;
}

// A policy that substitutes a value instead of dropping it.
struct FallbackToPng : ErrorHandler {
    std::vector<std::string> seen;
    VxRef<VxRefCnt> unknownEnumValue(const VxString& type, const VxString& text) override {
        seen.push_back(type.str() + ":" + text.str());
        return VxRef<VxRefCnt>(new ValueTypeAdapt<int>(Png));
    }
};
}  // namespace

TEST(OgcImageFormat, NamesConvertBackExactlyAndOthersGoToThePolicy) {
    VxXmlParserContext ctx;
    for (int v = Png; v <= Png8; ++v) EXPECT_EQ(valueOf(convertOgcImageFormat(ogcImageFormatName(v), ctx)), v);
    LogCapture cap;
    for (int bad : {Png8 + 1, -1}) EXPECT_THROW(ogcImageFormatName(bad), VxXIllegalValue) << bad;
    // Cleared here so that the seven warnings counted below come only from the unknown texts.
    cap.clear();
    // The default policy warns and answers null.
    for (const char* text : {"png", "PNG", "JPEG", " Png", "Png ", "Png8x", ""})
        EXPECT_TRUE(convertOgcImageFormat(text, ctx).isNull()) << text;
    ASSERT_EQ(cap.all().size(), 7u);
    EXPECT_EQ(cap.texts()[0], "WARNING Unknown value \"png\" for type OgcImageFormat");

    // Held as a raw pointer so that seen can be read later; ownership passes to the context with
    // setErrorHandler.
    auto* policy = new FallbackToPng;
    ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(policy));
    EXPECT_EQ(valueOf(convertOgcImageFormat("jpeg", ctx)), int(Png));
    // An exact name never reaches the handler, so seen holds only the lowercase miss.
    EXPECT_EQ(valueOf(convertOgcImageFormat("Jpeg", ctx)), int(Jpeg));
    EXPECT_EQ(policy->seen, std::vector<std::string>{"OgcImageFormat:jpeg"});
    ctx.setErrorHandler(nullptr);  // the default policy is back
    EXPECT_TRUE(convertOgcImageFormat("jpeg", ctx).isNull());
}

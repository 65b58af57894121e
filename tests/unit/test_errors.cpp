#include <gtest/gtest.h>

#include "ogc/errors.h"
#include "support/logcapture.h"

// How templates take their arguments: once, verbatim, and logged once per error.
TEST(ErrorCatalogue, ArgumentsAreSubstitutedOnceAndEachErrorLogsOnce) {
    LogCapture cap;
    EXPECT_EQ(VxXGetCapabilitiesXmlError("f", 1, "12", "oops").asString(),
              "Error parsing GetCapabilites response, line 12: oops");
    // A "$2" inside an argument stays literal; quotes already in a name are kept.
    EXPECT_EQ(VxXOgcWmsError("f", 1, "cost $2").asString(), "cost $2");
    EXPECT_EQ(VxXPropertyFrozen("f", 1, "\"Url\"").asString(),
              "The property \"\"Url\"\" can not be changed after the object has been initialized.");
    cap.clear();
    try {
        throw VxXInvalidUrl("ogcwmslayer", 42, "ftp://x");
    } catch (const VxException& e) {
        VxXInvalidUrl copy(static_cast<const VxXInvalidUrl&>(e));  // copies do not log again
        EXPECT_EQ(copy.asString(), "Invalid URL: ftp://x");
    }
    ASSERT_EQ(cap.all().size(), 1u);
    EXPECT_EQ(cap.all()[0].level, VxLog::Error);
    EXPECT_NE(cap.all()[0].text.find("Invalid URL: ftp://x"), std::string::npos);
}

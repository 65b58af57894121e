// The module loaded as the engine loads it, by path with dlopen, draws the example
// configuration files against the sample services: every layer of each file, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sample_services.h"
#include "support/errorevents.h"
#include "vx/configloader.h"
#include "vx/mapview.h"

namespace {

std::string exampleFile(const std::string& name) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/samples/config/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string base = SampleServices::url("");
    for (size_t at; (at = s.find("@BASE@")) != std::string::npos;) s.replace(at, 6, base);
    return s;
}

int distance(const VxColor& a, const VxColor& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

size_t requestsTo(const std::vector<std::string>& log, const std::string& start, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : log) n += line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
    return n;
}

}  // namespace

class ConfigIntegration : public SampleServicesTest {
protected:
    void SetUp() override {
        SampleServicesTest::SetUp();
        if (!std::ifstream(SampleServices::dataDir() + "/basemap.conf")) GTEST_SKIP() << "no Natural Earth basemap";
    }
};

TEST_F(ConfigIntegration, ThePluginLoadedByPathDrawsTheExampleFiles) {
    const VxColor ocean(170, 211, 223, 255);
    const struct {
        const char* file;
        int seaX, seaY, landX, landY;  // the Bay of Biscay's west, and Germany
        std::vector<std::pair<std::string, std::string>> requests;
    } cases[] = {
        {"europe-3035.xml.in", 60, 500, 390, 440, {{"GET /mapcache", "LAEA"}, {"GET /basemap?", "LAYERS=names"}}},
        {"europe-4326.xml.in", 30, 300, 470, 250,
         {{"GET /basemap?", "GetCoverage"}, {"GET /basemap?", "LAYERS=admin1"}, {"GET /basemap?", "LAYERS=names"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SampleServices::resetStats();
        ErrorEvents events;
        VxXmlParserContext ctx;
        ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(new ErrorHandler(ErrorHandler::Policy::Throw)));
        {
            VxConfigLoader loader(ctx);
            VxString error;
            ASSERT_TRUE(loader.loadPlugin(VX_PLUGIN, error)) << error;
            EXPECT_EQ(ctx.classNames().size(), 4u);
            VxMapConfig map = loader.read(exampleFile(c.file));
            VxRef<VxCanvas> canvas(new VxCanvas(map.width, map.height));
            VxMapView(map.crs, map.extent, map.width, map.height).drawImmediate(map.layers, *canvas);
            canvas->writePng(std::string("config-") + c.file + ".png");  // for a person to look at
            map.layers.clear();
            EXPECT_LE(distance(canvas->pixel(c.seaX, c.seaY), ocean), 3) << "sea";
            const VxColor land = canvas->pixel(c.landX, c.landY);
            EXPECT_EQ(land.a, 255);
            EXPECT_GT(distance(land, ocean), 20) << "land";
        }
        // The loader took its registrations back with it.
        EXPECT_TRUE(ctx.classNames().empty());
        EXPECT_TRUE(ctx.typeConverterNames().empty());
        EXPECT_TRUE(events.messages.empty());
        const std::vector<std::string> log = SampleServices::requestLog();
        for (const auto& [start, part] : c.requests) EXPECT_GT(requestsTo(log, start, part), 0u) << start << part;
    }
}

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "ogc/errors.h"
#include "ogc/http/network.h"
#include "ogc/ogcimageformat.h"
#include "ogc/ogcwcsdataset.h"
#include "ogc/ogcwmtslayer.h"
#include "ogc/ogcxmlplugin.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/wmsloopback.h"
#include "vx/configloader.h"
#include "vx/mapview.h"
#include "vx/rasterlayer.h"
#include "vx/runtime.h"
#include "vx/valuetypeadapt.h"

namespace {

struct Module {  // a context with the module registered, as the engine sets it up
    VxXmlParserContext ctx;
    std::unique_ptr<XmlInterfacePlugin> plugin{CreatePluginInstance()};
    explicit Module(ErrorHandler::Policy policy = ErrorHandler::Policy::Report) {
        ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(new ErrorHandler(policy)));
        plugin->registerClasses(ctx);
    }
    ~Module() { plugin->unregisterClasses(ctx); }
    VxMapConfig read(const std::string& text) { return VxConfigLoader(ctx).read(text); }
};

std::string config(const std::string& layers, const std::string& resources = "",
                   const std::string& version = "5.3.0.0") {
    return "<Configuration Version=\"" + version + "\"><Resources>" + resources +
           "</Resources><MapView Crs=\"EPSG:4326\" Extent=\"-10,35,30,60\" Width=\"40\" Height=\"25\">"
           "<MapView.Layers>" + layers + "</MapView.Layers></MapView></Configuration>";
}

// The properties an element was written with: attributes, then "<Class>.<Property>" children.
std::vector<std::string> propertiesOf(const TiXmlElement* e) {
    std::vector<std::string> out;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        out.push_back(std::string(a->Name()) + "=" + a->Value());
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        out.push_back(c->ValueStr().substr(e->ValueStr().size() + 1));
    return out;
}

// The element a class was written to: in place in the view, or among the resources.
const TiXmlElement* writtenElement(const TiXmlDocument& doc, const char* cls) {
    const TiXmlElement* root = doc.RootElement();
    for (const char* holder : {"Resources", "MapView"}) {
        const TiXmlElement* h = root->FirstChildElement(holder);
        if (std::string(holder) == "MapView") h = h->FirstChildElement("MapView.Layers");
        if (const TiXmlElement* e = h ? h->FirstChildElement(cls) : nullptr) return e;
    }
    return nullptr;
}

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
    cap.clear();
    for (const char* text : {"png", "PNG", "JPEG", " Png", "Png ", "Png8x", ""})
        EXPECT_TRUE(convertOgcImageFormat(text, ctx).isNull()) << text;
    ASSERT_EQ(cap.all().size(), 7u);  // the default policy warns and answers null
    EXPECT_EQ(cap.texts()[0], "WARNING Unknown value \"png\" for type OgcImageFormat");
    auto* policy = new FallbackToPng;
    ctx.setErrorHandler(std::unique_ptr<ErrorHandler>(policy));
    EXPECT_EQ(valueOf(convertOgcImageFormat("jpeg", ctx)), int(Png));
    EXPECT_EQ(valueOf(convertOgcImageFormat("Jpeg", ctx)), int(Jpeg));
    EXPECT_EQ(policy->seen, std::vector<std::string>{"OgcImageFormat:jpeg"});
    ctx.setErrorHandler(nullptr);  // the default policy is back
    EXPECT_TRUE(convertOgcImageFormat("jpeg", ctx).isNull());
}

// The engine's loader relies on the module taking back all it registered (what it registers is
// read by every XmlConfig test).
TEST(XmlPlugin, TakesBackAllItRegistered) {
    Module m;
    ASSERT_FALSE(m.ctx.classNames().empty() || m.ctx.typeConverterNames().empty());
    m.plugin->unregisterClasses(m.ctx);
    EXPECT_TRUE(m.ctx.classNames().empty() && m.ctx.typeConverterNames().empty());
}

TEST(XmlConfig, WritesEachPropertyOnlyOffItsDefault) {
    const struct { const char *layers, *resources, *cls; std::vector<std::string> written; } cases[] = {
        {"<OgcWmsLayer/>", "", "OgcWmsLayer", {}},
        {"<OgcWmsLayer Url=\"http://h/wms\" Timeout=\"10\" Format=\"Auto\" Transparent=\"true\" Buffered=\"false\" "
         "Enabled=\"true\" Opacity=\"1\" MinScale=\"0\" MaxScale=\"1.7976931348623157e308\"/>",
         "", "OgcWmsLayer", {"Url"}},
        {"<OgcWmsLayer Url=\"http://h/wms\" Timeout=\"30\" Format=\"Png8\" Transparent=\"false\" Buffered=\"true\" "
         "ThrowExceptions=\"true\" Enabled=\"false\" EnabledDuringQuickUpdates=\"false\" Opacity=\"0.5\" "
         "MinScale=\"1000\" MaxScale=\"5e6\" Name=\"n\" User=\"u\" Password=\"p\" Time=\"2020\" Elevation=\"5\" "
         "DimensionValues=\"&amp;dim_x=1\" VendorSpecificParameters=\"&amp;map=a\" ExplicitLayers=\"a,b\" "
         "ExplicitStyles=\"s,t\" Background=\"#10203040\"/>",
         "", "OgcWmsLayer",
         {"Enabled=false", "EnabledDuringQuickUpdates=false", "Buffered=true", "Format=Png8", "ThrowExceptions=true",
          "Timeout=30", "Transparent=false", "MaxScale", "MinScale", "Name", "Opacity", "Background",
          "DimensionValues", "Elevation", "ExplicitLayers", "ExplicitStyles", "Password", "Time", "Url", "User",
          "VendorSpecificParameters"}},
        // The format as the value type's own element.
        {"<OgcWmsLayer Url=\"u\"><OgcWmsLayer.Format><OgcImageFormat Value=\"Gif\"/></OgcWmsLayer.Format>"
         "</OgcWmsLayer>",
         "", "OgcWmsLayer", {"Format=Gif", "Url"}},
        {"<ResourceReference Value=\"t\"/>", "<OgcWmtsLayer Name=\"t\" Url=\"http://h/wmts\" Timeout=\"10\"/>",
         "OgcWmtsLayer", {"Name=OgcWmtsLayer1", "Url"}},
        {"<ResourceReference Value=\"t\"/>",
         "<OgcWmtsLayer Name=\"t\" Url=\"u\" Timeout=\"30\" Format=\"Png8\" ThrowExceptions=\"true\" User=\"a\" "
         "Password=\"b\" ExplicitLayers=\"x,y\" ExplicitStyles=\"s,t\" Opacity=\"0.25\">"
         "<OgcWmtsLayer.Condition><Condition Variable=\"mode\" Value=\"day\"/></OgcWmtsLayer.Condition>"
         "<OgcWmtsLayer.UserProperties><AttributeSet><Attribute Name=\"k\" Value=\"v\"/></AttributeSet>"
         "</OgcWmtsLayer.UserProperties></OgcWmtsLayer>",
         "OgcWmtsLayer",
         {"Name=OgcWmtsLayer1", "Format=Png8", "ThrowExceptions=true", "Timeout=30", "Condition", "Opacity",
          "UserProperties", "ExplicitLayers", "ExplicitStyles", "Password", "Url", "User"}},
        {"<RasterLayer><RasterLayer.DataSet><ResourceReference Value=\"c\"/></RasterLayer.DataSet></RasterLayer>",
         "<OgcWcsDataSet Name=\"c\" Url=\"u\" CoverageId=\"id\" Timeout=\"10\" Version=\"1.1.1\" "
         "Crs=\"EPSG:4326\"/>",
         "OgcWcsDataSet", {"Name=OgcWcsDataSet1", "CoverageId", "Url"}},
        {"<RasterLayer><RasterLayer.DataSet><ResourceReference Value=\"c\"/></RasterLayer.DataSet></RasterLayer>",
         "<OgcWcsDataSet Name=\"c\" Url=\"u\" CoverageId=\"id\" Timeout=\"30\" Version=\"1.0.0\" User=\"a\" "
         "Password=\"b\" ThrowExceptions=\"true\" SuppressInitializationErrors=\"true\" Crs=\"EPSG:3035\">"
         "<OgcWcsDataSet.Name>Countries</OgcWcsDataSet.Name></OgcWcsDataSet>",
         "OgcWcsDataSet",
         {"Name=OgcWcsDataSet1", "SuppressInitializationErrors=true", "ThrowExceptions=true", "Timeout=30", "Name",
          "Crs", "CoverageId", "Password", "Url", "User", "Version"}},
        {"<OgcApiTilesLayer Url=\"http://h/api\" Collection=\"c\" TileMatrixSet=\"WorldCRS84Quad\" Timeout=\"10\"/>",
         "", "OgcApiTilesLayer", {"Name=OgcApiTilesLayer1", "Url", "Collection", "TileMatrixSet"}},
        {"<OgcApiMapsLayer Url=\"http://h/api\" Collection=\"c\" Transparent=\"false\" Timeout=\"10\"/>", "",
         "OgcApiMapsLayer", {"Name=OgcApiMapsLayer1", "Transparent=false", "Url", "Collection"}},
        {"<XyzLayer Url=\"http://h/{z}/{x}/{y}.png\" MinZoom=\"0\" MaxZoom=\"12\" Format=\"Jpeg\"/>", "", "XyzLayer",
         {"Name=XyzLayer1", "Format=Jpeg", "MaxZoom=12", "Url"}},
        {"<TileLayer TileWidth=\"0\" Gutter=\"0\" Concurrency=\"4\"><TileLayer.Layer><OgcWmsLayer Url=\"u\"/>"
         "</TileLayer.Layer></TileLayer>",
         "", "TileLayer", {"Layer"}},
        {"<TileLayer TileWidth=\"512\" TileHeight=\"256\" Gutter=\"8\" Concurrency=\"2\"><TileLayer.Layer>"
         "<OgcWmsLayer Url=\"u\"/></TileLayer.Layer></TileLayer>",
         "", "TileLayer", {"TileWidth=512", "TileHeight=256", "Gutter=8", "Concurrency=2", "Layer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layers + std::string(c.resources));
        Module m;
        LogCapture cap(VxLog::Warning);
        const VxMapConfig map = m.read(config(c.layers, c.resources));
        ASSERT_EQ(map.layers.size(), 1u);
        const std::string first = VxConfigLoader::write(map);
        EXPECT_TRUE(cap.all().empty());
        TiXmlDocument doc;
        doc.Parse(first.c_str());
        const TiXmlElement* e = writtenElement(doc, c.cls);
        ASSERT_TRUE(e) << first;
        EXPECT_EQ(propertiesOf(e), c.written) << first;
        EXPECT_EQ(VxConfigLoader::write(m.read(first)), first);  // and reads back to the same file
    }
}

TEST(XmlConfig, ValuesSurviveARoundTrip) {
    Module m;
    const VxMapConfig map = m.read(config(
        "<OgcWmsLayer Url=\"http://h/wms?map=x\" Timeout=\"30\" Format=\"Jpeg\" Transparent=\"false\" "
        "Background=\"#102030\" MaxScale=\"5e6\" ExplicitLayers=\"a,b\" User=\"&#233;\"/>"
        "<ResourceReference Value=\"t\"/><ResourceReference Value=\"t\"/>"
        "<RasterLayer Opacity=\"0.123456789012345\"><RasterLayer.DataSet><ResourceReference Value=\"c\"/>"
        "</RasterLayer.DataSet>"
        "</RasterLayer>",
        "<OgcWmtsLayer Name=\"t\" Url=\"http://h/wmts\" ExplicitLayers=\"l\" Time=\"2024-01-02\" "
        "DimensionValues=\"band=red&amp;Elevation=500\"/>"
        "<OgcWcsDataSet Name=\"c\" Url=\"http://h/wcs\" CoverageId=\"dem\" Crs=\"EPSG:3035\" Version=\"1.0.0\"/>"));
    const VxMapConfig back = m.read(VxConfigLoader::write(map));
    ASSERT_EQ(back.layers.size(), 4u);
    EXPECT_EQ(back.crs, VxCrs::fromUrn("EPSG:4326"));
    EXPECT_EQ(back.extent, VxRect(-10, 35, 30, 60));
    auto wms = back.layers[0].cast<VxOgcWmsLayer>();
    auto wmts = back.layers[1].cast<VxOgcWmtsLayer>();
    auto raster = back.layers[3].cast<VxRasterLayer>();
    ASSERT_TRUE(wms && wmts && raster);
    EXPECT_EQ(std::make_tuple(wms->url().str(), wms->timeout(), wms->format(), wms->transparent(), wms->maxScale(),
                              wms->user().str()),
              std::make_tuple(std::string("http://h/wms?map=x"), 30, int(Jpeg), false, 5e6, std::string("\xC3\xA9")));
    EXPECT_EQ(wms->background(), VxColor(0x10, 0x20, 0x30, 255));
    EXPECT_EQ(*wms->explicitLayers(), (VxVec<VxString>{"a", "b"}));
    EXPECT_EQ(back.layers[1], back.layers[2]);  // one resource referenced twice is one object, written once
    EXPECT_EQ(std::make_tuple(wmts->url().str(), wmts->explicitLayers(), wmts->dimension("TIME").str(),
                              wmts->dimension("elevation").str(), wmts->dimensionValues().size()),
              std::make_tuple(std::string("http://h/wmts"), std::vector<VxString>{"l"}, std::string("2024-01-02"),
                              std::string("500"), size_t(3)));
    EXPECT_EQ(raster->opacity(), 0.123456789012345);  // every digit written back
    auto wcs = raster->dataSet().cast<VxOgcWcsDataSet>();
    ASSERT_TRUE(wcs);
    EXPECT_EQ(std::make_tuple(wcs->coverageId().str(), wcs->crs().get(), wcs->version().str()),
              std::make_tuple(std::string("dem"), VxCrs::fromUrn("EPSG:3035").get(), std::string("1.0.0")));
}

// A file keeps how a service is reached without its secrets: the proxy without credentials, the
// names of the headers and parameters (declared ones too), certificate files; values from the host.
TEST(XmlConfig, ServiceNetworkKeepsNamesAndFilesNeverValues) {
    Module m;
    const VxMapConfig map = m.read(config(
        "<OgcWmtsLayer Url=\"https://n.test/wmts\" Proxy=\"http://proxy.test:3128\" HttpHeaders=\"X-Key\" "
        "HttpParameters=\"apikey\" ClientCertificate=\"/c.pem\" CaCertificate=\"/ca.pem\"/>"
        "<OgcWmsLayer Url=\"http://w.test/wms\"/>"));
    VxHttpService declared = vxHttpServiceFor("https://n.test/tiles/1");
    EXPECT_EQ(std::make_tuple(declared.proxy, declared.tls.certificate, declared.tls.caBundle, declared.headers.size()),
              std::make_tuple(std::string("http://proxy.test:3128"), std::string("/c.pem"), std::string("/ca.pem"), 1u));
    EXPECT_EQ(declared.headers[0], std::make_pair(std::string("X-Key"), std::string()));
    vxHttpSetServiceHeader("https://n.test/", "X-Key", "s3cret-header");
    vxHttpSetServiceParameter("https://n.test/", "apikey", "s3cret-key");
    vxHttpSetServiceHeader("http://w.test/", "Authorization", "Bearer s3cret-token");
    declared = vxHttpServiceFor("https://n.test/");
    declared.proxy = "http://user:s3cret-proxy@proxy.test:3128";
    vxHttpSetService("https://n.test/", declared);
    const std::string written = VxConfigLoader::write(map);
    vxHttpForgetServices();
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
    const VxMapConfig back = m.read(written);
    ASSERT_EQ(back.layers.size(), 2u);
    EXPECT_EQ(VxOgcServiceNetwork::of("https://n.test/").proxy, "http://proxy.test:3128");
    EXPECT_EQ(VxOgcServiceNetwork::of("https://n.test/").parameterNames, std::vector<VxString>{"apikey"});
    EXPECT_EQ(VxOgcServiceNetwork::of("http://w.test/").headerNames, std::vector<VxString>{"Authorization"});
    vxHttpForgetServices();
}

// A WMS layer's explicit lists as read. A file without a declaration may hold bytes that are no
// UTF-8: written raw, a lone lead byte swallowed the end tag after it and the saved file could not
// be read again; they are written as Latin-1. Old files name the explicit lists after the WMS
// parameters (and are opaque); in newer ones OgcWmsLayer.Layers is the child-layer property, and
// strings are no layers.
TEST(XmlConfig, ExplicitListsOfOldFilesAndBytesThatAreNoUtf8) {
    const std::string lists =
        ">" "<OgcWmsLayer.Layers><Strings><String>a</String><String>b</String></Strings></OgcWmsLayer.Layers>"
        "<OgcWmsLayer.Styles><Strings><String>s</String><String>t</String></Strings></OgcWmsLayer.Styles></OgcWmsLayer>";
    auto layers = [](const char* value) { return " ExplicitLayers=\"" + std::string(value) + "\"/>"; };
    const struct {
        const char* version; std::string rest;  // of the OgcWmsLayer element after its Url
        bool writtenFirst; const char* layers; size_t styles; bool transparent; size_t warnings;
    } cases[] = {
        {"5.3.0.0", layers("\xE1,b"), true, "\xC3\xA1|b", 0, true, 0},           // a lead byte without its continuation
        {"5.3.0.0", layers("Z\xFC" "rich"), true, "Z\xC3\xBCrich", 0, true, 0},  // Latin-1 ü
        {"5.3.0.0", layers("\xC3\xA9"), true, "\xC3\xA9", 0, true, 0},         // well-formed UTF-8 is kept as it is
        {"5.3.0.0", layers("\xED\xA0\x80"), true, "\xC3\xAD\xC2\xA0\xC2\x80", 0, true, 0},  // an encoded surrogate
        {"5.2.9.255", lists, false, "a|b", 2, false, 0},
        {"5.2", " Transparent=\"true\"" + lists, false, "a|b", 2, true, 0},
        {"5.3.0.0", lists, false, "", 0, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + c.rest);
        Module m;
        LogCapture cap(VxLog::Warning);
        VxMapConfig map = m.read(config("<OgcWmsLayer Url=\"u\"" + c.rest, "", c.version));
        if (c.writtenFirst) map = m.read(VxConfigLoader::write(map));
        ASSERT_EQ(map.layers.size(), 1u);
        auto wms = map.layers[0].cast<VxOgcWmsLayer>();
        ASSERT_TRUE(wms);
        std::string joined;
        for (const VxString& l : *wms->explicitLayers()) joined += (joined.empty() ? "" : "|") + l.str();
        EXPECT_EQ(std::make_tuple(joined, wms->explicitStyles()->size(), wms->transparent(), cap.texts().size()),
                  std::make_tuple(std::string(c.layers), c.styles, c.transparent, c.warnings));
    }
}

// Each problem is named with its element, line and property; under Report the rest of the file is
// read, under Throw the same message stops the read. What is no map is refused under either policy,
// with the reason (the message's start).
TEST(XmlConfig, BadInputIsNamedAndReportedOrThrownAsThePolicySays) {
    const size_t refused = size_t(-1);
    auto wms = [](const std::string& attributes) { return config("<OgcWmsLayer Url=\"u\"" + attributes + "/>"); };
    const std::string el = "Element \"OgcWmsLayer\" (line 1)", view = "<Configuration><MapView Crs=\"EPSG:4326\" ";
    const struct { std::string text, message; size_t layersRead; /* under Report */ } cases[] = {
        {wms(" Timeout=\"ten\""), el + ": property Timeout is not of type int: \"ten\"", 1},
        {wms(" Timeout=\"99999999999\""), el + ": property Timeout is not of type int: \"99999999999\"", 1},
        {wms(" Opacity=\"1e999\""), el + ": property Opacity is not of type double: \"1e999\"", 1},
        {wms(" Transparent=\"yes\""), el + ": property Transparent is not of type bool: \"yes\"", 1},
        {wms(" Format=\"png\""), el + ": property Format: Unknown value \"png\" for type OgcImageFormat", 1},
        {config("<OgcWmsLayer Url=\"u\" Timeot=\"30\"><OgcWmsLayer.Style/></OgcWmsLayer>"), el + " has no property Timeot", 1},
        {config("<OgcWmsLayer Url=\"u\"><OgcWmsLayer.Background><Strings/></OgcWmsLayer.Background></OgcWmsLayer>"),
         el + ": property Background is not of type Color: \"<Strings>\"", 1},
        {config("<OgcWmtsLayer Timeout=\"5\"/>"), "Element \"OgcWmtsLayer\" (line 1): required property Url is missing",
         1},
        {config("<RasterLayer><RasterLayer.DataSet><OgcWcsDataSet Url=\"u\"/></RasterLayer.DataSet></RasterLayer>"),
         "Element \"OgcWcsDataSet\" (line 1): required property CoverageId is missing", 1},
        {config("<GroupLayer/><OgcWmsLayer Url=\"u\"/>"), "Element \"GroupLayer\" (line 1) names no registered class", 1},
        {config("<ResourceReference Value=\"nowhere\"/>"),
         "Element \"ResourceReference\" (line 1) refers to nothing named \"nowhere\"", 0},
        {config("<OgcWmsLayer Url=\"u\"><OgcWmsLayer.Format><OgcWmtsLayer/></OgcWmsLayer.Format></OgcWmsLayer>"),
         "Element \"OgcWmtsLayer\" (line 1): required property Url is missing", 1},
        {"not xml at all", "not a configuration file: ", refused},
        {"<Configuration><MapView", "not a configuration file: ", refused},
        {"<Map/>", "not a configuration file: the root element is \"Map\", not \"Configuration\"", refused},
        {config("", "", "5.300"), "Configuration: Version \"5.300\" is not a version such as 5.3.0.0", refused},
        {"<Configuration/>", "Configuration: no MapView element", refused},
        {"<Configuration><MapView Extent=\"0,0,1,1\" Width=\"1\" Height=\"1\"/></Configuration>",
         "MapView (line 1): no coordinate system", refused},
        {view + "Extent=\"0,0,1\" Width=\"1\" Height=\"1\"/></Configuration>",
         "MapView (line 1): Extent \"0,0,1\" is not minx,miny,maxx,maxy", refused},
        {view + "Extent=\"0,0,1,1\" Width=\"100000\" Height=\"1\"/></Configuration>",
         "MapView (line 1): Width and Height must each be 1 to 16384", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (auto policy : {ErrorHandler::Policy::Report, ErrorHandler::Policy::Throw}) {
            LogCapture cap(VxLog::Warning);
            size_t read = refused;
            const std::string error = thrown([&] { read = Module(policy).read(c.text).layers.size(); });
            const std::string expected = "ConfigurationError: " + c.message;
            if (c.layersRead == refused) {
                EXPECT_EQ(error.substr(0, expected.size()), expected);
            } else if (policy == ErrorHandler::Policy::Throw) {
                EXPECT_EQ(error, expected);
            } else {
                EXPECT_EQ(read, c.layersRead);
                ASSERT_FALSE(cap.texts(VxLog::Warning).empty());
                EXPECT_EQ(cap.texts(VxLog::Warning)[0], "WARNING " + c.message);
            }
        }
    }
    LogCapture cap;  // the layer's own rule still holds: two styles for three layers
    EXPECT_THROW(Module().read(config("<OgcWmsLayer Url=\"u\" ExplicitLayers=\"a,b,c\" ExplicitStyles=\"s,t\"/>")),
                 VxXOgcWmsError);
}

TEST(XmlConfig, DrawsLayersWithTheirOpacityWhileTheirConditionHolds) {
    WmsLoopback wms;
    wms.getMap = solidMaps(VxColor(255, 0, 0, 255));
    const std::string url = wms.srv.url("/wms");
    Module m;
    VxMapConfig map = m.read(config("<OgcWmsLayer Url=\"" + url + "\" Opacity=\"0.5\"/><OgcWmsLayer Url=\"" + url +
                                    "\"><OgcWmsLayer.Condition><Condition Variable=\"mode\" Value=\"alert\"/>"
                                    "</OgcWmsLayer.Condition></OgcWmsLayer>"));
    ASSERT_EQ(map.layers.size(), 2u);
    for (const char* mode : {"", "alert"}) {
        SCOPED_TRACE(mode);
        VxRuntime::variable("mode", mode);
        VxCanvas canvas(map.width, map.height, VxColor(255, 255, 255, 255));
        VxMapView(map.crs, map.extent, map.width, map.height).drawImmediate(map.layers, canvas);
        EXPECT_EQ(canvas.pixel(20, 12), *mode ? VxColor(255, 0, 0, 255) : VxColor(255, 127, 127, 255));
    }
    VxRuntime::variable("mode", "");
    EXPECT_EQ(wms.mapTargets().size(), 3u);
}

/*
 * Reads a map configuration from Configuration XML and writes one back as a MapView element.
 * Plug-in libraries loaded with loadPlugin register their classes with the shared parser context,
 * so read can parse their elements; they are unregistered and unloaded in reverse order when the
 * loader is destroyed. read resets the context's references and properties on each call, parses
 * every Resources child, then fills a VxMapConfig from the first MapView and refuses invalid
 * settings.
 */
#include "vx/configloader.h"

#include <dlfcn.h>

#include <fstream>
#include <limits>
#include <sstream>

#include <tinyxml.h>

#include "vx/errors.h"
#include "vx/stringutils.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"
#include "vx/xmlutilities.h"

namespace {
// Every refusal leaves read or readFile by this exception, never through a return value.
[[noreturn]] void refuse(const VxString& message) { throw VxXConfigurationError(__FILE__, __LINE__, message); }

// Views larger than this are refused rather than allocated.
constexpr int kMaxViewSide = 16384;
}  // namespace

VxConfigLoader::VxConfigLoader(VxXmlParserContext& ctx) : ctx_(ctx) {}

VxConfigLoader::~VxConfigLoader() {
    // Each instance is unregistered and deleted before its library is closed, because its code
    // lives in that library.
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
        it->instance->unregisterClasses(ctx_);
        delete it->instance;
        dlclose(it->handle);
    }
}

bool VxConfigLoader::loadPlugin(const std::string& path, VxString& error) {
    // RTLD_NOW makes unresolved symbols fail here rather than on first use; RTLD_LOCAL keeps the
    // library's symbols from resolving later loads.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    auto create = reinterpret_cast<CreatePluginInstanceFunction>(dlsym(handle, "CreatePluginInstance"));
    XmlInterfacePlugin* instance = create ? create() : nullptr;
    if (!instance) {
        // The library is closed on both failures, so a failed load keeps nothing open and
        // registers nothing.
        error = create ? "plug-in " + path + " returned no instance" : path + " has no CreatePluginInstance";
        dlclose(handle);
        return false;
    }
    // Only instances pushed here are unregistered by the destructor.
    instance->registerClasses(ctx_);
    plugins_.push_back({handle, instance});
    return true;
}

VxMapConfig VxConfigLoader::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return read(text.str());
}

VxMapConfig VxConfigLoader::read(const std::string& text) {
    TiXmlDocument doc;
    VxString error;
    int row = 0;  // the error text names it
    if (VxXmlUtilities::loadXml(text, doc, error, row) != VxXmlUtilities::LoadResult::Ok)
        refuse("not a configuration file: " + error);
    const TiXmlElement* root = doc.RootElement();
    if (!root || root->ValueStr() != "Configuration")
        refuse("not a configuration file: the root element is \"" + VxString(root ? root->ValueStr() : "") +
               "\", not \"Configuration\"");
    uint32_t version = VxXmlParserContext::kCurrentFormatVersion;
    if (const char* v = root->Attribute("Version"); v && !VxXmlParserContext::parseFormatVersion(v, version))
        refuse("Configuration: Version \"" + VxString(v) + "\" is not a version such as 5.3.0.0");
    // The context is reset so that references and properties from an earlier read do not carry
    // over into this configuration.
    ctx_.formatVersion(version);
    ctx_.clearReferences();
    ctx_.clearPropertiesRead();

    const TiXmlElement* view = nullptr;
    // All Resources are parsed in this loop before any MapView property is read, even those placed
    // after the MapView element.
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "Resources") {
            for (const TiXmlElement* r = e->FirstChildElement(); r; r = r->NextSiblingElement()) {
                const char* name = r->Attribute("Name");
                ctx_.currentResource(r, name ? name : "");
                VxRef<VxRefCnt> object = VxXmlParser::parseObject(ctx_, r);
                ctx_.currentResource(nullptr, VxString());
                // Unnamed resources and those that fail to parse are not registered, so nothing
                // can refer to them.
                if (object && name && *name) ctx_.addReference(name, object);
            }
        } else if (e->ValueStr() == "MapView" && !view) {
            view = e;
        } else {
            ctx_.errorHandler().unknownClass(__FILE__, __LINE__, ctx_, e);
        }
    }
    if (!view) refuse("Configuration: no MapView element");

    VxMapConfig map;
    VxXmlParser::readProperty(ctx_, view, "Crs", "Crs", map.crs, __FILE__, __LINE__);
    VxString extent;
    VxXmlParser::readProperty(ctx_, view, "Extent", "String", extent, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx_, view, "Width", "int", map.width, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx_, view, "Height", "int", map.height, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx_, view, "Background", "Color", map.background, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx_, view, "Layers", "Layers", map.layers, __FILE__, __LINE__);
    const VxString where = "MapView (line " + VxStringUtils::itoa(view->Row()) + ")";
    if (!map.crs) refuse(where + ": no coordinate system (Crs=\"EPSG:3857\")");
    // For "0,0,100,50" this gives four parts and v = {0,0,100,50}; "0,0,100" leaves ok false, and
    // atof clears ok on a bad number, which stops the loop.
    const std::vector<VxString> parts = VxStringUtils::split(extent, ",");
    double v[4] = {0, 0, 0, 0};
    bool ok = parts.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) v[i] = VxStringUtils::atof(parts[i], ok);
    map.extent = VxRect(v[0], v[1], v[2], v[3]);
    if (!ok || !map.extent.isValid())
        refuse(where + ": Extent \"" + extent + "\" is not minx,miny,maxx,maxy with minx < maxx and miny < maxy");
    // Both sides must lie in 1 to kMaxViewSide, so 16384 passes and 16385 is refused.
    if (map.width < 1 || map.height < 1 || map.width > kMaxViewSide || map.height > kMaxViewSide)
        refuse(where + ": Width and Height must each be 1 to " + VxStringUtils::itoa(kMaxViewSide));
    return map;
}

std::string VxConfigLoader::write(const VxMapConfig& map) {
    VxXmlSerializer s;
    auto* view = new TiXmlElement("MapView");
    s.root()->LinkEndChild(view);
    // A null crs writes no Crs attribute, and reading such output back is refused.
    if (map.crs) view->SetAttribute("Crs", map.crs->id().str());
    view->SetAttribute("Extent", VxXmlSerializer::doubleText(map.extent.minx) + "," +
                                     VxXmlSerializer::doubleText(map.extent.miny) + "," +
                                     VxXmlSerializer::doubleText(map.extent.maxx) + "," +
                                     VxXmlSerializer::doubleText(map.extent.maxy));
    view->SetAttribute("Width", map.width);
    view->SetAttribute("Height", map.height);
    // Transparent black writes no Background attribute.
    if (map.background != VxColor(0, 0, 0, 0)) s.saveColorProperty(view, "Background", map.background);
    TiXmlElement* layers = VxXmlSerializer::propertyElement(view, "Layers");
    // Null layers are skipped; each layer receives the serializer's resources element along with
    // the Layers element.
    for (const VxRef<VxLayer>& l : map.layers)
        if (l) l->toXml(s, s.resources(), layers, nullptr, "Layer", false);
    return s.toString();
}

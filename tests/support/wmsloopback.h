#pragma once
// Services on loopback. WmsLoopback: GetCapabilities answered with `capabilities` (by default
// layer "top" in EPSG:4326 and EPSG:3857, MaxWidth 2000, GetMap pointing back here), every
// other request by getMap. GuardedServices: a WMS, a WMTS and a WCS behind Basic credentials.
#include <openssl/evp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ogc/ogcwmslayer.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"
#include "vx/codecs/pnghandler.h"
#include "vx/codecs/tiffhandler.h"
#include "vx/mapview.h"

struct WmsLoopback {
    LoopbackServer srv;
    std::string capabilities = wms130("<MaxWidth>2000</MaxWidth>", wmsGetMap(srv.url("/wms?")) +
                                          "<Layer><Name>top</Name><CRS>EPSG:4326</CRS><CRS>EPSG:3857</CRS></Layer>");
    LoopbackServer::Handler getMap;
    std::atomic<int> capabilityRequests{0};

    ~WmsLoopback() { srv.stop(); }
    WmsLoopback() {
        srv.on("/wms", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value(req.has_param("request") ? "request" : "REQUEST") == "GetCapabilities") {
                ++capabilityRequests;
                return res.set_content(capabilities, "text/xml");
            }
            if (getMap) return getMap(req, res);
            res.status = 404;
        });
    }
    // Targets of the GetMap requests, in arrival order.
    std::vector<std::string> mapTargets() const {
        std::vector<std::string> out;
        for (const auto& r : srv.requests())
            if (r.target.find("REQUEST=GetMap") != std::string::npos) out.push_back(r.target);
        return out;
    }
    VxRef<VxOgcWmsLayer> layer(VxOgcWmsLayerParams p = VxOgcWmsLayerParams()) {
        p.url = VxString(srv.url("/wms"));
        return VxRef<VxOgcWmsLayer>(new VxOgcWmsLayer(p));
    }
};

inline std::string pngOf(const VxRaster& r) {
    std::vector<uint8_t> png;
    VxPngHandler::encode(r, png);
    return std::string(png.begin(), png.end());
}

// The layer drawn in a w x h view of area in crs, as the engine draws a view.
template <class Layer>
VxCanvas drawView(const VxRef<Layer>& l, const char* crs, const VxRect& area, int w, int h) {
    VxCanvas canvas(w, h);
    VxMapView(VxCrs::fromUrn(crs), area, w, h).drawImmediate({VxRef<VxLayer>(l.get())}, canvas);
    return canvas;
}

// A PNG of w x h pixels of one colour.
inline std::string solidPng(int w, int h, const VxColor& c) {
    VxRaster r(w, h, VxRasterFormat::RGBA8);
    r.clear(c.r, c.g, c.b, c.a);
    return pngOf(r);
}
// Answers every map request with a picture of the size it asks for, of one colour.
inline LoopbackServer::Handler solidMaps(const VxColor& c) {
    return [c](const httplib::Request& req, httplib::Response& res) {
        res.set_content(solidPng(std::stoi(req.get_param_value("width")), std::stoi(req.get_param_value("height")), c),
                        "image/png");
    };
}

// The user name and password of a "Basic ..." header; empty for anything else.
inline std::string basicCredentials(const std::string& header) {
    if (header.rfind("Basic ", 0) != 0) return "";
    const std::string b64 = header.substr(6);
    std::string out(b64.size() + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    size_t padding = 0;
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++padding;
    return n < 0 ? "" : out.substr(0, static_cast<size_t>(n) - padding);
}

// /wms (layer "top" in EPSG:4326), /wmts (layer "t": the world in 2 x 1 tiles of 256 pixels) and
// /wcs (coverage "dem", described at /dc to anyone, got at /gc) that ask for Basic credentials
// `expected` (none when empty), with answers a cache may keep. Maps, tiles and coverages are
// blue. Keeps "PATH REQUEST credentials" of every guarded request, credentials decoded.
struct GuardedServices {
    LoopbackServer srv;
    std::string expected;
    std::vector<std::string> seen;
    std::mutex m;

    ~GuardedServices() { srv.stop(); }
    explicit GuardedServices(std::string credentials) : expected(std::move(credentials)) {
        guard("/wms", wms130("", wmsGetMap(srv.url("/wms?")) + "<Layer><Name>top</Name><CRS>EPSG:4326</CRS></Layer>"));
        guard("/wmts", wmtsWorldDoc(srv.url("/wmts?"), "t", "", 1, true));
        guard("/wcs", wcsDemCapabilities(srv.url("/dc?"), srv.url("/gc?"), "<ows:Value>image/tiff</ows:Value>"));
        guard("/gc", "");
        srv.serve("/dc", wcsDescriptions(wcsCoverage(owsBox("urn:ogc:def:crs:EPSG::4326", "45 5", "55 15"),
                                                     "<SupportedCRS>urn:ogc:def:crs:EPSG::4326</SupportedCRS>")),
                  "text/xml");
    }

private:
    void guard(const std::string& path, const std::string& capabilities) {
        srv.on(path, [this, path, capabilities](const httplib::Request& req, httplib::Response& res) {
            const std::string got = basicCredentials(req.get_header_value("Authorization"));
            const std::string request = req.get_param_value(req.has_param("request") ? "request" : "REQUEST");
            {
                std::lock_guard<std::mutex> g(m);
                seen.push_back(path + " " + request + " " + got);
            }
            if (!expected.empty() && got != expected) {
                res.status = 401;
                return res.set_header("WWW-Authenticate", "Basic realm=\"maps\"");
            }
            res.set_header("Cache-Control", "max-age=60");
            if (request == "GetCapabilities") return res.set_content(capabilities, "text/xml");
            if (path == "/wms") return solidMaps(VxColor(0, 0, 255, 255))(req, res);
            VxRaster blue(256, 256, VxRasterFormat::RGBA8);
            blue.clear(0, 0, 255, 255);
            std::vector<uint8_t> tiff;
            if (path == "/gc") VxTiffHandler::encode(blue, tiff);
            res.set_content(path == "/gc" ? std::string(tiff.begin(), tiff.end()) : pngOf(blue), path == "/gc" ? "image/tiff" : "image/png");
        });
    }
};

#pragma once
// A WMS on loopback: GetCapabilities answered with `capabilities` (by default layer "top" in
// EPSG:4326 and EPSG:3857, MaxWidth 2000, GetMap pointing back here), every other request
// by getMap.
#include <atomic>
#include <string>
#include <vector>

#include "ogc/ogcwmslayer.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"
#include "vx/codecs/pnghandler.h"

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

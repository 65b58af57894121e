// Draws one view of a WMS service into a PNG, as a program built against the installed
// vxogc package would.
//   draw_wms URL CRS MINX,MINY,MAXX,MAXY WIDTHxHEIGHT OUT.png [LAYER,...]
#include <cstdio>
#include <exception>
#include <iostream>

#include <vxogc/ogc/ogcwmslayer.h>
#include <vxogc/vx/canvas.h>
#include <vxogc/vx/crs.h>
#include <vxogc/vx/exception.h>
#include <vxogc/vx/log.h>
#include <vxogc/vx/mapview.h>
#include <vxogc/vx/stringutils.h>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: draw_wms URL CRS MINX,MINY,MAXX,MAXY WIDTHxHEIGHT OUT.png [LAYER,...]\n";
        return 2;
    }
    double minx, miny, maxx, maxy;
    int width, height;
    if (std::sscanf(argv[3], "%lf,%lf,%lf,%lf", &minx, &miny, &maxx, &maxy) != 4 ||
        std::sscanf(argv[4], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
        std::cerr << "draw_wms: bad bounding box or size\n";
        return 2;
    }
    VxLog::logLevel(VxLog::Warning);  // the engine logs requests at INFO
    try {
        // The layer negotiates the capabilities on first use and fetches one GetMap per view.
        VxOgcWmsLayerParams params;
        params.url = VxString(argv[1]);
        params.throwExceptions = true;  // failures as exceptions rather than error events
        if (argc > 6) params.explicitLayers = VxStringUtils::split(argv[6], ",");
        VxRef<VxOgcWmsLayer> layer(new VxOgcWmsLayer(params));

        VxMapView view(VxCrs::fromUrn(argv[2]), VxRect(minx, miny, maxx, maxy), width, height);
        VxCanvas canvas(width, height, VxColor(255, 255, 255, 255));
        view.drawImmediate({VxRef<VxLayer>(layer.get())}, canvas);
        if (!canvas.writePng(argv[5])) {
            std::cerr << "draw_wms: cannot write " << argv[5] << "\n";
            return 1;
        }
    } catch (const VxException& e) {
        std::cerr << "draw_wms: " << e.asString() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "draw_wms: " << e.what() << "\n";
        return 1;
    }
    std::cout << "wrote " << argv[5] << "\n";
    return 0;
}

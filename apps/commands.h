#pragma once
#include "options.h"

int cmdCapabilities(const CliOptions& o);
int cmdRender(const CliOptions& o);
int cmdCoverage(const CliOptions& o);
int cmdRecords(const CliOptions& o);
int cmdSave(const CliOptions& o);
int cmdCache(const CliOptions& o);
int cmdInfo(const CliOptions& o);
int cmdLegend(const CliOptions& o);

// Shared by render and save.
#include "ogc/ogcwmslayer.h"
#include "ogc/ogcwmtslayer.h"
#include "vx/canvas.h"

struct ViewOptions {
    VxRef<VxCrs> crs;
    VxRect area;
    int width = 0, height = 0;  // physical pixels: --size times --scale-factor
    double ratio = 1;           // --scale-factor
};
// --crs, --bbox, --size and --scale-factor.
ViewOptions viewFromOptions(const CliOptions& o);
VxRef<VxOgcWmsLayer> wmsLayerFromOptions(const CliOptions& o);
VxRef<VxOgcWmtsLayer> wmtsLayerFromOptions(const CliOptions& o);
// render --config FILE -o map.png
int renderConfig(const CliOptions& o);
// render --times T1,T2,...|all [--animate out.gif]: one PNG per value.
int renderFrames(const CliOptions& o);
// Prints the errors a draw reported, one line each; true when there were any: the picture
// is then not written, so that a failed run leaves no file, or the earlier one as it was.
bool reportErrors(const std::vector<std::string>& errors, const std::string& prefix = std::string());
// Written whole under its name, or not at all; throws when it cannot be written.
void writePicture(const VxCanvas& canvas, const std::string& path);

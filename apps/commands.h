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

struct ViewOptions {
    VxRef<VxCrs> crs;
    VxRect area;
    int width = 0, height = 0;
};
// --crs, --bbox and --size.
ViewOptions viewFromOptions(const CliOptions& o);
VxRef<VxOgcWmsLayer> wmsLayerFromOptions(const CliOptions& o);
VxRef<VxOgcWmtsLayer> wmtsLayerFromOptions(const CliOptions& o);
// render --config FILE -o map.png
int renderConfig(const CliOptions& o);
// render --times T1,T2,...|all [--animate out.gif]: one PNG per value.
int renderFrames(const CliOptions& o);

// The vxogc program as a user runs it, against the sample services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "integration/sample_services.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx_server.h"
#include "support/ogcdocs.h"
#include "support/wmsloopback.h"
#include "vx/imagehandler.h"

namespace {

struct CliRun {
    int status;
    std::string out, err;
};

// Runs a shell command line, standard output and standard error apart.
CliRun shell(const std::string& line) {
    CliRun r{-1, "", ""};
    const std::string errFile = "cli-stderr-" + std::to_string(::getpid()) + ".txt";
    FILE* p = ::popen((line + " 2>" + errFile).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = readFile(errFile);
    std::remove(errFile.c_str());
    return r;
}

CliRun vxogc(const std::string& args) { return shell(std::string(VX_CLI) + " " + args); }

// A run that must succeed; a failure shows what the program said.
CliRun succeeded(const std::string& args) {
    CliRun r = vxogc(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r;
}

// The colour of one pixel of a PNG file; transparent black when it cannot be read.
VxColor pixelOf(const std::string& png, int x, int y) {
    std::istringstream in(readFile(png));
    VxRef<VxRasterGeometry> g = VxImageHandler::streamIn("png", nullptr, in);
    return g ? g->raster()->color(x, y) : VxColor(0, 0, 0, 0);
}

class Cli : public SampleServicesTest {};

}  // namespace

TEST_F(Cli, CapabilitiesAsJsonRenderAndSavedRenderOfTheSameMap) {
    CliRun r = succeeded("capabilities --json " + SampleServices::url("/wms"));
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"], "1.3.0");
    EXPECT_EQ(j["maxWidth"], 2048);
    EXPECT_EQ(j["layers"]["name"], "world");
    const auto& basemap = j["layers"]["children"].at(0);
    EXPECT_EQ(basemap["uniqueName"], "basemap");
    for (const char* key : {"name", "uniqueName", "title", "enabled", "styles", "minScale", "maxScale", "crs"})
        EXPECT_TRUE(basemap.contains(key)) << key;
    EXPECT_EQ(basemap["children"][0]["styles"][0], "filled");
    // Identify and legends: countries answers queries, roads does not; each style has a legend.
    EXPECT_EQ(basemap["children"][0]["queryable"], true);
    EXPECT_EQ(basemap["children"][1]["queryable"], false);
    EXPECT_EQ(basemap["children"][0]["legendUrls"].size(), 3u);
    EXPECT_EQ(j["getFeatureInfo"]["formats"].at(0), "text/plain");

    // render writes the map and says what it asked; save keeps the command as a file, without
    // the password; render --config draws the same map from it.
    const std::string options = "--wms " + SampleServices::url("/wms") +
                                " --crs EPSG:4326 --bbox 0,40,20,60 --size 200x200 --layers cities";
    r = succeeded("render " + options + " -o cli-render.png");
    EXPECT_NE(r.out.find("requested: " + SampleServices::url("/wms?") + "VERSION=1.3.0&REQUEST=GetMap"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote cli-render.png"), std::string::npos);
    r = succeeded("save " + options + " --timeout 20 --user u --password s3cret -o cli-saved.xml");
    const std::string saved = readFile("cli-saved.xml");
    EXPECT_NE(saved.find("Timeout=\"20\""), std::string::npos);
    r = succeeded("render --config cli-saved.xml --strict --password s3cret -o cli-saved.png");
    EXPECT_EQ(r.out, "wrote cli-saved.png (200x200, EPSG:4326, scale 1:39756961, 1 layer from cli-saved.xml)\n");
    for (const char* png : {"cli-render.png", "cli-saved.png"})
        EXPECT_EQ(pixelOf(png, 100, 100), VxColor(0, 0, 255, 255)) << png;  // the city at lon 10, lat 50
}

// Credentials written into a service URL ("user:p%40ss@", as users paste them) are used,
// decoded, and shown nowhere: not in the program's output, messages or log, nor in a saved
// file. --user and --password reach every layer and dataset of a configuration file, over the
// file's own.
TEST(CliCredentials, InTheUrlUsedShownNowhereAndTheCommandLineWins) {
    GuardedServices services("user:p@ss");
    auto with = [&](const char* path, const char* info) { return services.srv.url(path).insert(7, info); };
    auto hidden = [](const CliRun& run, const std::vector<std::string>& secrets) {
        for (const std::string& s : secrets) EXPECT_TRUE(run.out.find(s) == std::string::npos && run.err.find(s) == std::string::npos) << run.out << run.err;
    };
    const std::vector<std::string> secrets = {"p%40ss", "p@ss"};
    const std::string view = " --crs EPSG:4326 --bbox 0,40,20,60 --size 64x64 --timeout 5";
    CliRun r = succeeded("render --wms " + with("/wms", "user:p%40ss@") + view + " --log-level debug -o cli-credentials.png");
    hidden(r, secrets);
    EXPECT_EQ(pixelOf("cli-credentials.png", 32, 32), VxColor(0, 0, 255, 255));
    r = succeeded("save --wms " + with("/wms", "user:p%40ss@") + view + " -o cli-credentials.xml");
    hidden(r, secrets);
    EXPECT_NE(r.out.find("the password is not written to the file"), std::string::npos) << r.out;
    const std::string saved = readFile("cli-credentials.xml");
    EXPECT_NE(saved.find("<OgcWmsLayer.User>user</OgcWmsLayer.User>"), std::string::npos) << saved;
    EXPECT_NE(saved.find(services.srv.url("/wms")), std::string::npos) << saved;
    for (const std::string& s : secrets) EXPECT_EQ(saved.find(s), std::string::npos) << saved;

    r = vxogc("capabilities --service wms --timeout 5 --log-level error " + with("/wms", "user:wr%40ng@"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vxogc: Failed to negotiate capabilities with service at: " + services.srv.url("/wms?") +
                         " (HTTP status 401)\n"), std::string::npos) << r.err;
    hidden(r, {"wr%40ng", "wr@ng"});

    std::ofstream("cli-credentials-config.xml")
        << "<Configuration Version=\"5.3.0.0\"><Resources><OgcWcsDataSet Name=\"c\" Url=\"" + services.srv.url("/wcs") +
               "\" CoverageId=\"dem\" Timeout=\"5\" User=\"file\" Password=\"old\"/></Resources>"
               "<MapView Crs=\"EPSG:4326\" Extent=\"5,45,15,55\" Width=\"20\" Height=\"20\"><MapView.Layers>"
               "<RasterLayer><RasterLayer.DataSet><ResourceReference Value=\"c\"/></RasterLayer.DataSet></RasterLayer>"
               "<OgcWmsLayer Url=\"" + with("/wms", "file:old@") + "\" Timeout=\"5\"/>"
               "<OgcWmtsLayer Url=\"" + with("/wmts", "file:old@") + "\" Timeout=\"5\"/>"
               "</MapView.Layers></MapView></Configuration>\n";
    services.seen.clear();
    r = succeeded("render --config cli-credentials-config.xml --strict --user user --password p@ss -o cli-credentials-config.png");
    std::set<std::string> granted;
    for (const std::string& a : services.seen) {
        EXPECT_EQ(a.find("file:old"), std::string::npos) << a;
        if (a.size() > 10 && a.compare(a.size() - 10, 10, " user:p@ss") == 0) granted.insert(a.substr(0, a.find(' ')));
    }
    EXPECT_EQ(granted, (std::set<std::string>{"/gc", "/wcs", "/wms", "/wmts"}));
}

// Network options as curl names them: a private CA, a token header read from a file, HTTP/1.1
// forced, a proxy that fails said as such; a saved file keeps the header's name, not its value.
TEST(CliNetwork, PrivateCaTokenFromAFileProxyAndSave) {
    if (!NginxServer::available()) GTEST_SKIP() << "nginx missing";
    NginxServer nginx;
    nginx.put("bearer/wmts.xml", wmtsWorldDoc("", "base", "", 1));
    const std::string token = NginxServer::kBearerToken;
    std::ofstream("cli-token.txt") << "Authorization: Bearer " << token << "\n";
    const std::string caps = "capabilities " + nginx.httpsUrl("/bearer/wmts.xml") + " --cacert " + nginx.pki().caCert;
    CliRun r = vxogc(caps);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(HTTP status 401)"), std::string::npos) << r.err;
    r = vxogc(caps + " --header @cli-token.txt --http1.1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("base"), std::string::npos) << r.out;
    const auto log = nginx.accessLog(2);
    EXPECT_EQ(log.back().protocol + " " + log.back().authorization, "HTTP/1.1 Bearer " + token);
    r = vxogc(caps + " --proxy http://127.0.0.1:" + std::to_string(freeLoopbackPort()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(proxy: connection refused)"), std::string::npos) << r.err;
    r = succeeded("save --wmts " + nginx.httpsUrl("/bearer/wmts.xml") + " --header @cli-token.txt --crs EPSG:3857 "
                  "--bbox -2e7,-2e7,2e7,2e7 --size 64x64 -o cli-network.xml");
    const std::string saved = readFile("cli-network.xml");
    EXPECT_NE(saved.find("Authorization"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(token), std::string::npos) << saved;
}

// An interrupt while a map is on the way ends the run at once: exit 130, no file written.
TEST(CliInterrupt, SigintStopsTheDrawAndWritesNothing) {
    WmsLoopback wms;
    wms.getMap = [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        res.status = 500;
    };
    std::remove("cli-interrupted.png");
    ChildProcess run({VX_CLI, "render", "--wms", wms.srv.url("/wms"), "--layers", "top", "--crs", "EPSG:4326",
                      "--bbox", "0,40,20,60", "--size", "64x64", "-o", "cli-interrupted.png"},
                     "cli-interrupted.txt");
    for (int i = 0; i < 500 && wms.mapTargets().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(wms.mapTargets().empty()) << readFile("cli-interrupted.txt");
    const auto sent = std::chrono::steady_clock::now();
    ::kill(run.pid(), SIGINT);
    while (run.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not a speed figure: without the interrupt the run would wait 3 s for the map.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(WIFEXITED(run.exitStatus()) && WEXITSTATUS(run.exitStatus()) == 130) << run.exitStatus();
    EXPECT_EQ(readFile("cli-interrupted.txt"), "vxogc: interrupted\n");
    EXPECT_FALSE(std::ifstream("cli-interrupted.png").good());
}

// A view the service cannot serve, or a name it does not have, fails the run with one line;
// a missing name is named with what the service has instead, and no file is written.
TEST_F(Cli, ServiceRefusalsAreOneLineAndWriteNothing) {
    const std::string wms = SampleServices::url("/wms"), wmts = SampleServices::url("/mapcache/wmts");
    const std::string view = " --bbox 0,40,20,60 --crs EPSG:4326 --size 64x64 -o ";
    // MapCache lists its layers in no fixed order: the names offered are looked for anywhere.
    const struct {
        std::string args, errStart;
        std::vector<std::string> offered;
    } cases[] = {
        // A service exception by its code and text, the document itself only at debug level.
        {"render --wms " + SampleServices::url("/wmsq") + " --time 1999-01-01" + view,
         "vxogc: Service exception: InvalidDimensionValue: msWMSApplyTime: WMS server error. ", {"1999-01-01"}},
        {"render --wms " + wms + " --layers cities,no_such_layer" + view,
         "vxogc: no layer 'no_such_layer' in the WMS service; it has ", {"world, basemap, countries and 8 more"}},
        {"render --wmts " + wmts + " --layers no_such_layer" + view,
         "vxogc: no layer 'no_such_layer' in the WMTS service; it has ", {"basemap", "unreachable"}},
        {"render --wmts " + wmts + " --layers unreachable,basemap --styles default,dark" + view,
         "vxogc: no style 'dark' for layer 'basemap' in the WMTS service; it has ", {"default"}},
        {"coverage " + wms + " --coverage no_such --bbox 5,45,6,46 -o ",
         "vxogc: no_such: no coverage 'no_such' in the WCS ('" + wms + "'); it has ", {"rgb and elevation."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = "cli-refused.png";
        std::remove(out.c_str());
        const CliRun r = vxogc(c.args + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        for (const std::string& name : c.offered) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

// A view larger than the service's MaxWidth and MaxHeight (2048) is drawn in sub-views within
// them, each showing its part of the map: a shape of the sample map in every sub-view.
TEST_F(Cli, LargeViewsAreDrawnInSubViews) {
    const std::string out = "cli-large.png";
    const CliRun r = succeeded("render --wms " + SampleServices::url("/wms") +
                               " --crs EPSG:4326 --bbox -180,-90,180,90 --size 5000x2500 -o " + out);
    const std::regex size("width=(\\d+)&height=(\\d+)");
    int requests = 0;
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), size), end; m != end; ++m, ++requests) {
        EXPECT_LE(std::stoi((*m)[1]), 2048);
        EXPECT_LE(std::stoi((*m)[2]), 2048);
    }
    EXPECT_EQ(requests, 6);  // 3 x 2
    const struct { int x, y; VxColor c; } probes[] = {
        {1000, 700, {120, 200, 120, 255}}, {2600, 600, {211, 211, 211, 255}}, {3900, 800, {120, 200, 120, 255}},
        {60, 1400, {230, 180, 40, 255}},   {1530, 1750, {120, 200, 120, 255}}, {4400, 1600, {120, 200, 120, 255}},
        {2500, 2200, {0, 0, 0, 0}}};
    for (const auto& p : probes) EXPECT_EQ(pixelOf(out, p.x, p.y), p.c) << p.x << "," << p.y;
    std::remove(out.c_str());
}

// info prints what is at a pixel of the view render draws with the same options (Pentagonia
// spans 85..115 E, 20..45 N in samples/vector/countries.geojson); legend writes the legends of
// the layers, or says why there are none.
TEST_F(Cli, InfoAtAPixelOfTheViewAndLegends) {
    const std::string view = " --wms " + SampleServices::url("/wms") +
                             " --crs EPSG:4326 --bbox -180,-90,180,90 --size 360x180 --layers countries --at 280,60";
    CliRun r = succeeded("info" + view + " --json");
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at(0).at("features").at(0).at("attributes").at("name"), "Pentagonia") << r.out;
    r = succeeded("info" + view + " --info-format text/plain");
    EXPECT_NE(r.out.find("answer: text/plain"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pentagonia"), std::string::npos) << r.out;

    r = succeeded("legend --wms " + SampleServices::url("/wms") + " --layers countries,cities -o cli-legend.png");
    EXPECT_EQ(r.out.rfind("wrote cli-legend.png (", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", 2 legend request(s))"), std::string::npos) << r.out;
    std::istringstream png(readFile("cli-legend.png"));
    const VxRef<VxRasterGeometry> legend = VxImageHandler::streamIn("png", nullptr, png);
    ASSERT_TRUE(legend);
    // Two entries in drawing order, one above the other: the countries' swatch, then the cities' blue dot.
    const VxRaster& stacked = *legend->raster();
    EXPECT_GE(stacked.height(), 2 * 15);
    bool blue = false;
    for (int y = stacked.height() / 2; y < stacked.height(); ++y)
        for (int x = 0; x < stacked.width(); ++x) blue = blue || stacked.color(x, y) == VxColor(0, 0, 255, 255);
    EXPECT_TRUE(blue);
}

// --times all draws one picture per day the layer offers, named after -o, and --animate makes
// a GIF of them.
TEST_F(Cli, TimesDrawOneFramePerValueAndAnAnimation) {
    const CliRun r = succeeded("render --wms " + SampleServices::url("/wmst") + " --crs EPSG:4326 --bbox -180,-90,180,90 "
                               "--size 90x45 --times all --animate cli-storms.gif -o cli-storms.png");
    EXPECT_EQ(r.out, "wrote cli-storms-2024-01-01.png (2024-01-01)\nwrote cli-storms-2024-01-02.png (2024-01-02)\n"
                     "wrote cli-storms-2024-01-03.png (2024-01-03)\nwrote cli-storms.gif (3 frames, 500 ms each)\n");
    EXPECT_NE(pixelOf("cli-storms-2024-01-01.png", 18, 20), pixelOf("cli-storms-2024-01-03.png", 18, 20));
    EXPECT_EQ(readFile("cli-storms.gif").rfind("GIF89a", 0), 0u);
}

// Help on standard output with 0; a wrong command line on standard error with its usage
// and 2; a service that is not there (a closed loopback port) with one line and 1.
TEST(CliExitStatus, HelpUsageErrorsAndFailures) {
    const std::string down = "http://127.0.0.1:1/";
    std::ofstream("cli-bad.xml") << "<Configuration>\n<MapView Crs=\"EPSG:4326\" Extent=\"0,0,1,1\" Width=\"9\" "
                                    "Height=\"9\"><MapView.Layers>\n<OgcWmsLayer Url=\"" + down +
                                    "\" Timeout=\"ten\"/></MapView.Layers></MapView></Configuration>\n";
    struct Case {
        std::string args;
        int status;
        std::string outStart, errStart;  // empty: nothing on that stream
    } cases[] = {
        {"--help", 0, "usage: vxogc COMMAND", ""},
        {"-h", 0, "usage: vxogc COMMAND", ""},
        {"capabilities --help", 0, "usage: vxogc capabilities URL", ""},
        {"render -h", 0, "usage: vxogc render --wms URL", ""},
        {"coverage --coverage c --help", 0, "usage: vxogc coverage URL", ""},
        {"records --bogus --help", 0, "usage: vxogc records URL", ""},
        {"", 2, "", "vxogc: no command given\nusage: vxogc COMMAND"},
        {"frobnicate", 2, "", "vxogc: unknown command 'frobnicate'\nusage: vxogc COMMAND"},
        {"render --bbox 0,0,1,1 -o x.png", 2, "", "vxogc: render needs --wms URL, --wmts URL, --ogcapi URL, --xyz TEMPLATE or --config FILE\nusage: vxogc render"},
        {"render --config cli-bad.xml --strict -o x.png", 2, "",
         "vxogc: cli-bad.xml: Element \"OgcWmsLayer\" (line 3): property Timeout is not of type int: \"ten\"\n"},
        {"render --config cli-missing.xml -o x.png", 2, "", "vxogc: cli-missing.xml: cannot read cli-missing.xml\n"},
        {"render --config cli-bad.xml --wms " + down + " -o x.png", 2, "", "vxogc: render --config takes the view"},
        {"save --wms " + down + " --bbox 0,0,1,1", 2, "", "vxogc: save needs -o FILE\nusage: vxogc save"},
        {"render --wms " + down + " --bbox 1,2,3 -o x.png", 2, "", "vxogc: --bbox needs 4 numbers\nusage: vxogc render"},
        {"render --wms " + down + " --bbox 0,0,1,1 --size 10 -o x.png", 2, "", "vxogc: --size needs WIDTHxHEIGHT"},
        {"render --wms " + down + " --bbox 0,0,1,1 -o", 2, "", "vxogc: option -o needs a value\nusage: vxogc render"},
        // Checked before the service is asked, so a dead service does not hide the mistake.
        {"render --wms " + down + " --bbox 0,0,1,1 --gutter 999 -o x.png", 2, "", "vxogc: --gutter needs 0 to 256"},
        {"render --wms " + down + " --bbox 0,0,1,1 --tile-size 5x5 -o x.png", 2, "", "vxogc: --tile-size needs"},
        {"capabilities " + down + " --bogus", 2, "", "vxogc: unknown option '--bogus'\nusage: vxogc capabilities"},
        {"capabilities " + down + " --timeout soon", 2, "", "vxogc: --timeout needs a number"},
        {"coverage " + down + " --coverage c --bbox a,0,1,1 -o x.tif", 2, "", "vxogc: --bbox: not a number: a\nusage: vxogc coverage"},
        {"records " + down + " --start 5x", 2, "", "vxogc: --start needs a record position from 1\nusage: vxogc records"},
        {"capabilities " + down + "nothing --timeout 2", 1, "",
         "vxogc: Failed to negotiate capabilities with service at: " + down + "nothing (connection refused)\n"},
        {"render --wms " + down + " --bbox 0,0,1,1 -o x.png --timeout 2", 1, "", "vxogc: "},
        {"coverage " + down + " --coverage c --bbox 0,0,1,1 -o x.tif --timeout 2", 1, "", "vxogc: "},
        {"records " + down + " --timeout 2", 1, "", "vxogc: "},
        {"info --wms " + down + " --bbox 0,0,1,1 --size 4x4 --at 4,0", 2, "", "vxogc: --at 4,0 is outside the 4x4 view"},
        {"info --wms " + down + " --bbox 0,0,1,1", 2, "", "vxogc: info needs --at PX,PY\nusage: vxogc info"},
        {"legend --wms " + down + " --wmts " + down + " -o x.png", 2, "", "vxogc: legend needs --wms URL or --wmts URL"},
        {"--version", 0, "vxogc ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = vxogc(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(c.outStart.empty() ? r.out.empty() : r.out.rfind(c.outStart, 0) == 0) << r.out;
        EXPECT_TRUE(c.errStart.empty() ? r.err.empty() : r.err.rfind(c.errStart, 0) == 0) << r.err;
        EXPECT_TRUE(c.status != 1 || std::count(r.err.begin(), r.err.end(), '\n') == 1) << r.err;
        EXPECT_TRUE(c.args != "--version" || std::regex_match(r.out, std::regex("vxogc [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
    }
}

// A render of two requests (the view crosses the antimeridian of an EPSG:4326-only
// service) reports each on a terminal, and nothing when standard error is a file.
TEST_F(Cli, RenderProgressOnlyOnATerminal) {
    if (shell("script -qec true /dev/null").status != 0) GTEST_SKIP() << "script(1) cannot open a terminal here";
    const std::string args = "render --wms " + SampleServices::url("/wms4326") +
                             " --crs EPSG:3857 --bbox 15584728.71,-3503549.84,24490287.97,3503549.84"
                             " --size 256x200 --layers countries4326 -o cli-progress.png";
    const CliRun piped = succeeded(args);
    EXPECT_EQ(piped.err, "");
    // Under script the program's standard error is a terminal whose text arrives here.
    const CliRun tty = shell("script -qec '" + std::string(VX_CLI) + " " + args + " >/dev/null' /dev/null");
    ASSERT_EQ(tty.status, 0) << tty.out;
    EXPECT_NE(tty.out.find("\rrender: map request 2... (1 done)"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("\rrender: 2 map requests done"), std::string::npos) << tty.out;
}

// `records --all` follows nextRecord: every record of both pages once, the second page asked
// for where the first one said. The first nextRecord is neither start + returned nor start +
// page size, so only the answer can give it.
TEST(CliRecords, AllWalksEveryPageOnce) {
    LoopbackServer srv;
    srv.on("/csw", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string start = req.get_param_value("startPosition");
        if (req.get_param_value("request") == "GetCapabilities")
            res.set_content(cswCapabilities("2.0.2", ""), "application/xml");
        else if (start == "1" || start == "7")
            res.set_content(start == "1" ? cswRecordsPage(9, 7, {"rec-1", "rec-2", "rec-3"}) : cswRecordsPage(9, 0, {"rec-7", "rec-8"}),
                            "application/xml");
        else
            res.status = 404;
    });
    const CliRun r = succeeded("records " + srv.url("/csw") + " --all --timeout 5");
    std::vector<std::string> firstColumn;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) firstColumn.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(firstColumn, (std::vector<std::string>{"IDENTIFIER", "rec-1", "rec-2", "rec-3", "rec-7", "rec-8", "5"})) << r.out;
    EXPECT_NE(r.out.find("\n5 record(s) of 9 matched\n"), std::string::npos) << r.out;
    std::vector<std::string> starts;
    for (const auto& q : srv.requests("/csw"))
        if (q.target.find("request=GetRecords") != std::string::npos)
            starts.push_back(q.target.substr(q.target.find("&startPosition=") + 15));
    EXPECT_EQ(starts, (std::vector<std::string>{"1&", "7&"}));
}

// Two programs drawing at once through one cache directory, then a third that finds every
// tile fresh in it and asks the server for none.
TEST_F(Cli, ProcessesShareOnePersistentCache) {
    const std::string dir = "cli-http-cache-" + std::to_string(::getpid());
    const std::string args = "render --wmts " + SampleServices::url("/mapcache/wmts") +
                             " --layers basemap --bbox -2000000,4000000,5000000,9000000 --size 512x366 --cache-dir " +
                             dir + " -o ";
    auto tileRequests = [] {
        const auto log = SampleServices::requestLog();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("GET /mapcache", 0) == 0 && line.find("GetCapabilities") == std::string::npos;
        });
    };
    SampleServices::resetStats();
    const CliRun both = shell("(" + std::string(VX_CLI) + " " + args + "cli-cache-a.png & " + VX_CLI + " " + args +
                              "cli-cache-b.png; s=$?; wait $! && exit $s)");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_GT(tileRequests(), 0);
    SampleServices::resetStats();
    succeeded(args + "cli-cache-c.png");
    EXPECT_EQ(tileRequests(), 0);
    const std::string drawn = readFile("cli-cache-a.png");
    EXPECT_EQ(readFile("cli-cache-b.png"), drawn);
    EXPECT_EQ(readFile("cli-cache-c.png"), drawn);
    const CliRun stats = succeeded("cache --stats " + dir);
    EXPECT_EQ(stats.out.find("entries    0\n"), std::string::npos) << stats.out;
    succeeded("cache --clear " + dir);
    EXPECT_NE(vxogc("cache --stats " + dir).out.find("entries    0\n"), std::string::npos);
    shell("rm -rf " + dir);
}

// The sample OGC API tree and MapCache's XYZ service serve MapCache's own tiles: drawn through
// OGC API - Tiles (both tile matrix sets) and XYZ (template and TileJSON), the PNGs are those of
// the WMTS render of the same view. Its maps are the sample WMS's GetMap of the same view.
// Discovery follows the links to the collection's tilesets.
TEST_F(Cli, OgcApiAndXyzDrawWhatWmtsAndWmsDraw) {
    if (!SampleServices::haveBasemap()) GTEST_SKIP() << "no Natural Earth basemap";
    struct View {
        const char* options;
        std::vector<std::string> sources;
    } views[] = {
        {"--bbox -2000000,4000000,4000000,8000000 --size 768x512",
         {"--ogcapi " + SampleServices::url("/ogcapi") + " --collection basemap",
          "--ogcapi " + SampleServices::url("/ogcapi/map/tiles/WebMercatorQuad"),
          "--xyz " + SampleServices::url("/xyz/basemap.json"),
          "--xyz '" + SampleServices::url("/mapcache/gmaps/basemap@GoogleMapsCompatible/{z}/{x}/{y}.png") + "'"}},
        {"--crs EPSG:4326 --bbox -20,30,40,70 --size 768x512",
         {"--ogcapi " + SampleServices::url("/ogcapi/collections/basemap") + " --tile-matrix-set WorldCRS84Quad"}},
    };
    for (const View& v : views) {
        succeeded("render --wmts " + SampleServices::url("/mapcache/wmts") + " --layers basemap " + v.options +
                  " -o cli-wmts.png");
        const std::string expected = readFile("cli-wmts.png");
        for (const std::string& source : v.sources) {
            succeeded("render " + source + " " + v.options + " -o cli-tiles.png");
            EXPECT_TRUE(readFile("cli-tiles.png") == expected) << source;
        }
    }
    for (const char* view : {"--crs EPSG:4326 --bbox -20,30,40,70", "--crs EPSG:3035 --bbox 2500000,1000000,7000000,5500000"}) {
        const std::string options = std::string(view) + " --size 600x400";
        succeeded("render --wms " + SampleServices::url("/basemap") + " --layers basemap " + options + " -o cli-wms.png");
        succeeded("render --maps --ogcapi " + SampleServices::url("/ogcapi") + " --collection basemap " + options +
                  " -o cli-maps.png");
        EXPECT_TRUE(readFile("cli-maps.png") == readFile("cli-wms.png")) << view;
    }
    CliRun r = vxogc("render --ogcapi " + SampleServices::url("/ogcapi") + " --collection nope --bbox 0,0,1,1 -o x.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no collection nope"), std::string::npos) << r.err;

    r = succeeded("capabilities --json " + SampleServices::url("/ogcapi"));
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["service"], "OGC API");
    const auto& c = j["collections"].at(0);
    EXPECT_EQ(c["id"], "basemap");
    EXPECT_EQ(c["map"], SampleServices::url("/ogcapi/collections/basemap/map"));
    ASSERT_EQ(c["tilesets"].size(), 2u);
    EXPECT_EQ(c["tilesets"][1]["tileMatrixSet"], "http://www.opengis.net/def/tilematrixset/OGC/1.0/WorldCRS84Quad");
    EXPECT_EQ(c["tilesets"][1]["formats"], nlohmann::json::array({"image/png"}));
    for (const char* f : {"cli-wmts.png", "cli-tiles.png", "cli-wms.png", "cli-maps.png"}) std::remove(f);
}

// vxogc: the host program of the OGC client module.
// Exit status: 0 success, 1 a service or transfer failed, 2 the command line is wrong.
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "interrupt.h"
#include "commands.h"
#include "ogc/http/exchange.h"
#include "vx/exception.h"

namespace {

// One row of the command table. Its value and flag names tell the option parser which options the
// command accepts, and run returns the process exit status.
struct Command {
    const char* name;
    const char* synopsis;  // the usage line(s)
    const char* summary;   // for the command list
    const char* details;   // the options, for COMMAND --help
    // values lists options that take an argument; flags lists options that stand alone.
    std::vector<std::string> values, flags;
    // Receives the parsed options. A UsageError it throws exits with status 2 and the command's
    // synopsis.
    int (*run)(const CliOptions&);
};

// Table order is the order of the command list in the program help. Each name must be unique,
// because the lookup in main keeps the last match.
const Command kCommands[] = {
    {"capabilities",
     "usage: vxogc capabilities URL [--json] [--service wms|wmts|wcs|csw|ogcapi] [common options]\n",
     "what a WMS, WMTS, WCS, CSW or OGC API service offers",
     "Prints what the service offers, as text or JSON. Without --service, WMS, WMTS, WCS, CSW and\n"
     "an OGC API landing page are tried in that order unless the URL names its service\n"
     "(service=...).\n"
     "  --json                     print JSON instead of text\n"
     "  --service S                ask only this kind of service: wms, wmts, wcs, csw or ogcapi\n",
     {"service"},
     {"json"},
     cmdCapabilities},
    {"render",
     "usage: vxogc render --wms URL --bbox minx,miny,maxx,maxy -o map.png [--crs EPSG:3857]\n"
     "                    [--size WxH] [--layers a,b] [--format auto|png|png8|jpeg|gif] [--time T]\n"
     "                    [--opaque] [--background RRGGBB] [--throw] [--tiled] [--tile-size WxH]\n"
     "                    [--gutter N] [--scale-factor R] [common options]\n"
     "       vxogc render --wmts URL --bbox minx,miny,maxx,maxy -o map.png [--crs EPSG:3857]\n"
     "                    [--size WxH] [--layers a,b] [--styles s,t] [--format F] [--throw]\n"
     "       vxogc render --ogcapi URL [--collection ID] [--maps] [--tile-matrix-set ID] --bbox ...\n"
     "                    -o map.png [--crs EPSG:3857] [--size WxH] [--format F]\n"
     "       vxogc render --xyz TEMPLATE|TILEJSON-URL --bbox ... -o map.png [--crs EPSG:3857]\n"
     "       vxogc render (--wms URL | --wmts URL) --bbox ... -o map.png --times T1,T2,...|all\n"
     "                    [--animate out.gif] [--frame-delay CS] [--max-frames N] [the options above]\n"
     "       vxogc render --config map.xml -o map.png [--strict] [--plugin LIB]\n",
     "draws a WMS, WMTS, OGC API or XYZ map, or a configuration file, into a PNG",
     "Draws a WMS, WMTS, OGC API or XYZ map of one view into a PNG (WMS: prints the GetMap requests it made),\n"
     "or every layer of a configuration file in its order (see vxogc save).\n"
     "  --config FILE              a configuration file: the view and its layers\n"
     "  --strict                   with --config: stop at the file's first problem\n"
     "  --plugin LIB               with --config: the module library to load (the one vxogc uses)\n"
     "  --wms URL                  a WMS service\n"
     "  --wmts URL                 a WMTS service (tiles from KVP GetTile or the RESTful templates)\n"
     "  --ogcapi URL               an OGC API service: its landing page, a collection, a tilesets\n"
     "                             list or a tileset (map tiles; with --maps the map resource)\n"
     "  --collection ID            OGC API: this collection's tiles or map (else the dataset's)\n"
     "  --maps                     OGC API: one picture per view from the map resource\n"
     "  --tile-matrix-set ID       OGC API: the tileset of this tile matrix set\n"
     "  --xyz TEMPLATE             an XYZ source: https://host/{z}/{x}/{y}.png ({-y}: rows from\n"
     "                             the bottom), or the URL of its TileJSON document\n"
     "  --styles s,t               WMTS: one style per --layers entry\n"
     "  --bbox minx,miny,maxx,maxy the view, in the view's coordinate system\n"
     "  -o FILE                    the PNG to write\n"
     "  --crs CRS                  the view's coordinate system (EPSG:3857)\n"
     "  --size WxH                 the picture in pixels, each 1 to 16384 (1024x768)\n"
     "  --layers a,b               these server layers instead of the whole tree\n"
     "  --format F                 the image format to ask for (auto)\n"
     "  --time T                   the TIME to ask for (WMS and WMTS)\n"
     "  --dim NAME=VALUE           another dimension's value (several joined by &)\n"
     "  --times T1,T2,...|all      one PNG per time, named after -o (map-T1.png, ...); all: the\n"
     "                             times the layer offers, at most --max-frames (100)\n"
     "  --animate FILE.gif         with --times: also an animated GIF of the frames\n"
     "  --frame-delay CS           the GIF's time per frame, in 1/100 s (50)\n"
     "  --opaque                   an opaque map on the background colour\n"
     "  --background RRGGBB        the background colour to ask for\n"
     "  --throw                    stop at the first failed request\n"
     "  --tiled                    WMS: draw the view as sub-views of 1024x1024 at most (done\n"
     "                             anyway when the view is larger than the service's MaxWidth\n"
     "                             or MaxHeight)\n"
     "  --tile-size WxH            WMS: the largest sub-view (implies --tiled)\n"
     "  --gutter N                 WMS: pixels drawn around each sub-view and cut off (0)\n"
     "  --scale-factor R           a picture R times --size at the same map scale, for hi-DPI\n"
     "                             screens and print (WMS asks with the server's resolution\n"
     "                             parameter where its capabilities show which; WMTS takes\n"
     "                             the level of the finer pixels)\n"
     "Nothing is written when a request fails: the file is complete, or left as it was.\n",
     {"wms", "wmts", "styles", "crs", "bbox", "size", "layers", "format", "time", "background", "o", "config",
      "plugin", "dim", "times", "animate", "frame-delay", "max-frames", "tile-size", "gutter", "scale-factor",
      "ogcapi", "xyz", "collection", "tile-matrix-set"},
     {"opaque", "throw", "strict", "tiled", "maps"},
     cmdRender},
    {"save",
     "usage: vxogc save -o map.xml (--wms URL | --wmts URL) --bbox minx,miny,maxx,maxy\n"
     "                  [the other options of render]\n",
     "writes a configuration file from the options of a render",
     "Writes the view and the layer that the same options give render as a configuration file,\n"
     "to keep, edit and draw with vxogc render --config. Nothing is sent to the service.\n"
     "  -o FILE                    the configuration file to write\n",
     {"wms", "wmts", "styles", "crs", "bbox", "size", "layers", "format", "time", "background", "o", "dim"},
     {"opaque", "throw"},
     cmdSave},
    {"info",
     "usage: vxogc info (--wms URL | --wmts URL) --bbox minx,miny,maxx,maxy --at PX,PY [--crs EPSG:3857]\n"
     "                  [--size WxH] [--layers a,b] [--styles s,t] [--info-format F]\n"
     "                  [--feature-count N] [--json] [common options]\n",
     "what the service says is at one pixel of a view",
     "Draws the view as render does, then asks the service what is at one pixel of it (WMS\n"
     "GetFeatureInfo; WMTS GetFeatureInfo about the tile under the pixel) and prints each\n"
     "feature with its attributes, or the answer as received when it has no structure.\n"
     "  --at PX,PY                 the pixel, counted from the top-left corner of the view\n"
     "  --info-format F            ask for this answer type when the service offers it\n"
     "                             (default: GML, then GeoJSON, XML, text, HTML)\n"
     "  --feature-count N          at most N features per layer (10)\n"
     "  --json                     print JSON instead of text\n"
     "  --wms, --wmts, --bbox, --crs, --size, --layers, --styles, --format, --time: as render\n",
     {"wms", "wmts", "styles", "crs", "bbox", "size", "layers", "format", "time", "dim", "at", "info-format",
      "feature-count"},
     {"json"},
     cmdInfo},
    {"legend",
     "usage: vxogc legend (--wms URL | --wmts URL) -o legend.png [--layers a,b] [--styles s,t]\n"
     "                    [--scale N] [common options]\n",
     "the legend of a WMS or WMTS layer as a PNG",
     "Writes the legends of the layers (each style's legend URL, else WMS GetLegendGraphic),\n"
     "stacked in drawing order, as one PNG; says which layers have none.\n"
     "  -o FILE                    the PNG to write\n"
     "  --scale N                  the map's scale denominator, for legends that depend on it\n",
     {"wms", "wmts", "styles", "layers", "format", "o", "scale"},
     {},
     cmdLegend},
    {"coverage",
     "usage: vxogc coverage URL --coverage ID --bbox minx,miny,maxx,maxy -o out.tif|out.png\n"
     "                      [common options]\n",
     "one WCS coverage as GeoTIFF (sample type kept) or PNG",
     "Fetches one coverage from a WCS; a name ending in .png gets a rendering, any other a\n"
     "GeoTIFF with the service's sample type.\n"
     "  --coverage ID              the coverage\n"
     "  --bbox minx,miny,maxx,maxy the area, in the coverage's coordinate system\n"
     "  -o FILE, --output FILE     the file to write\n",
     {"coverage", "bbox", "output", "o"},
     {},
     cmdCoverage},
    {"records",
     "usage: vxogc records URL [--start N] [--post] [--all] [common options]\n",
     "a catalogue's service records as a table",
     "Lists a CSW catalogue's records: identifier, type, title, online resources.\n"
     "  --start N                  begin at record N (1)\n"
     "  --post                     send GetRecords as XML by POST\n"
     "  --all                      follow the pages to the last record\n",
     {"start"},
     {"post", "all"},
     cmdRecords},
    {"cache",
     "usage: vxogc cache --stats DIR | --clear DIR\n",
     "prints or empties a persistent HTTP cache",
     "  --stats DIR                print the entries, bytes and hit ratio of the cache in DIR\n"
     "  --clear DIR                remove every stored answer from it\n",
     {},
     {"stats", "clear"},
     cmdCache},
};

// Appended to both the program help and every command's --help text.
const char* const kCommon =
    "common options:\n"
    "  --timeout SECONDS          per request (10)\n"
    "  --user U --password P      credentials for a server that asks (Basic or Digest)\n"
    "  --min-rate BYTES           slowest transfer accepted, per second over the time-out (1024)\n"
    "  --deadline SECONDS         longest one exchange may take in all (600)\n"
    "  --max-answer MB            largest answer accepted (100)\n"
    "  --max-pixels N             largest image decoded, in pixels (67108864)\n"
    "                             (0 turns a bound off)\n"
    "  --max-depth N              deepest XML nesting read, 1 to 4096 (1024)\n"
    "  --max-tiles N              most WMTS tiles one view asks of one layer (4096)\n"
    "  --all-edge-tiles           WMTS: also ask for the tile past each view edge, as the\n"
    "                             library does by default (off: only the tiles shown)\n"
    "  --cache-dir DIR            keep HTTP answers in DIR across runs, as HTTP's caching allows\n"
    "  --cache-size MB            budget of that cache (256)\n"
    "  --retries N                retry a GET refused or answered 429/503 with Retry-After (0)\n"
    "  --retry-wait SECONDS       longest wait before a retry (30)\n"
    "  --http1.1                  speak HTTP/1.1 only (default: HTTP/2 over TLS where the\n"
    "                             server agrees)\n"
    "  --http2-prior-knowledge    HTTP/2 also over clear text, without asking first\n"
    "  --proxy URL                send requests through this proxy (http:// or https://);\n"
    "                             default: http_proxy, https_proxy, all_proxy\n"
    "  --no-proxy LIST            hosts and domains reached directly (default: no_proxy)\n"
    "  --no-proxy-env             read no proxy from the environment\n"
    "  --proxy-user U:P           credentials for the proxy, never sent to a server\n"
    "  --header 'Name: value'     extra header on every request to the service (repeatable;\n"
    "                             @FILE reads one per line)\n"
    "  --param name=value         extra query parameter on every request to the service\n"
    "                             (repeatable; @FILE as for --header)\n"
    "  --cookie 'n=v; n2=v2'      cookies for the service; a value without '=' is a cookie file\n"
    "  --cookie-file FILE         Netscape cookie file, cookies sent by their domains\n"
    "  --cert FILE --key FILE     client certificate and key (PEM); --pass PHRASE for the key\n"
    "  --cacert FILE, --capath DIR   CAs to verify servers with, instead of the system's\n"
    "  --compress fast|default|best   PNG compression of the files written (fast)\n"
    "  --log-level debug|info|warning|error   engine log on standard error (default: quiet)\n"
    "  -h, --help                 this help\n";

// Printed after the common options in both kinds of help.
const char* const kExitStatus =
    "exit status: 0 success, 1 a service or transfer failed, 2 a usage error or a configuration\n"
    "file that cannot be read as written, 130 interrupted (SIGINT or SIGTERM)\n";

// Shown by the program help and after an error that involves no known command.
const char* const kSynopsis =
    "usage: vxogc COMMAND [options]    (COMMAND: capabilities, render, save, info,\n"
    "                                   legend, coverage, records, cache)\n"
    "       vxogc COMMAND --help | vxogc --help | vxogc --version\n";

// Prints the synopsis, one line per command with its summary, then the common options and the exit
// statuses.
void programHelp() {
    std::cout << kSynopsis << "commands:\n";
    for (const Command& c : kCommands) {
        // The name is indented by two spaces and padded to 16 columns: "  capabilities" has 14
        // characters and gets 2 spaces. resize would also cut any longer name.
        std::string name = std::string("  ") + c.name;
        name.resize(16, ' ');
        std::cout << name << c.summary << "\n";
    }
    std::cout << kCommon << kExitStatus;
}

// 128 + SIGINT, as shells report a program that an interrupt stopped.
int interruptedExit() {
    std::cerr << "vxogc: interrupted\n";
    return 130;
}

// Prints the reason, then the given synopsis: the program's when no command was recognised, the
// command's own after a usage error inside one. Returns 2.
int usageError(const std::string& reason, const char* synopsis) {
    std::cerr << "vxogc: " << reason << "\n" << synopsis;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments at all, the program prints the synopsis and exits with status 2.
    if (argc < 2) return usageError("no command given", kSynopsis);
    const std::string cmd = argv[1];
    // Program help is recognised only as the first argument. After a command name, --help is read
    // by the option parser and reported through o.help.
    if (cmd == "--help" || cmd == "-h") {
        programHelp();
        return 0;
    }
    // VXOGC_VERSION is expected to be defined when the program is built.
    if (cmd == "--version") {
        std::cout << "vxogc " << VXOGC_VERSION << "\n";
        return 0;
    }
    const Command* command = nullptr;
    // The loop does not stop at the first match; with unique names at most one row matches.
    for (const Command& c : kCommands)
        if (cmd == c.name) command = &c;
    // A first argument beginning with '-' is reported as an unknown option, anything else as an
    // unknown command. An empty argument gives cmd[0] == '\0' and counts as an unknown command.
    if (!command)
        return usageError((cmd[0] == '-' ? "unknown option '" : "unknown command '") + cmd + "'", kSynopsis);
    // Help, version and unknown commands return before this, so they never start the watcher
    // thread. Everything after this point runs with SIGINT and SIGTERM blocked on the main thread.
    watchInterrupts();
    // The scope lasts until main returns, so every exchange a command makes watches the interrupt
    // source.
    VxHttpCancelScope watching(interruptSource());
    try {
        // Parsing happens inside the try, so an option error from the parser is reported with this
        // command's synopsis and status 2.
        const CliOptions o = parseCliOptions(argc, argv, 2, command->values, command->flags);
        // A command's own help prints its synopsis, its details, the common options and the exit
        // statuses, then exits with status 0 without running the command.
        if (o.help) {
            std::cout << command->synopsis << "\n" << command->details << kCommon << kExitStatus;
            return 0;
        }
        const int rc = command->run(o);
        // A command may return normally after a signal arrived; the interruption still decides the
        // exit status, which is 130.
        return interrupted() ? interruptedExit() : rc;
    } catch (const Interrupted&) {
        return interruptedExit();
    } catch (const UsageError& e) {
        // what() holds the reason, and the command's synopsis follows it.
        return usageError(e.what(), command->synopsis);
    } catch (const VxException& e) {
        // A failure that comes after an interruption is reported as an interruption, status 130,
        // and not as a service failure.
        if (interrupted()) return interruptedExit();
        // The cause of the last failed exchange, when an exchange was the last thing to fail.
        const std::string cause = vxHttpLastOutcome().text();
        // When no exchange has failed, the cause is empty and nothing is added in parentheses.
        std::cerr << "vxogc: " << e.asString() << (cause.empty() ? "" : " (" + cause + ")") << "\n";
        return 1;
    } catch (const std::exception& e) {
        // The same rule holds for other exceptions: an interruption takes precedence, and
        // otherwise the exit status is 1.
        if (interrupted()) return interruptedExit();
        std::cerr << "vxogc: " << e.what() << "\n";
        return 1;
    }
}

/*
 * Turns a subcommand's arguments into a CliOptions and applies the process-wide settings those
 * options name to the HTTP, raster, WMTS, XML, PNG and log libraries. parseCliOptions first sorts
 * each argument into positional, value or flag entries, checked against the subcommand's lists
 * plus the common ones. It then validates the numbers and applies limits, retries, cache,
 * credentials and, through applyNetworkOptions, the network and per-service settings; valuesOf
 * expands the @FILE values for that last step. Every setting is applied before parseCliOptions
 * returns, so it holds for whatever runs afterwards. wholeOption is a separate check that commands
 * call for their own whole-number options.
 */
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "ogc/http/cache.h"
#include "ogc/http/exchange.h"
#include "ogc/http/network.h"
#include "ogc/ogcwmtslayer.h"
#include "vx/codecs/pnghandler.h"
#include "vx/log.h"
#include "vx/raster.h"
#include "vx/stringutils.h"
#include "vx/xmlutilities.h"

namespace {
bool listed(const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}
// Gives an option as the user typed it, for messages: the output file is stored as "o" but was
// given as -o, and every other name gets "--", so "header" is shown as "--header".
std::string spelled(const std::string& name) { return name == "o" ? "-o" : "--" + name; }

// A value given as @FILE is read from FILE (curl's -H @file): secrets stay off the command line
// and out of the process list.
std::vector<std::string> valuesOf(const CliOptions& o, const std::string& name) {
    std::vector<std::string> out;
    auto it = o.repeated.find(name);
    // An option that was never given yields an empty list, so callers simply loop over nothing.
    if (it == o.repeated.end()) return out;
    for (const std::string& v : it->second) {
        // Only a value starting with '@' names a file; an empty value is passed through as it is.
        if (v.empty() || v[0] != '@') {
            out.push_back(v);
            continue;
        }
        // The file name is everything after '@', so "@hdrs.txt" opens hdrs.txt; each non-empty
        // line becomes a value of its own, which lets one file carry several headers.
        std::ifstream in(v.substr(1));
        if (!in) throw UsageError(spelled(name) + " cannot read " + v.substr(1));
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            // Trailing carriage returns and spaces are trimmed first, so a file with CRLF line
            // ends still gives clean values and its blank lines are dropped.
            if (!line.empty()) out.push_back(line);
        }
    }
    return out;
}

// --header, --param and --cookie go to the service the command names, and only to it.
void applyNetworkOptions(const CliOptions& o) {
    // Starts from the library's current network settings, so only what the options name is
    // changed.
    VxHttpNetwork network = vxHttpNetwork();
    // The clash is checked before either version is set, so the error does not depend on the order
    // of the two flags.
    if (o.flag("http1.1") && o.flag("http2-prior-knowledge"))
        throw UsageError("--http1.1 and --http2-prior-knowledge exclude each other");
    if (o.flag("http1.1")) network.version = VxHttpVersion::Http1_1;
    if (o.flag("http2-prior-knowledge")) network.version = VxHttpVersion::Http2PriorKnowledge;
    if (o.has("proxy")) network.proxy = o.value("proxy");
    if (o.has("no-proxy")) network.noProxy = o.value("no-proxy");
    if (o.flag("no-proxy-env")) network.useEnvironment = false;
    if (o.has("proxy-user")) {
        // curl's form, "user:password"; a password alone can come from a file.
        const std::string up = o.value("proxy-user");
        // For "name:secret" the user is "name" and the password "secret"; without a colon,
        // substr(0, npos) keeps the whole text as the user and the password stays empty.
        const size_t colon = up.find(':');
        network.proxyUser = up.substr(0, colon);
        network.proxyPassword = colon == std::string::npos ? std::string() : up.substr(colon + 1);
    }
    VxHttpTls& tls = network.tls;
    if (o.has("cert")) tls.certificate = o.value("cert");
    if (o.has("key")) tls.key = o.value("key");
    if (o.has("pass")) tls.keyPassword = o.value("pass");
    if (o.has("cacert")) tls.caBundle = o.value("cacert");
    if (o.has("capath")) tls.caDirectory = o.value("capath");
    if (o.has("key") && !o.has("cert")) throw UsageError("--key needs --cert");
    // Cookie data is held back here: unlike a cookie file, which goes into the network settings,
    // it is sent only with the service below.
    std::string cookie;
    if (o.has("cookie")) {
        // As curl: a value with '=' is cookie data, any other a cookie file.
        if (o.value("cookie").find('=') != std::string::npos) cookie = o.value("cookie");
        else network.cookieFile = o.value("cookie");
    }
    // Read after --cookie, so when both name a file, --cookie-file is the one kept.
    if (o.has("cookie-file")) network.cookieFile = o.value("cookie-file");
    // The network settings are stored before the service options are parsed, so they are already
    // in force when a bad --header or --param throws below.
    vxHttpSetNetwork(network);

    VxHttpService service;
    // For "Accept: text/xml" the name is "Accept" and the value "text/xml", with spaces and tabs
    // after the colon skipped; "X-Empty:" gives an empty value, and a colon with no name before it
    // is refused.
    for (const std::string& h : valuesOf(o, "header")) {
        const size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) throw UsageError("--header needs 'Name: value'");
        const size_t b = h.find_first_not_of(" \t", colon + 1);
        service.headers.emplace_back(h.substr(0, colon), b == std::string::npos ? std::string() : h.substr(b));
    }
    // Split at the first '=', so "q=a=b" gives name q and value "a=b"; an empty value is allowed,
    // an empty name is not.
    for (const std::string& p : valuesOf(o, "param")) {
        const size_t eq = p.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--param needs name=value");
        service.parameters.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    }
    service.cookie = cookie;
    // With nothing service-specific to send, no URL is needed, so the check below is skipped.
    if (service.headers.empty() && service.parameters.empty() && service.cookie.empty()) return;
    bool named = false;
    for (const char* option : {"wms", "wmts", "ogcapi", "xyz"})
        if (o.has(option)) named = vxHttpSetService(o.value(option), service) || named;
    // The first positional argument counts as well, for commands such as records that take their
    // URL that way.
    if (!o.positional.empty()) named = vxHttpSetService(o.positional.front(), service) || named;
    if (!named) throw UsageError("--header, --param and --cookie need the URL of a service");
}

}  // namespace

// Works in two passes: the loop only records arguments and the first mistake, then the checks and
// library settings run over the collected values, each throwing UsageError at the first bad value.
CliOptions parseCliOptions(int argc, char** argv, int first, const std::vector<std::string>& valueOptions,
                           const std::vector<std::string>& flagOptions) {
    CliOptions o;
    // Copies, so the common options can be appended without changing the caller's lists.
    std::vector<std::string> withValue = valueOptions, flags = flagOptions;
    for (const char* common : {"all-edge-tiles", "http1.1", "http2-prior-knowledge", "no-proxy-env"})
        flags.push_back(common);
    for (const char* common : {"timeout", "user", "password", "log-level", "min-rate", "deadline", "max-answer", "max-pixels", "max-depth",
                               "max-tiles", "cache-dir", "cache-size", "retries", "retry-wait", "proxy", "no-proxy",
                               "proxy-user", "header", "param", "cookie", "cookie-file", "cert", "key", "pass",
                               "cacert", "capath", "compress"})
        withValue.push_back(common);
    // The first mistake is reported only once the whole line is read: --help anywhere wins.
    std::string mistake;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // Help returns at once with an otherwise empty result: none of the checks or library
        // settings below run.
        if (a == "-h" || a == "--help") {
            o.help = true;
            return o;
        }
        // Rewritten before the other checks, so -o FILE, --o FILE and --o=FILE all store the value
        // under "o".
        if (a == "-o") a = "--o";  // the one short option: the output file
        // A lone "-", any text not starting with '-', and "--" itself are kept as positionals;
        // "--" does not end option parsing, so options after it are still read.
        if (a.size() < 2 || a[0] != '-' || a == "--") {
            o.positional.push_back(a);
            continue;
        }
        // Any other single-dash argument, such as -v, is an unknown option.
        if (a.rfind("--", 0) != 0) {
            if (mistake.empty()) mistake = "unknown option '" + a + "'";
            continue;
        }
        std::string name = a.substr(2), val;
        // Split at the first '=', so --param=a=b gives name "param" and value "a=b".
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            val = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (listed(withValue, name)) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    if (mistake.empty()) mistake = "option " + spelled(name) + " needs a value";
                    continue;
                }
                // The next argument is taken as the value whatever it looks like, so --header -x
                // stores "-x".
                val = argv[++i];
            }
            // values keeps the last occurrence for single reads, while repeated keeps every
            // occurrence in order for valuesOf.
            o.values[name] = val;
            o.repeated[name].push_back(val);
        } else if (listed(flags, name) && !inlineValue) {
            o.flags[name] = true;
        } else if (mistake.empty()) {
            mistake = listed(flags, name) ? "option --" + name + " takes no value"
                                                : "unknown option '--" + name + "'";
        }
    }
    if (!mistake.empty()) throw UsageError(mistake);
    if (o.has("timeout")) {
        char* end = nullptr;
        const std::string& text = o.value("timeout");
        // strtol stops at the first non-digit, and *end must then be the terminator, so "10s" is
        // refused while 0 to 86400 seconds are accepted.
        long t = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || !end || *end || t < 0 || t > 86400)
            throw UsageError("--timeout needs a number of seconds");
        o.timeout = static_cast<int>(t);
    }
    // Bounds of every exchange, process-wide as the library keeps them.
    VxHttpLimits limits = vxHttpLimits();
    // Accepts only decimal text from 0 to most, all of it consumed: whole("retries", 10) refuses
    // "11" and "3x". It is called only after has(), because a missing option would read as "".
    auto whole = [&o](const char* name, long long most) {
        const std::string& text = o.value(name);
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || v < 0 || v > most)
            throw UsageError(std::string("--") + name + " needs a whole number from 0 to " + std::to_string(most));
        return v;
    };
    if (o.has("min-rate")) limits.minimumRate = static_cast<long>(whole("min-rate", 1LL << 30));
    if (o.has("deadline")) limits.deadline = static_cast<int>(whole("deadline", 7 * 86400));
    // Counted in units of 2^20 bytes: 5 becomes 5 << 20 = 5242880 bytes.
    if (o.has("max-answer")) limits.maximumAnswer = static_cast<size_t>(whole("max-answer", 1 << 20)) << 20;
    vxHttpSetLimits(limits);
    if (o.has("max-pixels")) VxRaster::maximumImagePixels(static_cast<unsigned long long>(whole("max-pixels", 1LL << 32)));
    if (o.has("max-tiles")) VxOgcWmtsLayer::maximumTiles(static_cast<size_t>(whole("max-tiles", 1LL << 24)));
    // A program asks only for the tiles a view shows, unless told otherwise.
    VxOgcWmtsLayer::onlyTouchedTiles(!o.flag("all-edge-tiles"));
    if (o.has("max-depth")) {
        // whole allows 0, so the depth is checked again for at least 1; the upper bound comes from
        // the XML utilities.
        const long long depth = whole("max-depth", VxXmlUtilities::kMaxSettableDepth);
        if (depth < 1) throw UsageError("--max-depth needs a whole number from 1 to " +
                                        std::to_string(VxXmlUtilities::kMaxSettableDepth));
        VxXmlUtilities::maximumDepth(static_cast<int>(depth));
    }
    // The retry settings are read and written back only when one of the two options is given, so
    // the library's own values stay otherwise.
    if (o.has("retries") || o.has("retry-wait")) {
        VxHttpRetries retries = vxHttpRetries();
        if (o.has("retries")) retries.count = static_cast<int>(whole("retries", 10));
        if (o.has("retry-wait")) retries.longestWait = static_cast<int>(whole("retry-wait", 3600));
        vxHttpSetRetries(retries);
    }
    // Checked before the cache block, so a size without a directory is a usage error whatever else
    // is given.
    if (o.has("cache-size") && !o.has("cache-dir")) throw UsageError("--cache-size needs --cache-dir");
    if (o.has("cache-dir")) {
        VxHttpCacheSettings cache;
        cache.directory = o.value("cache-dir");
        if (cache.directory.empty()) throw UsageError("--cache-dir needs a directory");
        // In units of 2^20 bytes, shifted as long long: 512 gives 536870912 bytes.
        if (o.has("cache-size")) cache.maximumBytes = whole("cache-size", 1 << 20) << 20;
        // The cache command opens the directory itself; the others fail at once when it is unusable.
        if (!o.flag("clear") && !o.flag("stats") && !vxHttpSetCache(cache))
            throw std::runtime_error("the HTTP cache in " + cache.directory + " cannot be used");
    }
    // A missing --user or --password gives an empty string, the default of value.
    o.user = o.value("user");
    o.password = o.value("password");
    // Credentials written into a service's URL are taken off it here (--user and --password
    // win over them): what the commands keep, show and save is the URL without them, and
    // save leaves their password out of the file as it does --password.
    for (const char* service : {"wms", "wmts", "ogcapi", "xyz"}) {
        if (!o.has(service)) continue;
        std::string url = o.value(service);
        // Only when credentials were taken off is the stored URL replaced, so later reads of the
        // option see the stripped URL.
        if (vxTakeUrlCredentials(url, o.user, o.password)) o.values[service] = url;
    }
    // Runs after the credentials are stripped, so the service settings are registered under the
    // URLs without them.
    applyNetworkOptions(o);
    // The program's pictures favour speed: a map is written once and looked at.
    const std::string compress = o.value("compress", "fast");
    if (compress == "fast") VxPngHandler::compression(VxPngHandler::Compression::Fast);
    else if (compress == "default") VxPngHandler::compression(VxPngHandler::Compression::Default);
    else if (compress == "best") VxPngHandler::compression(VxPngHandler::Compression::Best);
    else throw UsageError("--compress must be fast, default or best");
    // Without --log-level the engine log stays quiet: failures reach the user as the
    // program's own one-line message.
    const std::string level = o.value("log-level", "none");
    // A level one past Error, so that no engine message reaches the log.
    if (level == "none") VxLog::logLevel(VxLog::Error + 1);
    else if (level == "debug") VxLog::logLevel(VxLog::Debug);
    else if (level == "info") VxLog::logLevel(VxLog::Info);
    else if (level == "warning") VxLog::logLevel(VxLog::Warning);
    else if (level == "error") VxLog::logLevel(VxLog::Error);
    else throw UsageError("--log-level must be debug, info, warning or error");
    return o;
}

// Parses as a double, so "3.0" is accepted as 3 while "3.5" fails the floor test; the range test
// also runs on the double, so a huge value is refused before the int cast. With min 1, max 100 and
// unit " frames", "0" gives "--n needs 1 to 100 frames" for an option n.
int wholeOption(const CliOptions& o, const std::string& name, int min, int max, int def, const char* unit) {
    if (!o.has(name)) return def;
    bool ok = false;
    const double n = VxStringUtils::atof(VxString(o.value(name)), ok);
    if (!ok || n < min || n > max || n != std::floor(n))
        throw UsageError("--" + name + " needs " + std::to_string(min) + " to " + std::to_string(max) + unit);
    return static_cast<int>(n);
}

// vxogc cache: looks after a persistent HTTP cache directory.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "commands.h"
#include "ogc/http/cache.h"

int cmdCache(const CliOptions& o) {
    // Comparing the two flags rejects both the case where neither is given and the case where both
    // are, so exactly one of the two actions runs.
    if (o.flag("stats") == o.flag("clear")) throw UsageError("give one of --stats and --clear");
    if (o.positional.size() != 1) throw UsageError("give the cache directory");
    struct stat st;
    // The cache file must already exist before the cache object is made, so a directory without
    // one is an error rather than something the command goes on to clear or count.
    if (::stat(VxHttpCache::fileIn(o.positional[0]).c_str(), &st) != 0)
        throw std::runtime_error("no HTTP cache in " + o.positional[0]);
    VxHttpCache cache(o.positional[0]);
    if (o.flag("clear")) {
        cache.clear();
        std::cout << "cleared " << VxHttpCache::fileIn(o.positional[0]) << "\n";
        return 0;
    }
    const VxHttpCache::Stats s = cache.stats();
    // With 3 hits and 1 miss, asked is 4 and the ratio prints as 75.0%; when nothing was ever
    // asked, the ratio is 0.0% instead of a division by zero.
    const long long asked = s.hits + s.misses;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", asked ? 100.0 * double(s.hits) / double(asked) : 0.0);
    std::cout << "entries    " << s.entries << "\n"
              << "bytes      " << s.bytes << "\n"
              << "hits       " << s.hits << "\n"
              << "misses     " << s.misses << "\n"
              << "hit ratio  " << ratio << "\n";
    return 0;
}

#pragma once
// A persistent cache of HTTP answers in one SQLite database, shared by every thread and
// process that opens the same directory. It keeps answers as HTTP's caching rules allow a
// private cache to (RFC 9111) and decides when a stored answer may be served unasked, when
// it must be revalidated, and when it must not be used at all.
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vx/export.h"


struct sqlite3;

// The header fields of an answer that its caching depends on, lower-case names.
struct VX_EXPORT VxHttpHeaders {
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of name; several fields of one name are joined with ", ".
    std::string get(const std::string& name) const;
    bool has(const std::string& name) const;
    void set(const std::string& name, const std::string& value);  // replaces every field of that name
    std::string serialized() const;
    static VxHttpHeaders parse(const std::string& text);
};

struct VX_EXPORT VxHttpCacheEntry {
    uint32_t xml = 0;
    std::string contentType;
    std::string body;
    VxHttpHeaders headers;
    int64_t requestTime = 0;   // seconds since the epoch: the request went out
    int64_t responseTime = 0;  // the answer arrived

    // Seconds the answer stays fresh after it was made (max-age, Expires - Date, or a tenth of
    // its age at Last-Modified, up to a day); 0 when it must be revalidated before every use.
    int64_t freshnessLifetime() const;
    // Its age at now, corrected for the time the exchange took.
    int64_t currentAge(int64_t now) const;
    bool fresh(int64_t now) const { return freshnessLifetime() > currentAge(now); }
    bool hasValidator() const { return headers.has("etag") || headers.has("last-modified"); }
    // must-revalidate or no-cache: never served stale, even when the server is out of reach.
    bool mustRevalidate() const;
    // Takes the fields a 304 answer carries (freshness and validators) into this entry.
    void refresh(const VxHttpHeaders& notModified, int64_t requestTime, int64_t responseTime);
};

// Whether an answer with these header fields may be stored and be of any later use.
VX_EXPORT bool vxHttpStorable(const VxHttpHeaders& headers);

class VX_EXPORT VxHttpCache {
public:
    struct Stats {
        long long entries = 0, bytes = 0, hits = 0, misses = 0;
    };

    // Opens (or creates) the database in directory; a file there that is not a readable cache
    // is moved aside with one WARNING and a fresh one started. Throws std::runtime_error when
    // the directory cannot hold a cache at all.
    explicit VxHttpCache(const std::string& directory, long long maximumBytes = 256LL << 20,
                         long long maximumEntry = 16LL << 20);
    ~VxHttpCache();
    VxHttpCache(const VxHttpCache&) = delete;
    VxHttpCache& operator=(const VxHttpCache&) = delete;

    static std::string fileIn(const std::string& directory);

    // The stored answer for key; false when there is none (counted as a miss when count).
    bool lookup(const std::string& key, VxHttpCacheEntry& entry);
    // Stores (or replaces) the answer and keeps the budget by evicting the least recently
    // used answers. An answer above the entry limit is not stored (and an older one dropped).
    void store(const std::string& key, const VxHttpCacheEntry& entry);
    void forget(const std::string& key);
    // Counts an answer served from the store (a fresh one or one the server confirmed).
    void countHit();
    void countMiss();
    void clear();
    Stats stats();
    long long maximumBytes() const { return maximumBytes_; }

private:
    // False when the file cannot be used now; foreign_ then says whether it holds something
    // else than a cache (or a broken one), which is the only case for moving it aside.
    bool open();
    void moveAside(const std::string& reason);
    bool execute(const char* sql);
    // Runs body in a write transaction; on a database found broken, starts afresh once.
    template <class Body> bool write(const char* what, Body body);
    bool broken(int rc) const;

    std::recursive_mutex mutex_;
    std::string directory_, file_;
    long long maximumBytes_, maximumEntry_;
    sqlite3* db_ = nullptr;
    bool foreign_ = false;
};

// The process-wide cache that HTTP exchanges consult, set by the host application.
struct VX_EXPORT VxHttpCacheSettings {
    std::string directory;                // empty: no persistent cache (the default)
    long long maximumBytes = 256LL << 20;  // the budget of the whole cache
    long long maximumEntry = 16LL << 20;   // larger answers are not stored
    // Answers to requests with credentials (a user, or a service's headers, parameters or
    // cookie) are stored only when this is on: the directory may be shared by users. The key
    // holds the user name, never the password nor any of the service's values.
    bool storeWithCredentials = false;
    // When the server cannot be reached, a stale answer (unless its server forbade it) is
    // served instead of failing.
    bool staleWhenUnreachable = false;
};
// False, with the reason logged, when the directory cannot hold a cache; the cache is then off.
VX_EXPORT bool vxHttpSetCache(const VxHttpCacheSettings& settings);
VX_EXPORT VxHttpCacheSettings vxHttpCacheSettings();
// The cache in use, or null.
VX_EXPORT std::shared_ptr<VxHttpCache> vxHttpCache();

/*
 * Stores HTTP answers in one SQLite file and judges their freshness from their header fields.
 * VxHttpHeaders keeps fields as lower-case name/value pairs and round-trips them through a "name:
 * value" text stored beside each body. VxHttpCacheEntry computes lifetime and age from those
 * fields and its two timestamps. VxHttpCache opens or creates the file and moves aside one it
 * cannot use. Every change goes through write(), which runs it in an immediate transaction and
 * retries once on a fresh file after corruption. A logical clock and a byte counter kept in the
 * file drive least-recently-used eviction.
 */
#include "ogc/http/cache.h"

#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <chrono>

#include "vx/log.h"

namespace {

// "VXHC": tells our database from any other SQLite file left in the directory.
const int kApplicationId = 0x56584843;
const int kSchemaVersion = 1;
// How long a call waits on another connection's lock before SQLite gives up with busy.
const int kBusyTimeoutMs = 5000;
// Upper bound in seconds (one day) on the lifetime guessed from Last-Modified.
const int64_t kHeuristicCap = 24 * 3600;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only spaces and tabs are stripped; an all-blank string gives "".
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// -1 when absent or unreadable, as RFC 9111 asks an invalid date to be treated.
int64_t httpDate(const VxHttpHeaders& h, const char* name) {
    if (!h.has(name)) return -1;
    // curl_getdate gives -1 for text it cannot parse; any negative time is reported as absent.
    const time_t t = curl_getdate(h.get(name).c_str(), nullptr);
    return t < 0 ? -1 : static_cast<int64_t>(t);
}

// The Cache-Control directives, lower-case, each with its value (quotes removed).
std::vector<std::pair<std::string, std::string>> directives(const VxHttpHeaders& h) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string all = h.get("cache-control") + (h.has("pragma") ? ", " + h.get("pragma") : std::string());
    size_t pos = 0;
    // "<=" lets the item after the last comma be read; an empty string yields one empty item,
    // skipped, and the loop ends with pos at 1.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos) comma = all.size();
        const std::string item = trim(all.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        // Example: `max-age="60", Private` gives ("max-age", "60") and ("private", ""); with no
        // '=', substr(0, npos) takes the whole item as the name.
        std::string value = eq == std::string::npos ? std::string() : trim(item.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        out.emplace_back(lower(trim(item.substr(0, eq))), value);
    }
    return out;
}

bool hasDirective(const VxHttpHeaders& h, const char* name, std::string* value = nullptr) {
    for (const auto& d : directives(h))
        if (d.first == name) {
            if (value) *value = d.second;
            return true;
        }
    return false;
}

// A delta-seconds value; -1 when it is not one.
int64_t seconds(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (s.size() > 10) return int64_t(1) << 31;  // "a very large value" caps at 2^31
    // At most ten digits reach here, so strtoll cannot overflow int64_t.
    return std::strtoll(s.c_str(), nullptr, 10);
}

// Owns one prepared statement and finalizes it on leaving scope. rc keeps the prepare result, and
// step() returns it instead of stepping, so a failed prepare reaches callers as its SQLite code
// for broken() to judge.
struct Statement {
    sqlite3_stmt* s = nullptr;
    int rc;
    Statement(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
    void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    void blob(int i, const std::string& v) { sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    int step() { return rc == SQLITE_OK ? sqlite3_step(s) : rc; }
    std::string column(int i) {
        const void* p = sqlite3_column_blob(s, i);
        // A NULL column and a zero-length blob both come back as an empty string.
        return p ? std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(s, i))) : std::string();
    }
};

// The triggers keep counters.bytes equal to the summed sizes of the rows, so eviction reads one
// value instead of summing. INSERT OR IGNORE keeps existing counters when the schema runs again on
// a file already set up.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS answers(key TEXT PRIMARY KEY, xml INTEGER, content_type TEXT, body BLOB,"
    " headers TEXT, request_time INTEGER, response_time INTEGER, used INTEGER, size INTEGER);"
    "CREATE INDEX IF NOT EXISTS answers_used ON answers(used);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER);"
    "INSERT OR IGNORE INTO counters VALUES('hits', 0), ('misses', 0), ('bytes', 0), ('clock', 0);"
    "CREATE TRIGGER IF NOT EXISTS answers_in AFTER INSERT ON answers BEGIN"
    " UPDATE counters SET value = value + NEW.size WHERE name = 'bytes'; END;"
    "CREATE TRIGGER IF NOT EXISTS answers_out AFTER DELETE ON answers BEGIN"
    " UPDATE counters SET value = value - OLD.size WHERE name = 'bytes'; END;";

}  // namespace

// Names match exactly, so callers pass lower-case names as parse() makes them. Example: fields
// ("vary", "a") and ("vary", "b") give "a, b"; a missing name gives "".
std::string VxHttpHeaders::get(const std::string& name) const {
    std::string out;
    for (const auto& f : fields)
        if (f.first == name) out += (out.empty() ? "" : ", ") + f.second;
    return out;
}

bool VxHttpHeaders::has(const std::string& name) const {
    for (const auto& f : fields)
        if (f.first == name) return true;
    return false;
}

// The new field goes to the end, so replacing one moves it after the others.
void VxHttpHeaders::set(const std::string& name, const std::string& value) {
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; }),
                 fields.end());
    fields.emplace_back(name, value);
}

std::string VxHttpHeaders::serialized() const {
    std::string out;
    for (const auto& f : fields) out += f.first + ": " + f.second + "\n";
    return out;
}

// Each line splits at its first colon, so values holding colons survive; lines with no colon or a
// leading one are dropped. Names are lower-cased, values keep their case.
VxHttpHeaders VxHttpHeaders::parse(const std::string& text) {
    VxHttpHeaders h;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0)
            h.fields.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return h;
}

int64_t VxHttpCacheEntry::freshnessLifetime() const {
    // Checked first: no-cache makes the lifetime 0 whatever max-age or Expires say.
    if (hasDirective(headers, "no-cache")) return 0;
    std::string value;
    if (hasDirective(headers, "max-age", &value)) return std::max<int64_t>(0, seconds(value));
    // Date falls back to responseTime when it is absent or unreadable.
    const int64_t date = httpDate(headers, "date") >= 0 ? httpDate(headers, "date") : responseTime;
    if (headers.has("expires")) {
        const int64_t expires = httpDate(headers, "expires");
        // Example: Date 1000 and Expires 4600 give 3600; an unreadable Expires gives 0.
        return expires < 0 ? 0 : std::max<int64_t>(0, expires - date);
    }
    const int64_t modified = httpDate(headers, "last-modified");
    // Example: Date 1000000 with Last-Modified 999000 gives 100 seconds; with Last-Modified 0 it
    // gives min(86400, 100000) = 86400.
    if (modified >= 0 && modified < date) return std::min(kHeuristicCap, (date - modified) / 10);
    return 0;
}

int64_t VxHttpCacheEntry::currentAge(int64_t now) const {
    const int64_t date = httpDate(headers, "date");
    const int64_t apparent = date < 0 ? 0 : std::max<int64_t>(0, responseTime - date);
    const int64_t age = headers.has("age") ? std::max<int64_t>(0, seconds(headers.get("age"))) : 0;
    const int64_t corrected = age + (responseTime - requestTime);
    // Example: requestTime 100, responseTime 102, Date 101, Age 5, now 112: apparent 1, corrected
    // 5 + 2 = 7, so 7 + (112 - 102) = 17.
    return std::max(apparent, corrected) + std::max<int64_t>(0, now - responseTime);
}

bool VxHttpCacheEntry::mustRevalidate() const {
    return hasDirective(headers, "must-revalidate") || hasDirective(headers, "no-cache") ||
           hasDirective(headers, "proxy-revalidate");
}

void VxHttpCacheEntry::refresh(const VxHttpHeaders& notModified, int64_t requested, int64_t received) {
    // A 304 carries the fields that would have come with a 200; its framing fields do not
    // describe the stored body.
    for (const auto& f : notModified.fields)
        if (f.first != "content-length" && f.first != "content-type" && f.first != "content-encoding")
            headers.set(f.first, notModified.get(f.first));
    // An Age the earlier answer carried no longer applies unless the new one repeats it.
    if (!notModified.has("age")) headers.set("age", "0");
    // The entry's times become those of the 304 exchange, so currentAge counts from it.
    requestTime = requested;
    responseTime = received;
}

bool vxHttpStorable(const VxHttpHeaders& headers) {
    if (hasDirective(headers, "no-store")) return false;
    if (trim(headers.get("vary")) == "*") return false;
    // At least a validator, an explicit lifetime or no-cache must be present; otherwise nothing is
    // stored.
    return headers.has("etag") || headers.has("last-modified") || hasDirective(headers, "max-age") || headers.has("expires") ||
           hasDirective(headers, "no-cache");
}

std::string VxHttpCache::fileIn(const std::string& directory) {
    return (directory.empty() ? std::string(".") : directory) + "/http-cache.sqlite";
}

VxHttpCache::VxHttpCache(const std::string& directory, long long maximumBytes, long long maximumEntry)
    : directory_(directory), file_(fileIn(directory)), maximumBytes_(maximumBytes), maximumEntry_(maximumEntry) {
    // EEXIST is accepted so an existing directory is reused; mode 0700 applies only to one created
    // here.
    if (!directory.empty() && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create the cache directory " + directory + ": " + std::strerror(errno));
    // Another process may be setting up the same new file or holding a lock: that is waited
    // out, and only a file that holds something else is moved aside.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (open()) return;
        if (foreign_) {
            moveAside("it is not a readable cache");
            if (open()) return;
            // A file still unusable after one move aside is not tried again; the constructor
            // throws.
            break;
        }
        // Waits 50, 100, 200 and 400 ms after the four failed tries, 750 ms in all, before
        // throwing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
    }
    throw std::runtime_error("cannot open the HTTP cache " + file_);
}

VxHttpCache::~VxHttpCache() {
    if (db_) sqlite3_close_v2(db_);
}

bool VxHttpCache::broken(int rc) const {
    // Extended result codes keep the primary code in their low byte, so their corrupt variants
    // count too.
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool VxHttpCache::execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool VxHttpCache::open() {
    // open() runs again after moveAside or a failed try, so any earlier handle is closed and
    // foreign_ reset first.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    foreign_ = false;
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A corrupt or non-database code sets foreign_; a busy or locked failure leaves it false, and
    // the constructor waits and retries.
    auto failed = [this](int rc) {
        foreign_ = broken(rc);
        return false;
    };
    // Reading the header is the first touch of the file: a foreign one fails here.
    int appId = 0, others = 0;
    {
        Statement id(db_, "PRAGMA application_id");
        const int rc = id.step();
        if (rc != SQLITE_ROW) return failed(rc);
        appId = sqlite3_column_int(id.s, 0);
        Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE name NOT IN ('answers', 'counters',"
                              " 'answers_used', 'answers_in', 'answers_out', 'sqlite_autoindex_answers_1',"
                              " 'sqlite_autoindex_counters_1')");
        const int trc = tables.step();
        if (trc != SQLITE_ROW) return failed(trc);
        others = sqlite3_column_int(tables.s, 0);
    }
    // Id zero with only this schema's object names means a new file or one whose setup was cut
    // short; any other id, or other objects, means the file is used for something else.
    if (appId != kApplicationId && (appId != 0 || others > 0)) {
        foreign_ = true;
        return false;
    }
    // WAL lets readers in other processes go on while one process writes.
    if (!execute("PRAGMA journal_mode=WAL") || !execute("PRAGMA synchronous=NORMAL"))
        return failed(sqlite3_errcode(db_));
    // An existing cache is probed by reading answers, so corruption shows up while opening rather
    // than at the first write.
    if (appId == kApplicationId)
        return execute("SELECT count(*) FROM answers") || failed(sqlite3_errcode(db_));
    // The schema is idempotent, so a process that set the file up meanwhile changes nothing.
    const std::string init = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA application_id=" +
                             std::to_string(kApplicationId) + ";PRAGMA user_version=" +
                             std::to_string(kSchemaVersion) + ";COMMIT;";
    // BEGIN IMMEDIATE takes the write lock before anything is checked, so two processes setting up
    // the same new file run one after the other.
    if (execute(init.c_str())) return true;
    const int rc = sqlite3_errcode(db_);
    // The transaction may still be open after a failed statement; it is rolled back before the
    // handle is used again.
    execute("ROLLBACK");
    return failed(rc);
}

void VxHttpCache::moveAside(const std::string& reason) {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    // The suffix is the current time in seconds, so two moves within one second share a name.
    const std::string aside = file_ + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::rename(file_.c_str(), aside.c_str());
    // The -wal and -shm files belong to the old database; removing them lets a fresh file at the
    // same path start without them.
    std::remove((file_ + "-wal").c_str());
    std::remove((file_ + "-shm").c_str());
    VxLog::logf(VxLog::Warning, "HTTP cache %1% moved aside to %2%: %3%; a fresh cache is started", file_, aside,
                reason);
}

template <class Body>
bool VxHttpCache::write(const char* what, Body body) {
    // The second round runs only after a corrupt file was moved aside and reopened.
    for (int round = 0; round < 2; ++round) {
        int rc = SQLITE_ERROR;
        if (db_ && (rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) == SQLITE_OK) {
            rc = body();
            // body returns SQLite codes; SQLITE_DONE from a final step counts as success like
            // SQLITE_OK.
            if (rc == SQLITE_OK || rc == SQLITE_DONE) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) return true;
            execute("ROLLBACK");
        }
        // With db_ null, rc stays SQLITE_ERROR, which is not broken, so a closed cache only logs.
        if (round == 0 && db_ && broken(rc)) {
            moveAside("it is corrupt");
            if (open()) continue;
        }
        VxLog::logf(VxLog::Warning, "HTTP cache %1% could not %2%: %3%", file_, what,
                    db_ ? sqlite3_errmsg(db_) : "not open");
        return false;
    }
    return false;
}

bool VxHttpCache::lookup(const std::string& key, VxHttpCacheEntry& entry) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return false;
    int rc;
    {
        // The statement lives in this block so it is finalized before write() starts a transaction
        // on the same handle.
        Statement q(db_, "SELECT xml, content_type, body, headers, request_time, response_time FROM answers"
                         " WHERE key = ?");
        q.text(1, key);
        rc = q.step();
        if (rc == SQLITE_ROW) {
            entry.xml = static_cast<uint32_t>(sqlite3_column_int(q.s, 0));
            entry.contentType = q.column(1);
            entry.body = q.column(2);
            entry.headers = VxHttpHeaders::parse(q.column(3));
            entry.requestTime = sqlite3_column_int64(q.s, 4);
            entry.responseTime = sqlite3_column_int64(q.s, 5);
        }
    }
    if (rc != SQLITE_ROW) {
        // write() with an empty body moves the file aside and reopens it if starting its
        // transaction also reports corruption.
        if (broken(rc)) write("read", [] { return SQLITE_OK; });
        return false;
    }
    // Recency is a logical clock kept in the file, so every process orders uses alike.
    write("note a use", [&] {
        // Bumping the clock and reading it in one transaction gives this use a stamp above every
        // earlier one; a failure here is only logged, and the entry is still returned.
        if (!execute("UPDATE counters SET value = value + 1 WHERE name = 'clock'")) return sqlite3_errcode(db_);
        Statement u(db_, "UPDATE answers SET used = (SELECT value FROM counters WHERE name = 'clock') WHERE key = ?");
        u.text(1, key);
        return u.step();
    });
    return true;
}

void VxHttpCache::store(const std::string& key, const VxHttpCacheEntry& entry) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string headers = entry.headers.serialized();
    // The same figure the bytes counter sums: key, content type, serialized headers and body.
    const long long size = static_cast<long long>(entry.body.size() + headers.size() + key.size() +
                                                  entry.contentType.size());
    write("store an answer", [&] {
        // The old row goes first so its size leaves the bytes counter before the budget check.
        Statement drop(db_, "DELETE FROM answers WHERE key = ?");
        drop.text(1, key);
        int rc = drop.step();
        if (rc != SQLITE_DONE) return rc;
        // Returning SQLITE_OK commits the delete, so an oversized answer leaves no stored answer
        // for its key.
        if (size > maximumEntry_ || size > maximumBytes_) return SQLITE_OK;
        // The least recently used answers go until the new one fits the budget.
        Statement evict(db_,
                        "DELETE FROM answers WHERE key IN (SELECT key FROM answers ORDER BY used LIMIT 1)"
                        " AND (SELECT value FROM counters WHERE name = 'bytes') + ? > ?");
        // Example: budget 100, bytes 90, new size 30: 120 > 100 deletes the least used answer; if
        // it held 20, 70 + 30 = 100 is not over, no row goes, and the loop ends. An empty table
        // ends it too.
        for (;;) {
            // reset lets the same statement step again; the parameters are bound anew each pass.
            sqlite3_reset(evict.s);
            evict.integer(1, size);
            evict.integer(2, maximumBytes_);
            rc = evict.step();
            if (rc != SQLITE_DONE) return rc;
            if (sqlite3_changes(db_) == 0) break;
        }
        // The new answer gets a stamp above all others, making it the last candidate for eviction.
        if (!execute("UPDATE counters SET value = value + 1 WHERE name = 'clock'")) return sqlite3_errcode(db_);
        Statement put(db_, "INSERT INTO answers VALUES(?, ?, ?, ?, ?, ?, ?,"
                           " (SELECT value FROM counters WHERE name = 'clock'), ?)");
        put.text(1, key);
        put.integer(2, entry.xml);
        put.text(3, entry.contentType);
        put.blob(4, entry.body);
        put.text(5, headers);
        put.integer(6, entry.requestTime);
        put.integer(7, entry.responseTime);
        put.integer(8, size);
        return put.step();
    });
}

void VxHttpCache::forget(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    write("drop an answer", [&] {
        Statement drop(db_, "DELETE FROM answers WHERE key = ?");
        drop.text(1, key);
        return drop.step();
    });
}

void VxHttpCache::countHit() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    write("count a hit", [&] { return execute("UPDATE counters SET value = value + 1 WHERE name = 'hits'")
                                          ? SQLITE_OK : sqlite3_errcode(db_); });
}

void VxHttpCache::countMiss() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    write("count a miss", [&] { return execute("UPDATE counters SET value = value + 1 WHERE name = 'misses'")
                                           ? SQLITE_OK : sqlite3_errcode(db_); });
}

void VxHttpCache::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    write("clear", [&] {
        // UPDATE without WHERE zeroes all four counters, the clock included, so recency stamps
        // restart.
        return execute("DELETE FROM answers; UPDATE counters SET value = 0") ? SQLITE_OK : sqlite3_errcode(db_);
    });
    // Unchecked and outside write(): truncates the WAL file, then VACUUM rebuilds the main file to
    // give freed pages back.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
    execute("VACUUM");
}

VxHttpCache::Stats VxHttpCache::stats() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Stats s;
    if (!db_) return s;
    // Bytes are summed from the rows here, not read from the counter; a failed query leaves the
    // zero defaults.
    Statement q(db_, "SELECT (SELECT count(*) FROM answers), (SELECT coalesce(sum(size), 0) FROM answers),"
                     " (SELECT value FROM counters WHERE name = 'hits'),"
                     " (SELECT value FROM counters WHERE name = 'misses')");
    if (q.step() == SQLITE_ROW) {
        s.entries = sqlite3_column_int64(q.s, 0);
        s.bytes = sqlite3_column_int64(q.s, 1);
        s.hits = sqlite3_column_int64(q.s, 2);
        s.misses = sqlite3_column_int64(q.s, 3);
    }
    return s;
}

namespace {
// Guards the settings and the pointer only; each cache has its own mutex.
std::mutex g_cacheMutex;
VxHttpCacheSettings g_cacheSettings;
std::shared_ptr<VxHttpCache> g_cache;
}  // namespace

bool vxHttpSetCache(const VxHttpCacheSettings& settings) {
    std::shared_ptr<VxHttpCache> cache;
    bool ok = true;
    // The cache is built before the lock is taken, so opening's waits and retries do not block
    // vxHttpCache() callers.
    if (!settings.directory.empty()) {
        try {
            cache = std::make_shared<VxHttpCache>(settings.directory, settings.maximumBytes, settings.maximumEntry);
        } catch (const std::exception& e) {
            VxLog::logf(VxLog::Error, "HTTP cache not used: %1%", e.what());
            ok = false;
        }
    }
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cacheSettings = settings;
    // The stored settings then show no directory, reporting the cache as off.
    if (!ok) g_cacheSettings.directory.clear();
    // Holders of the previous cache keep it alive through their shared_ptr until they drop it.
    g_cache = cache;
    return ok;
}

VxHttpCacheSettings vxHttpCacheSettings() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_cacheSettings;
}

std::shared_ptr<VxHttpCache> vxHttpCache() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_cache;
}

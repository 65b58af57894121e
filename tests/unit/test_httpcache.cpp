/*
 * Tests for the process-wide HTTP answer cache and the retry settings, run against a loopback
 * server that records every request it gets. Each test turns the cache or retries on with scoped
 * helpers that reset the settings to defaults on exit, and uses a fresh temporary directory. It
 * then checks how many requests reached the server and which messages were logged. The store-level
 * tests drive VxHttpCache directly: least-recently-used eviction under a byte budget, databases
 * left by writers killed mid-write, and a foreign file found where the database should be.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <atomic>
#include <string>

#include "ogc/http/exchange.h"
#include "ogc/http/cache.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"

namespace {

// Formats a time as an HTTP date in GMT for the Date, Expires and Last-Modified headers. gmtime_r
// fills a local tm, so concurrent calls do not share a static buffer.
std::string httpDate(time_t t) {
    char buf[64];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// mkdtemp replaces the XXXXXX in place and returns a unique new directory, which is copied into
// path before tmpl goes out of scope. The destructor removes the directory with everything the
// cache wrote into it.
struct CacheDir {
    std::string path;
    CacheDir() {
        char tmpl[] = "/tmp/vx-httpcache-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~CacheDir() { std::filesystem::remove_all(path); }
};

// The process-wide cache and retries for one test, put back as they were after.
struct CacheOn {
    // credentials maps to storeWithCredentials and stale to staleWhenUnreachable. EXPECT_TRUE
    // records a refused directory as a failure but lets the test continue.
    explicit CacheOn(const std::string& dir, bool credentials = false, bool stale = false) {
        VxHttpCacheSettings s;
        s.directory = dir;
        s.storeWithCredentials = credentials;
        s.staleWhenUnreachable = stale;
        EXPECT_TRUE(vxHttpSetCache(s));
    }
    ~CacheOn() { vxHttpSetCache(VxHttpCacheSettings()); }
};

struct RetriesOn {
    // The 120-second case in PoliteRetries, refused under the default longest of 30, shows that
    // longest bounds the Retry-After wait the client will honour.
    explicit RetriesOn(int count, int longest = 30) { vxHttpSetRetries({count, longest}); }
    ~RetriesOn() { vxHttpSetRetries(VxHttpRetries()); }
};

// Uses a 5-second timeout. The password "secret" is sent only with a non-empty user, so an empty
// user makes a request without credentials.
bool get(const std::string& url, VxHttpResponse& r, const std::string& user = "") {
    return httpGet(url, r, 5, user, user.empty() ? "" : "secret");
}

class HttpCacheTest : public ::testing::Test {
protected:
    // Keeps loopback requests away from any proxy set in the environment; the last argument
    // overwrites an existing value.
    HttpCacheTest() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    LoopbackServer server_;
    CacheDir dir_;
    LogCapture log_{VxLog::Info};
};

}  // namespace

// Each header combination a server may send, and what the next two exchanges must do.
TEST_F(HttpCacheTest, FreshnessAndRevalidation) {
    // Taken once, so every date in the table is relative to the same instant.
    const time_t now = std::time(nullptr);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool notModified;         // the server confirms a conditional request with 304
        int requestsAfterFirst;   // over the second and third exchange
        const char* conditional;  // the validator header the second request carries, if any
    } cases[] = {
        {"max-age", {{"Cache-Control", "max-age=3600"}}, false, 0, nullptr},
        {"expires", {{"Date", httpDate(now)}, {"Expires", httpDate(now + 3600)}}, false, 0, nullptr},
        {"heuristic", {{"Date", httpDate(now)}, {"Last-Modified", httpDate(now - 86400)}}, false, 0, nullptr},
        // Stale through Age: revalidated once; the 304's max-age makes it fresh again.
        {"age", {{"Cache-Control", "max-age=60"}, {"Age", "120"}, {"ETag", "\"v1\""}}, true, 1, "If-None-Match"},
        {"expired",
         {{"Date", httpDate(now - 7200)}, {"Expires", httpDate(now - 3600)}, {"Last-Modified", httpDate(now - 9000)}},
         true, 2, "If-Modified-Since"},
        {"no-cache", {{"Cache-Control", "no-cache, max-age=3600"}, {"ETag", "\"v1\""}}, true, 2, "If-None-Match"},
        {"changed", {{"Cache-Control", "max-age=0"}, {"ETag", "\"v0\""}}, false, 2, "If-None-Match"},
        {"no-store", {{"Cache-Control", "no-store, max-age=3600"}, {"ETag", "\"v1\""}}, false, 2, nullptr},
        {"vary", {{"Cache-Control", "max-age=3600"}, {"Vary", "*"}}, false, 2, nullptr},
        {"no freshness or validator", {}, false, 2, nullptr},
    };
    // In the age case, Age 120 exceeds max-age 60, so the second exchange revalidates; the 304
    // carries no Age, which gives 60 fresh seconds and a third exchange with no request (1 after
    // first). The expired and no-cache cases revalidate on both later exchanges (2).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and cache for each case, so one case's stored answer can never serve
        // another.
        CacheDir dir;
        CacheOn on(dir.path);
        int served = 0;
        // served counts only full answers, not 304s, so it tells whether a later body replaced the
        // first one.
        server_.on("/doc", [&](const httplib::Request& req, httplib::Response& res) {
            // The changed case sends an ETag but never answers 304, so every conditional request
            // gets a new body.
            if (c.notModified && (req.has_header("If-None-Match") || req.has_header("If-Modified-Since"))) {
                // A 304 repeats the answer's fields; its Age starts again.
                res.status = 304;
                for (const auto& h : c.headers)
                    if (h.first != "Age") res.set_header(h.first, h.second);
                return;
            }
            for (const auto& h : c.headers) res.set_header(h.first, h.second);
            res.set_content("<doc n=\"" + std::to_string(++served) + "\"/>", "text/xml");
        });
        // Clears the recorded requests so the count below covers only this case.
        server_.clearRequests();
        VxHttpResponse first, r;
        ASSERT_TRUE(get(server_.url("/doc"), first));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(get(server_.url("/doc"), r));
            EXPECT_EQ(r.xml, 1u);
            // A changed answer replaces the stored one; otherwise the first is what is served.
            EXPECT_EQ(r.data, served == 1 ? first.data : "<doc n=\"" + std::to_string(served) + "\"/>");
        }
        const auto reqs = server_.requests("/doc");
        // For example, age expects 2 requests and max-age expects 1.
        ASSERT_EQ(reqs.size(), size_t(1 + c.requestsAfterFirst));
        if (reqs.size() > 1) {
            // With no conditional expected, this checks that the second request carried no
            // If-None-Match. The no-store case has an ETag, but nothing was stored to revalidate.
            EXPECT_EQ(reqs[1].hasHeader(c.conditional ? c.conditional : "If-None-Match"), c.conditional != nullptr);
        }
        // Revalidation and refusals to store must never log an error.
        EXPECT_EQ(log_.texts(VxLog::Error), std::vector<std::string>());
    }
}

// The key holds the user; answers to requests with credentials, and POSTs, are not stored
// unless allowed.
TEST_F(HttpCacheTest, CredentialsAndPost) {
    // With max-age=3600, any answer that is stored serves all the later exchanges.
    server_.on("/doc", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content("<doc/>", "text/xml");
    });
    const struct {
        bool allow;
        bool post;
        const char* user;
        size_t requests;  // for three exchanges
    } cases[] = {{false, false, "ann", 3}, {true, false, "ann", 1}, {false, true, "", 3}, {false, false, "", 1}};
    for (const auto& c : cases) {
        CacheDir dir;
        CacheOn on(dir.path, c.allow);
        server_.clearRequests();
        VxHttpResponse r;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(c.post ? httpPost(server_.url("/doc"), "a=b", r, 5, c.user, "pw") : get(server_.url("/doc"), r, c.user));
        EXPECT_EQ(server_.requests("/doc").size(), c.requests) << c.user << c.allow << c.post;
        // Bob's credentials do not match the key stored for ann, so one more request reaches the
        // server.
        if (c.allow) {  // another user's request is another key
            ASSERT_TRUE(get(server_.url("/doc"), r, "bob"));
            EXPECT_EQ(server_.requests("/doc").size(), c.requests + 1);
        }
    }
}

// A stale answer stands in for an unreachable server only when allowed and not forbidden.
TEST_F(HttpCacheTest, StaleWhenUnreachable) {
    const struct {
        bool allow;
        const char* cacheControl;
        bool served;
    } cases[] = {{false, "max-age=0", false}, {true, "max-age=0", true}, {true, "max-age=0, must-revalidate", false}};
    for (const auto& c : cases) {
        CacheDir dir;
        CacheOn on(dir.path, false, c.allow);
        std::string url;
        {
            // The server is destroyed at the end of the block, so the second request to url cannot
            // connect.
            LoopbackServer gone;
            gone.on("/doc", [&](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", c.cacheControl);
                res.set_header("ETag", "\"a\"");
                res.set_content("<doc/>", "text/xml");
            });
            url = gone.url("/doc");
            VxHttpResponse r;
            ASSERT_TRUE(get(url, r));
        }
        // Drops the first exchange's messages so only the fallback's log line is counted.
        log_.clear();
        VxHttpResponse r;
        // get returns false when no stale answer is used in place of the unreachable server.
        EXPECT_EQ(get(url, r), c.served) << c.cacheControl;
        if (c.served) {
            EXPECT_EQ(r.data, "<doc/>");
        }
        EXPECT_EQ(log_.countContaining("a stale stored answer is used"), c.served ? 1u : 0u);
    }
}

TEST(HttpCacheStore, BudgetEvictsLeastRecentlyUsedAndRefusesLargeEntries) {
    CacheDir dir;
    // As the checks below show, 3500 is the total byte budget and 1500 the largest entry accepted.
    VxHttpCache cache(dir.path, 3500, 1500);
    VxHttpCacheEntry e;
    e.body.assign(1000, 'x');
    cache.store("a", e);
    cache.store("b", e);
    VxHttpCacheEntry got;
    ASSERT_TRUE(cache.lookup("a", got));  // b is now the least recently used
    cache.store("c", e);
    // Four 1000-byte bodies exceed 3500, so storing d evicts b, the least recently used entry.
    cache.store("d", e);
    EXPECT_TRUE(cache.lookup("a", got));
    EXPECT_FALSE(cache.lookup("b", got));
    EXPECT_TRUE(cache.lookup("d", got));
    EXPECT_LE(cache.stats().bytes, 3500);
    e.body.assign(2000, 'y');
    // Afterwards only a and c remain, which the count of 2 confirms.
    cache.store("d", e);  // too large: not stored, and the older answer is dropped
    EXPECT_FALSE(cache.lookup("d", got));
    EXPECT_EQ(cache.stats().entries, 2);
    cache.clear();
    EXPECT_EQ(cache.stats().entries, 0);
}

// A writer killed at any moment leaves a database that opens with every answer whole.
TEST(HttpCacheStore, SurvivesWritersKilledMidWrite) {
    CacheDir dir;
    LogCapture log(VxLog::Warning);
    // A fixed seed gives the same kill delays on every run.
    std::mt19937 random(42);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child stores without end and stops only at SIGKILL, so it never returns into the
        // test framework.
        if (child == 0) {
            VxHttpCache cache(dir.path, 1 << 20);
            for (int i = 0;; ++i) {
                VxHttpCacheEntry e;
                const std::string key = std::to_string(round) + "-" + std::to_string(i);
                // The body length and fill, and the etag, all follow from the key, so the parent
                // can check an entry without knowing how far the child got.
                e.body.assign(1000 + i % 5000, key.back());
                e.headers.set("etag", key);
                cache.store(key, e);
            }
        }
        usleep(std::uniform_int_distribution<int>(2000, 40000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Reopened only after waitpid, when no writer is left, with the same 1 MiB budget.
        VxHttpCache cache(dir.path, 1 << 20);
        const VxHttpCache::Stats s = cache.stats();
        EXPECT_LE(s.bytes, 1 << 20);
        // Every answer of the last round that made it is whole.
        for (int i = 0; i < 100000; ++i) {
            const std::string key = std::to_string(round) + "-" + std::to_string(i);
            VxHttpCacheEntry e;
            if (!cache.lookup(key, e)) continue;
            ASSERT_EQ(e.body, std::string(1000 + i % 5000, key.back())) << key;
            ASSERT_EQ(e.headers.get("etag"), key);
            // Missing keys are skipped; the scan ends at the first entry found past index 1000.
            if (i > 1000) break;
        }
    }
    // Capturing from Warning up, an empty log means no open found damage to report.
    EXPECT_EQ(log.texts(), std::vector<std::string>());  // nothing was found broken
}

TEST(HttpCacheStore, ForeignFileIsMovedAsideOnce) {
    CacheDir dir;
    // fileIn names the database file inside the directory; text is written there before the cache
    // opens it.
    std::ofstream(VxHttpCache::fileIn(dir.path)) << "not a database, but somebody's notes\n" << std::string(5000, 'n');
    LogCapture log(VxLog::Warning);
    VxHttpCache cache(dir.path);
    EXPECT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.countContaining("moved aside"), 1u);
    size_t aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir.path))
        aside += f.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 1u);
    VxHttpCacheEntry e, got;
    e.body = "kept";
    // After the move, a new database is in place and stores normally.
    cache.store("k", e);
    ASSERT_TRUE(cache.lookup("k", got));
    EXPECT_EQ(got.body, "kept");
}

// 503 with Retry-After twice, then 200; and the cases that must not be retried.
TEST_F(HttpCacheTest, PoliteRetries) {
    const struct {
        int retries;
        const char* retryAfter;
        bool post;
        bool ok;
        size_t requests;
    } cases[] = {
        {3, "0", false, true, 3},
        {0, "0", false, false, 1},      // off by default
        {3, "0", true, false, 1},       // never a POST
        {3, "120", false, false, 1},    // longer than the longest wait
        {3, nullptr, false, false, 1},  // no Retry-After
    };
    for (const auto& c : cases) {
        RetriesOn on(c.retries);
        int calls = 0;
        server_.on("/busy", [&](const httplib::Request&, httplib::Response& res) {
            // The first two calls get 503 and the third gets 200, so a success takes exactly 3
            // requests: the original plus 2 retries.
            if (++calls <= 2) {
                res.status = 503;
                if (c.retryAfter) res.set_header("Retry-After", c.retryAfter);
                res.set_content("busy", "text/plain");
                return;
            }
            res.set_content("<ok/>", "text/xml");
        });
        server_.clearRequests();
        log_.clear();
        VxHttpResponse r;
        EXPECT_EQ(c.post ? httpPost(server_.url("/busy"), "a=b", r, 5, "", "") : get(server_.url("/busy"), r), c.ok);
        EXPECT_EQ(server_.requests("/busy").size(), c.requests);
        // Each retry logs one message containing "retry ", one fewer than the requests.
        EXPECT_EQ(log_.countContaining("retry "), c.requests - 1);
        // When retries give up or are not allowed, the last 503 is logged once as an error.
        EXPECT_EQ(log_.count("HTTP error, status = 503", VxLog::Error), c.ok ? 0u : 1u);
    }
    // A refused connection: every retry logged, the final failure once, as without retries.
    RetriesOn on(2, 1);
    // The temporary server is gone once the statement ends, so its URL refuses connections.
    const std::string refused = LoopbackServer().url("/x");
    log_.clear();
    VxHttpResponse r;
    EXPECT_FALSE(get(refused, r));
    EXPECT_EQ(log_.countContaining("retry "), 2u);
    // Two failed retries and one final failure carrying curl's could-not-connect code.
    EXPECT_EQ(log_.count("HttpSendRequest() failed, error = " + std::to_string(CURLE_COULDNT_CONNECT)), 1u);
}

TEST_F(HttpCacheTest, SeveralThreadsShareTheCache) {
    CacheOn on(dir_.path);
    server_.on("/t", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content("<t n=\"" + req.get_param_value("n") + "\"/>", "text/xml");
    });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // (i + 5t) % 30 covers keys 0 to 29 across the 4 threads, so 30 entries are
                // expected after 160 requests.
                const std::string n = std::to_string((i + t * 5) % 30);
                VxHttpResponse r;
                // Counts both failed requests and bodies that belong to another key.
                if (!get(server_.url("/t?n=" + n), r) || r.data != "<t n=\"" + n + "\"/>") ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    const VxHttpCache::Stats s = vxHttpCache()->stats();
    EXPECT_EQ(s.entries, 30);
    EXPECT_EQ(s.hits + s.misses, 160);
    // Every miss made one request and every hit none.
    EXPECT_EQ(static_cast<long long>(server_.requests("/t").size()), s.misses);
}

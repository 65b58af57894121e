/*
 * Checks vxhttp::retryWait against a table of failed attempts, each built by failed(): whether the
 * request is to be made again and, only when it is, the wait in seconds. The round, the jitter and
 * the current time are passed in, so no case sleeps or reads the clock.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "ogc/http/retry.h"

namespace {

using vxhttp::Attempt;

// Any nonzero status counts as a received answer, so only a transport error with status 0 can
// leave received false, and only when the caller does not set it; the Retry-After header is added
// only when a value is given.
Attempt failed(long status, CURLcode rc, const char* retryAfter = nullptr, bool received = false) {
    Attempt a;
    a.status = status;
    a.rc = rc;
    a.received = received || status != 0;
    if (retryAfter) a.headers.set("retry-after", retryAfter);
    return a;
}

}  // namespace

// Which failures are made again and after how long, without sleeping: the wait is a pure
// function of the attempt, the round, the jitter and the clock.
TEST(HttpRetry, WaitFollowsTheServerAndBacksOffOnlyBeforeAnyAnswer) {
    const std::time_t now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
    // The expected backoffs in the table fit 0.5 s × 2^round × jitter, capped at the 30 given
    // here: round 2 with jitter 1.5 gives 3.0, round 2 with 0.5 gives 1.0, and round 10 would give
    // 512 but comes back as 30.0.
    const VxHttpRetries retries{3, 30};
    struct Case {
        const char* what;
        Attempt attempt;
        int round;
        double jitter;
        bool again;
        double wait;
    } cases[] = {
        {"503 asks for 2 s, more than the backoff", failed(503, CURLE_OK, "2"), 0, 1.0, true, 2.0},
        {"429 asks for less than the backoff", failed(429, CURLE_OK, "0"), 2, 1.5, true, 3.0},
        {"an HTTP date 10 s ahead", failed(503, CURLE_OK, "Tue, 14 Nov 2023 22:13:30 GMT"), 0, 1.0, true, 10.0},
        {"asks for longer than the longest wait", failed(503, CURLE_OK, "31"), 0, 1.0, false, 0},
        {"503 without Retry-After", failed(503, CURLE_OK), 0, 1.0, false, 0},
        {"unreadable Retry-After", failed(429, CURLE_OK, "soon"), 0, 1.0, false, 0},
        {"404 is an answer", failed(404, CURLE_OK), 0, 1.0, false, 0},
        {"refused connection, third round", failed(0, CURLE_COULDNT_CONNECT), 2, 0.5, true, 1.0},
        {"nothing came back", failed(0, CURLE_GOT_NOTHING), 0, 1.0, true, 0.5},
        {"backoff capped at the longest wait", failed(0, CURLE_RECV_ERROR), 10, 1.0, true, 30.0},
        {"bytes of an answer had arrived", failed(0, CURLE_RECV_ERROR, nullptr, true), 0, 1.0, false, 0},
        {"a time-out is not made again", failed(0, CURLE_OPERATION_TIMEDOUT), 0, 1.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1, and is compared only for cases that expect a retry, so the wait reported
        // for a refusal is never checked.
        double wait = -1;
        EXPECT_EQ(vxhttp::retryWait(c.attempt, c.round, retries, c.jitter, now, wait), c.again);
        if (c.again) {
            EXPECT_DOUBLE_EQ(wait, c.wait);
        }
    }
}

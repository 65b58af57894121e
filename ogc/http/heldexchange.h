#pragma once
#include <utility>
#include <vector>

#include "ogc/http/cancel.h"
#include "ogc/http/exchange.h"
#include "vx/export.h"
#include "vx/log.h"

// An exchange made ahead of its turn, on a helper thread: its log lines are held until the
// caller takes its result up, so the log reads as if the exchanges had been made in turn.
struct VX_EXPORT VxHeldExchange {
    bool ok = false;
    VxHttpResponse response;
    std::vector<VxLog::Line> log;
    // Taken on the thread that makes the holder: the helper's exchange is cancelled with its caller's.
    VxHttpCancelWatch watch = VxHttpCancelScope::current();

    template <class Exchange>
    void run(Exchange&& exchange) {
        VxHttpCancelScope scope(watch);
        VxLog::Held held;
        ok = exchange(response);
        log = held.take();
    }
    // Logs the held lines and hands the answer over; returns whether the exchange succeeded.
    bool takeUp(VxHttpResponse& out) {
        VxLog::replay(log);
        out = std::move(response);
        return ok;
    }
};

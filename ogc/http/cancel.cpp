/*
 * Each thread keeps its own watch; a scope adds a source at its current generation and restores
 * the earlier watch when it ends, while cancel() moves the generation on, then calls
 * vxhttp::wake().
 */
#include "ogc/http/cancel.h"

#include "ogc/http/driver.h"

namespace {
thread_local VxHttpCancelWatch t_watch;
}

void VxHttpCancelSource::cancel() {
    ++generation_;
    vxhttp::wake();
}

VxHttpCancelScope::VxHttpCancelScope(const VxHttpCancelSource& source) : previous_(t_watch) {
    // Deeper nesting than the watch holds keeps the outer sources: they end everything.
    for (int i = 0; i < VxHttpCancelWatch::kDepth; ++i)
        if (!t_watch.sources[i]) {
            t_watch.sources[i] = &source;
            t_watch.generations[i] = source.generation();
            break;
        }
}

// Replaces the whole watch, so a helper thread watches exactly what its caller did.
VxHttpCancelScope::VxHttpCancelScope(const VxHttpCancelWatch& watch) : previous_(t_watch) { t_watch = watch; }

VxHttpCancelScope::~VxHttpCancelScope() { t_watch = previous_; }

VxHttpCancelWatch VxHttpCancelScope::current() { return t_watch; }

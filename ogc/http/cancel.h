#pragma once
// Ending exchanges early: a host application cancels a layer's update when its view moves on
// before the draw ends, and a program when it is interrupted.
#include <atomic>
#include <cstdint>

#include "vx/export.h"

// A generation that moves on with each cancel().
class VX_EXPORT VxHttpCancelSource {
public:
    // Ends the exchanges watching an earlier generation: those waiting for an answer within a
    // few milliseconds, as VxHttpOutcome::Cancelled, and those not yet begun at once.
    void cancel();
    uint64_t generation() const { return generation_.load(); }

private:
    std::atomic<uint64_t> generation_{0};
};

// What the exchanges of one thread watch: sources at the generations they had when the scopes
// began, innermost last (a program's interruption around a layer's update).
struct VX_EXPORT VxHttpCancelWatch {
    static const int kDepth = 4;
    const VxHttpCancelSource* sources[kDepth] = {};
    uint64_t generations[kDepth] = {};
    bool cancelled() const {
        for (int i = 0; i < kDepth; ++i)
            if (sources[i] && sources[i]->generation() != generations[i]) return true;
        return false;
    }
};

// For its life, the exchanges the calling thread makes watch the source too (at its generation
// now), or the watch given (a helper thread takes its caller's).
class VX_EXPORT VxHttpCancelScope {
public:
    explicit VxHttpCancelScope(const VxHttpCancelSource& source);
    explicit VxHttpCancelScope(const VxHttpCancelWatch& watch);
    ~VxHttpCancelScope();
    VxHttpCancelScope(const VxHttpCancelScope&) = delete;
    VxHttpCancelScope& operator=(const VxHttpCancelScope&) = delete;

    static VxHttpCancelWatch current();
    static bool cancelled() { return current().cancelled(); }

private:
    VxHttpCancelWatch previous_;
};

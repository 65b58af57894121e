#pragma once
// Collects the messages of the engine's error event while alive.
#include <mutex>
#include <string>
#include <vector>

#include "vx/runtime.h"

struct ErrorEvents {
    ErrorEvents() {
        VxRuntime::errorEvent().setHandler(0, [this](VxEngineObject*, const VxErrorEventArgs& a) {
            std::lock_guard<std::mutex> g(m);
            messages.push_back(a.message.str());
        });
    }
    ~ErrorEvents() { VxRuntime::errorEvent().setHandler(0, nullptr); }
    std::vector<std::string> messages;
    std::mutex m;
};

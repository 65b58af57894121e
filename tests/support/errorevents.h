#pragma once
// The engine's errors as text: the messages of its error event while alive, and what a call threw.
#include <mutex>
#include <string>
#include <vector>

#include "vx/exception.h"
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

// "ErrorId: message" of the engine error f() threw; "returned" when it threw none.
template <class F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (const VxException& e) {
        return std::string(e.errorId()) + ": " + e.asString().str();
    }
    return "returned";
}

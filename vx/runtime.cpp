/*
 * Implements the process-wide error event, lookup of predefined objects by name, and a
 * mutex-guarded map of named text variables.
 */
#include "vx/runtime.h"

#include <map>

#include "vx/crs.h"

bool VxErrorEvent::setHandler(int slot, Handler h) {
    // Slots outside 0..kSlots-1 are rejected before any locking.
    if (slot < 0 || slot >= kSlots) return false;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    slots_[slot] = std::move(h);
    return true;
}

void VxErrorEvent::clear() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (auto& s : slots_) s = nullptr;
}

namespace {
thread_local VxEngineObject* t_sender = nullptr;
}

// Scopes nest: each one saves the previous thread-local sender and restores it on destruction, so
// the innermost scope wins.
VxErrorEvent::SenderScope::SenderScope(VxEngineObject* sender) : previous_(t_sender) { t_sender = sender; }
VxErrorEvent::SenderScope::~SenderScope() { t_sender = previous_; }

int VxErrorEvent::raise(VxEngineObject* sender, const VxErrorEventArgs& args) {
    // An active SenderScope on this thread overrides the sender the caller passed.
    if (t_sender) sender = t_sender;
    Handler copy[kSlots];
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        // Handlers are copied under the lock and run without it. A handler may therefore change
        // the slots without affecting the round in progress.
        for (int i = 0; i < kSlots; ++i) copy[i] = slots_[i];
    }
    int ran = 0;
    for (auto& h : copy) {
        if (!h) continue;
        try {
            h(sender, args);
        } catch (...) {
            // Returns the number of handlers that completed before the one that threw; later slots
            // are skipped.
            return ran;
        }
        ++ran;
    }
    return ran;
}

VxErrorEvent& VxRuntime::errorEvent() {
    // Created on first use; initialization of a function-local static is thread-safe.
    static VxErrorEvent e;
    return e;
}

VxRef<VxRefCnt> VxRuntime::getPredefinedObject(const VxString& name) {
    if (name == "Crs.Wgs84LongLat") return VxCrs::wgs84LongLat();
    return nullptr;
}

VxString VxRuntime::predefinedName(const VxRefCnt* obj) {
    // Systems are interned, so the predefined one is recognised by identity.
    if (obj && obj == VxCrs::wgs84LongLat().get()) return "Crs.Wgs84LongLat";
    return VxString();
}

namespace {
std::mutex& variablesMutex() {
    static std::mutex m;
    return m;
}
std::map<VxString, VxString>& variables() {
    static std::map<VxString, VxString> v;
    return v;
}
}  // namespace

VxString VxRuntime::variable(const VxString& name) {
    std::lock_guard<std::mutex> g(variablesMutex());
    auto it = variables().find(name);
    return it == variables().end() ? VxString() : it->second;
}

void VxRuntime::variable(const VxString& name, const VxString& value) {
    std::lock_guard<std::mutex> g(variablesMutex());
    // Setting an empty value removes the entry, which then reads back the same as an unset one.
    if (value.isEmpty()) variables().erase(name);
    else variables()[name] = value;
}

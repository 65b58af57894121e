#pragma once
// Process-wide error event: up to three handlers; a handler that throws stops the
// rest, and its exception is swallowed so that reporting can never fail the caller.
#include <functional>
#include <mutex>

#include "vx/export.h"
#include "vx/refcnt.h"
#include "vx/string.h"

class VxEngineObject;

struct VX_EXPORT VxErrorEventArgs {
    VxString message;
};

class VX_EXPORT VxErrorEvent {
public:
    using Handler = std::function<void(VxEngineObject* sender, const VxErrorEventArgs& args)>;
    static constexpr int kSlots = 3;

    // Installs a handler in slot 0..2 (an empty function clears it); false for a bad slot.
    bool setHandler(int slot, Handler h);
    void clear();
    // Calls the handlers in slot order; returns how many ran to completion.
    int raise(VxEngineObject* sender, const VxErrorEventArgs& args);

    // For its life, events raised on the calling thread name `sender` as theirs: a layer that
    // draws through copies of another reports as the layer the host knows.
    class VX_EXPORT SenderScope {
    public:
        explicit SenderScope(VxEngineObject* sender);
        ~SenderScope();
        SenderScope(const SenderScope&) = delete;
        SenderScope& operator=(const SenderScope&) = delete;

    private:
        VxEngineObject* previous_;
    };

private:
    std::recursive_mutex mutex_;
    Handler slots_[kSlots];
};

class VX_EXPORT VxRuntime {
public:
    static VxErrorEvent& errorEvent();

    // Objects a configuration names instead of describing, such as "Crs.Wgs84LongLat";
    // null for an unknown name.
    static VxRef<VxRefCnt> getPredefinedObject(const VxString& name);
    // The name under which obj is predefined; empty when it is not.
    static VxString predefinedName(const VxRefCnt* obj);

    // Process-wide named texts that layer conditions test; empty when unset.
    static VxString variable(const VxString& name);
    static void variable(const VxString& name, const VxString& value);
};

/*
 * Implements the shared part of datasets: accessors for name, coordinate system, user properties
 * and user bounds, all under a small mutex, plus initialization that runs once under the recursive
 * lock. Atomic flags let isInitialized and hasFailed be read without a lock, and initialize checks
 * them before and after taking the lock. bounds and query initialize first, then call the virtual
 * doBounds and doQuery. An initialization failure either reaches the caller as an exception or,
 * when suppressed, goes to the error event and the log.
 */
#include "vx/dataset.h"

#include "vx/attributeset.h"
#include "vx/exception.h"
#include "vx/log.h"
#include "vx/runtime.h"

VX_IMPLEMENT_CLASS(VxDataSet, VxEngineObject, 0)

VxLayerInfo::~VxLayerInfo() = default;
VxQuery::~VxQuery() = default;
VxQueryResult::~VxQueryResult() = default;

VxSingleResult::VxSingleResult(const VxRef<VxFeature>& feature, const VxRef<VxRefCnt>& visualizer)
    : feature_(feature), visualizer_(visualizer) {}
VxSingleResult::~VxSingleResult() = default;

// A null system falls back to WGS 84 longitude/latitude, so crs() is not null after construction.
VxDataSet::VxDataSet(const VxRef<VxCrs>& crs, bool writable)
    : crs_(crs ? crs : VxCrs::wgs84LongLat()), writable_(writable) {}

VxDataSet::VxDataSet(const VxDataSetParams& params, bool writable)
    : name_(params.name), userProperties_(params.userProperties), crs_(params.crs ? params.crs : VxCrs::wgs84LongLat()), writable_(writable),
      suppressInitializationErrors_(params.suppressInitializationErrors) {}

// A copy starts uninitialized: it negotiates on its own first use.
VxDataSet::VxDataSet(const VxDataSet& other)
    : VxEngineObject(other), name_(other.name()),
      userProperties_(other.userProperties() ? new VxAttributeSet(*other.userProperties()) : nullptr),
      crs_(other.crs()), userBounds_(other.userBounds_),
      writable_(other.writable_), suppressInitializationErrors_(other.suppressInitializationErrors()) {}

VxDataSet::~VxDataSet() = default;

// name, crs, userProperties and user bounds share nameMutex_, which is separate from the lock held
// while initializing.
VxString VxDataSet::name() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return name_;
}

void VxDataSet::name(const VxString& n) {
    std::lock_guard<std::mutex> g(nameMutex_);
    name_ = n;
}

VxRef<VxCrs> VxDataSet::crs() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return crs_;
}

void VxDataSet::crs(const VxRef<VxCrs>& c) {
    std::lock_guard<std::mutex> g(nameMutex_);
    crs_ = c;
}

bool VxDataSet::initialize(bool suppressErrors) {
    // This check without the lock skips locking once initialized; the second check after locking
    // catches another thread that finished in the meantime.
    if (initialized_.load()) return true;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (initialized_.load()) return true;
    try {
        doInitialize();
    } catch (const VxException& e) {
        // initialized_ stays 0, so the next call runs doInitialize again.
        failed_.store(1);
        if (!suppressErrors && !suppressInitializationErrors()) throw;
        VxRuntime::errorEvent().raise(this, VxErrorEventArgs{e.asString()});
        VxLog::logf(VxLog::Error, "%1% : %2%", name(), e.asString());
        return false;
    }
    failed_.store(0);
    initialized_.store(1);
    return true;
}

VxRect VxDataSet::bounds() {
    {
        std::lock_guard<std::mutex> g(nameMutex_);
        // The small mutex is released before initialize, so it is never held while doInitialize
        // runs.
        if (!userBounds_.isNull()) return userBounds_;
    }
    // Errors are always suppressed here: bounds returns an empty rectangle instead of throwing.
    if (!initialize(true)) return VxRect();
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return doBounds();
}

void VxDataSet::bounds(const VxRect& b) {
    std::lock_guard<std::mutex> g(nameMutex_);
    userBounds_ = b;
}

bool VxDataSet::hasNoUserSpecifiedBounds() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return userBounds_.isNull();
}

VxRef<VxQueryResult> VxDataSet::query(const VxRect& rect, const VxRef<VxQuery>& q, const VxRef<VxLayerInfo>& info) {
    // Not suppressed, so an initialization exception reaches the caller unless the dataset's own
    // flag is set. No id list is passed.
    if (!initialize()) return nullptr;
    return doQuery(info, rect, q, nullptr);
}

void VxDataSet::clearStateFlags() {
    uint8_t one = 1;
    // A flag that is already 0 stays 0. `one` is reset because a failed compare_exchange
    // overwrites it with the current value.
    initialized_.compare_exchange_strong(one, 0);
    one = 1;
    failed_.compare_exchange_strong(one, 0);
}

VxRef<VxAttributeSet> VxDataSet::userProperties() const {
    std::lock_guard<std::mutex> g(nameMutex_);
    return userProperties_;
}

void VxDataSet::userProperties(const VxRef<VxAttributeSet>& a) {
    std::lock_guard<std::mutex> g(nameMutex_);
    userProperties_ = a;
}

/*
 * Holds the process-wide HTTP settings. The two switches are atomics, read and written without a
 * lock. Limits and retries are whole structs, copied in and out under one mutex, so a reader gets
 * either the old struct or the new one.
 */
#include "ogc/http/settings.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_certificateFallback{false};
std::atomic<bool> g_connectionReuse{true};

std::mutex g_settingsMutex;
VxHttpLimits g_limits;
VxHttpRetries g_retries;

}  // namespace

void vxHttpSetCertificateFallback(bool enabled) { g_certificateFallback.store(enabled); }
void vxHttpSetConnectionReuse(bool enabled) { g_connectionReuse.store(enabled); }
bool vxHttpConnectionReuse() { return g_connectionReuse.load(); }

void vxHttpSetLimits(const VxHttpLimits& limits) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_limits = limits;
}

VxHttpLimits vxHttpLimits() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_limits;
}

bool vxHttpCertificateFallback() { return g_certificateFallback.load(); }

void vxHttpSetRetries(const VxHttpRetries& retries) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_retries = retries;
}

VxHttpRetries vxHttpRetries() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_retries;
}

#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::atomic<bool> g_interrupted{false};
VxHttpCancelSource g_source;
std::mutex g_hookMutex;  // held while the hook runs, so it is never called once removed
std::function<void()> g_hook;
}  // namespace

InterruptHook::InterruptHook(std::function<void()> cancel) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_hook = std::move(cancel);
}

InterruptHook::~InterruptHook() {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_hook = nullptr;
}

void watchInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Every thread started later inherits the mask: only the watcher takes the signals.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (g_interrupted.exchange(true)) _exit(130);
            g_source.cancel();
            std::lock_guard<std::mutex> g(g_hookMutex);
            if (g_hook) g_hook();
        }
    }).detach();
}

bool interrupted() { return g_interrupted.load(); }

const VxHttpCancelSource& interruptSource() { return g_source; }
